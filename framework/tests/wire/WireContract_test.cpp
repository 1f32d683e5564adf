// The wire contract against the bytes the link tests spell out: a renumbered
// constant would change what both ends send while every test written in the
// contract's names still passed.
#include <gtest/gtest.h>

#include <cstdint>

#include "WireFrame.h"
#include "WireScope.h"
#include "WireServices.h"
#include "WireStatus.h"
#include "WireValueTypes.h"

namespace {

// One row: the header's constant beside the literal typed out by hand. Both are unsigned, so
// enumerators and uint8_t constants compare as numbers, and a failure prints digits rather than
// characters.
struct Number {
    const char* name;
    unsigned contract;
    unsigned onTheWire;
};

// EXPECT_EQ lets the loop go on after a mismatch, so one run reports each wrong row. The name is
// streamed because the macro's own text would be "n.contract" for all of them.
void expectAll(std::initializer_list<Number> numbers) {
    for (const Number& n : numbers) {
        EXPECT_EQ(n.contract, n.onTheWire) << n.name;
    }
}

// The rows are not contiguous: 4 to 6 and 10 to 16, for example, have none. A service is pinned
// only once it has a row, and kServiceCount is compared as a number of its own, not derived from
// the rows.
TEST(WireContract, ServiceNumbers) {
    expectAll({
        {"ServiceDeviceInfo", ServiceDeviceInfo, 0},
        {"ServiceGetTargetState", ServiceGetTargetState, 1},
        {"ServiceSetTargetState", ServiceSetTargetState, 2},
        {"ServiceModelIdentifier", ServiceModelIdentifier, 3},
        {"ServiceGetBlockData", ServiceGetBlockData, 7},
        {"ServicePutBlockData", ServicePutBlockData, 8},
        {"ServiceGetRamBlock", ServiceGetRamBlock, 9},
        {"ServiceLoadParameter", ServiceLoadParameter, 17},
        {"ServiceSaveParameter", ServiceSaveParameter, 18},
        {"ServiceLoadIoBlockData", ServiceLoadIoBlockData, 19},
        {"ServiceSaveMaskParameter", ServiceSaveMaskParameter, 20},
        {"ServiceLoadMaskParameter", ServiceLoadMaskParameter, 21},
        {"kServiceCount", kServiceCount, 27},
        {"kDeviceInfoLength", kDeviceInfoLength, 47},
        {"kMaxTargetState", kMaxTargetState, 5},
    });
}

// The codes form runs with gaps between them: 0x13 to 0x15, 0x21 to 0x23 and 0x40 to 0x49. Inside
// a run each number is taken, so a new code has to go into a gap or past the end, and needs its
// own row.
TEST(WireContract, StatusCodes) {
    expectAll({
        {"SvOk", SvOk, 0x00},
        {"SvChecksumError", SvChecksumError, 0x13},
        {"SvInvalidRequest", SvInvalidRequest, 0x14},
        {"SvBufferTooSmall", SvBufferTooSmall, 0x15},
        {"SvNotAvailable", SvNotAvailable, 0x21},
        {"SvInvalidState", SvInvalidState, 0x22},
        {"SvUnsupportedSize", SvUnsupportedSize, 0x23},
        {"SvIdNotFound", SvIdNotFound, 0x40},
        {"SvBlockNotFound", SvBlockNotFound, 0x41},
        {"SvSaveHookFailed", SvSaveHookFailed, 0x42},
        {"SvNoParameterTable", SvNoParameterTable, 0x43},
        {"SvNoFunctionTable", SvNoFunctionTable, 0x44},
        {"SvNoInportTable", SvNoInportTable, 0x45},
        {"SvNoOutportTable", SvNoOutportTable, 0x46},
        {"SvNoMaskTable", SvNoMaskTable, 0x47},
        {"SvMaskSaveFailed", SvMaskSaveFailed, 0x48},
        {"SvMaskLoadFailed", SvMaskLoadFailed, 0x49},
    });
}

// A different kCrcStart would alter frame checksums, and different start bytes would also change
// which data bytes get stuffed. Two ends built from the same header would still agree with each
// other, but not with a peer built before the change.
TEST(WireContract, FrameConstants) {
    expectAll({
        {"kFrameStart", wire::kFrameStart, 0x55},
        {"kStreamStart", wire::kStreamStart, 0x02},
        {"kStuffing", wire::kStuffing, 0x00},
        {"kCrcStart", wire::kCrcStart, 0xFF},
        {"kDefaultNode", wire::kDefaultNode, 1},
        {"kFrameBufferSize", wire::kFrameBufferSize, 255},
    });
}

// The trigger flags share one byte and are combined, so their bits must stay apart: 0x82 is the
// wide layout with size 2, 0x24 a signed 4-byte value. The states and source kinds are plain
// numbers that are not combined.
TEST(WireContract, ScopeStatesFlagsAndSources) {
    expectAll({
        {"ScopeIdle", ScopeIdle, 0},
        {"ScopeRingCapture", ScopeRingCapture, 1},
        {"ScopeLinearCapture", ScopeLinearCapture, 2},
        {"ScopeStop", ScopeStop, 3},
        {"ScopeStream", ScopeStream, 4},
        {"ScopeStreamOnTrigger", ScopeStreamOnTrigger, 5},
        {"ScopeStreamOnTrigger2", ScopeStreamOnTrigger2, 6},
        {"ScopePostTrigger", ScopePostTrigger, 7},
        {"ScopeTriggerDelay", ScopeTriggerDelay, 8},
        {"kScopeMaxChannels", kScopeMaxChannels, 8},
        {"kScopeTriggerSizeMask", kScopeTriggerSizeMask, 0x0F},
        {"kScopeTriggerSigned", kScopeTriggerSigned, 0x20},
        {"kScopeTriggerFloat", kScopeTriggerFloat, 0x40},
        {"kScopeTriggerWideLayout", kScopeTriggerWideLayout, 0x80},
        {"SourceAddress", scope_image::SourceAddress, 0},
        {"SourceBlockElement", scope_image::SourceBlockElement, 1},
        {"SourceInport", scope_image::SourceInport, 2},
        {"SourceOutport", scope_image::SourceOutport, 3},
    });
}

// One channel, trigger flags 0x82, a 2-byte level, delay 0, edge 1: 23 bytes; the
// longest image is 72. The status image: 29 bytes closed by 0x83.
TEST(WireContract, ScopeImageLayout) {
    using namespace scope_image;
    // The channels start at 4 and one channel takes 6 bytes, so the trigger head begins at 10.
    const unsigned trigger = kChannelsOffset + kChannelStride * 1;
    // The head takes 6 bytes and the wide level just its own 2, which puts the delay at 18; 5
    // bytes of delay and edge end the image at 23. The compact layout gives the level 4 bytes
    // whatever its size, so the same trigger ends at 10 + 6 + 4 + 5 = 25.
    const unsigned delay = trigger + kTriggerHeadLength + 2;
    // kLongestConfiguration has two rows. The sum 4 + 6 * 8 + 6 + 8 + 5 + 1 ties it to its parts,
    // and the literal 72 catches a change that moves the constant and its parts together. In the
    // status image the end mark at 28 is the last byte, hence the length 29.
    expectAll({
        {"kStateOffset", kStateOffset, 0},
        {"kChannelCountOffset", kChannelCountOffset, 1},
        {"kPrescalerOffset", kPrescalerOffset, 2},
        {"kChannelsOffset", kChannelsOffset, 4},
        {"kChannelStride", kChannelStride, 6},
        {"kChannelSizeOffset", kChannelSizeOffset, 5},
        {"one channel, wide 2-byte level", delay + kDelayAndEdgeLength, 23},
        {"one channel, compact level",
         trigger + kTriggerHeadLength + kCompactLevelLength + kDelayAndEdgeLength, 25},
        {"kLongestConfiguration", kLongestConfiguration,
         kChannelsOffset + kChannelStride * kScopeMaxChannels + kTriggerHeadLength + 8 +
             kDelayAndEdgeLength + 1},
        {"kLongestConfiguration", kLongestConfiguration, 72},
        {"kStatusImageLength", kStatusImageLength, 29},
        {"kStatusImageEnd", kStatusImageEnd, 0x83},
        {"kStatusState", kStatusState, 0},
        {"kStatusChannelCount", kStatusChannelCount, 1},
        {"kStatusPrescaler", kStatusPrescaler, 2},
        {"kStatusWriteIndex", kStatusWriteIndex, 4},
        {"kStatusBuffer", kStatusBuffer, 8},
        {"kStatusTriggerDelay", kStatusTriggerDelay, 12},
        {"kStatusTriggerPosition", kStatusTriggerPosition, 16},
        {"kStatusUsedLength", kStatusUsedLength, 20},
        {"kStatusBufferCapacity", kStatusBufferCapacity, 24},
        {"kStatusEndMark", kStatusEndMark, 28},
    });
}

// These names are text, so spelling and case both count: "FiP16" and "Bool" have capitals, "int8"
// and "float32" do not.
TEST(WireContract, ValueTypeNames) {
    struct Name {
        const char* contract;
        const char* inTheDescription;
    };
    // Name is spelled out in each element because a range-for cannot deduce a type from bare
    // nested braces.
    for (const Name& n :
         {Name{wire::kTypeFiP16, "FiP16"}, Name{wire::kTypeBool, "Bool"},
          Name{wire::kTypeInt8, "int8"}, Name{wire::kTypeUint8, "uint8"},
          Name{wire::kTypeInt16, "int16"}, Name{wire::kTypeUint16, "uint16"},
          Name{wire::kTypeInt32, "int32"}, Name{wire::kTypeUint32, "uint32"},
          Name{wire::kTypeFloat32, "float32"}, Name{wire::kTypePointer, "pointer"}}) {
        // EXPECT_STREQ compares the characters; EXPECT_EQ on two char pointers would compare
        // addresses. A failure prints both strings, so no label is needed.
        EXPECT_STREQ(n.contract, n.inTheDescription);
    }
}

}  // namespace
