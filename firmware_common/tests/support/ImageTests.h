// The test cases every image runs (firmware_common/tests/image), and the record
// through which an image's tests hand them what they check against. The cases know
// no image: each image's tests compile them and instantiate them with their own
// record, e.g.
//
//   INSTANTIATE_TEST_SUITE_P(Image, ImageStartUp, ::testing::Values(testedImage()),
//                            imagetest::ImageName{});
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>

#include "BoardRecord.h"
#include "CommonFcts.h"
#include "Scope_Main.h"

namespace imagetest {

struct ImageUnderTest {
    const char* name;          // "firmware_f051"
    const BoardRecord* board;  // the board it is built for: chip, host USART, processor code
    uint32_t modelIdentifier;
    uint16_t scopeParameterId;
    uint32_t scopeBufferCapacity;
    const uint8_t* scopeBuffer;  // the model's ScopeArray
    uint32_t blockCount;         // block objects in the model description
    uint64_t watchdogRunNs;      // a run that outlasts one watchdog period after a hang at 37 ms
    // The model's tables and scope, as the table of tables holds them after start-up.
    const ParamIdEntry* parameterTable;
    const BlockFunctionEntry* functionTable;
    const IoParamIdEntry* inportTable;
    const IoParamIdEntry* outportTable;
    const MaskParamEntry* maskTable;
    const ScopeMain* scope;
    // The model back in its reset state and initialised, as main leaves it.
    void (*resetAndInit)();
};

inline std::ostream& operator<<(std::ostream& os, const ImageUnderTest& image) {
    return os << image.name;
}

// Names each instance by its image.
struct ImageName {
    std::string operator()(const ::testing::TestParamInfo<ImageUnderTest>& p) const {
        return p.param.name;
    }
};

// The whole image on the simulated board (ImageStartUp_test.cpp).
class ImageStartUp : public ::testing::TestWithParam<ImageUnderTest> {};

// The model description's header (ImageDescription_test.cpp).
class ImageDescription : public ::testing::TestWithParam<ImageUnderTest> {
  protected:
    void SetUp() override { GetParam().resetAndInit(); }
};

}  // namespace imagetest
