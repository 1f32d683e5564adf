// What the tests that run over every image need to know of the image they are built
// with. Each image's tests folder provides kImageUnderTest in TestedImage.h; the
// shared cases of firmware_common/tests/image are compiled into each image's tests
// and instantiated with it.
#pragma once

#include <cstdint>
#include <ostream>

namespace imagetest {

struct ImageUnderTest {
    const char* name;        // "firmware_f051"
    bool f072;               // false: the STM32F051 board, true: the STM32F072 board
    int hostUsart;           // 1 or 2
    uint16_t processorCode;  // 0x0351 or 0x0353
    uint16_t scopeParameterId;
    uint32_t scopeBufferCapacity;
    uint32_t blockCount;     // block objects in the model description
    uint64_t watchdogRunNs;  // a run that outlasts one watchdog period after a hang at 37 ms
};

inline std::ostream& operator<<(std::ostream& os, const ImageUnderTest& image) {
    return os << image.name;
}

}  // namespace imagetest
