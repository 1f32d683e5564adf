// A fixture with the test model installed, a step counter recorded as channel 0 and
// a trigger signal that a test raises for single steps.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "ScopeTestModel.h"

// The unit tests' record buffer (ScopeArray_4096.cpp).
extern uint8_t ScopeArray[4096];
extern const uint32_t ScopeArraySize;

namespace scope_test {

// Static, as a firmware's signals are: the host memory map accepts only those.
inline uint32_t stepNumber;  // steps since configuration; channel 0 records it
inline int16_t triggerSignal;
alignas(8) inline uint8_t extraBytes[16];  // further channels' sources

constexpr int16_t kTriggerLevel = 100;
constexpr int16_t kTriggerHigh = 200;

// Names a parameterised case by its `name` field.
struct CaseName {
    template <typename Param>
    std::string operator()(const ::testing::TestParamInfo<Param>& param) const {
        return param.param.name;
    }
};

// Prints a named case by its name in test listings.
template <typename Case>
requires requires(const Case& c) {
    c.name;
}
std::ostream& operator<<(std::ostream& os, const Case& c) {
    return os << c.name;
}

class ScopeFixture : public ::testing::Test {
  public:
    void SetUp() override {
        installModel(ScopeArray, ScopeArraySize);
        stepNumber = 0;
        triggerSignal = 0;
        std::memset(ScopeArray, 0xEE, ScopeArraySize);
    }

    // The smaller firmware's buffer, as its model's Init would set it.
    static void useCapacity(uint32_t capacity) {
        scope.bufferCapacity = capacity;
        scope.usedLength = capacity;
    }

    // The step counter as the only channel, triggered by a rising edge of
    // triggerSignal through kTriggerLevel.
    static Config counterConfig(uint8_t state, uint16_t prescaler = 0, int32_t delay = 0) {
        Config config;
        config.state = state;
        config.prescaler = prescaler;
        config.channels = {{rawAddress(&stepNumber), 4}};
        config.triggerFlags = 0xA2;  // wide layout, signed 16-bit
        config.trigger = rawAddress(&triggerSignal);
        config.level = static_cast<uint16_t>(kTriggerLevel);
        config.delay = delay;
        return config;
    }

    static uint8_t save(const Config& config) {
        const std::vector<uint8_t> image = buildImage(config);
        return Scope_Main_Save(&scope, image.data(), static_cast<uint16_t>(image.size()));
    }

    static void step() {
        ++stepNumber;
        Scope_Main_Update(&scope);
    }

    // Runs steps up to and including `last`, raising the trigger on `pulse` alone.
    static void runTo(uint32_t last, uint32_t pulse = 0) {
        while (stepNumber < last) {
            triggerSignal = stepNumber + 1 == pulse ? kTriggerHigh : 0;
            step();
        }
    }

    // The step number recorded in the record that starts at byteIndex.
    static uint32_t recordAt(uint32_t byteIndex) {
        uint32_t value;
        std::memcpy(&value, ScopeArray + byteIndex, sizeof value);
        return value;
    }
};

}  // namespace scope_test
