// The configuration image Save takes (both layouts, every source kind, the refusals
// and what each leaves behind) and the status image Load writes.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>

#include "ScopeTestFixture.h"

namespace {

using namespace scope_test;
using scope_test::operator<<;

// Appends a pointer to a hand-built image as four little-endian bytes, so an address of 0x20000010
// goes in as 10 00 00 20. addressOf first gives the 32-bit form; the tests then compare the
// pointer Save stores with the real one.
void putAddress(std::vector<uint8_t>& image, const void* p) {
    const uint32_t a = addressOf(p);
    for (int i = 0; i < 4; ++i) {
        image.push_back(static_cast<uint8_t>(a >> (8 * i)));
    }
}

// Same byte order as putAddress, for values inside an expected status image: 3000 is 0x0BB8 and
// gives B8 0B 00 00. Each cast keeps only the low byte of its shift.
std::vector<uint8_t> le32(uint32_t v) {
    return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
            static_cast<uint8_t>(v >> 24)};
}

// Hands Save the raw bytes, where the fixture's save takes a Config. The size is cut to 16 bits,
// so an image has to stay below 65536 bytes to arrive with its true length. An empty vector goes
// in with length 0 and a data pointer that may be null.
uint8_t saveBytes(const std::vector<uint8_t>& image) {
    return Scope_Main_Save(&scope, image.data(), static_cast<uint16_t>(image.size()));
}

// Two-byte sources for the hand-built images. Save refuses a 2-byte trigger source at an odd
// address, which alignas(4) rules out. The two values differ so that a mix-up shows:
// triggerPrevious has to become 0x1234, not 0x0102.
alignas(4) int16_t channelSignal = 0x0102;
alignas(4) int16_t triggerSource = 0x1234;

// ---------------------------------------------------------------------------
// Status image

struct InitStatusCase {
    uint32_t capacity;
    // The capacity as little-endian bytes written out by hand, so this part of the expected image
    // does not depend on le32.
    uint8_t capacityBytes[4];
};

class ScopeLoadAfterInit : public ScopeFixture,
                           public ::testing::WithParamInterface<InitStatusCase> {};

// The 29 bytes are the state (1), channel count (1), prescaler (2), write index (4), buffer
// address (4), trigger delay (4), trigger position (4), used length (4), capacity (4) and a
// closing 0x83. Right after initialisation the first eight are zero, which includes the Idle
// state.
TEST_P(ScopeLoadAfterInit, IdleEmptyWithWholeBuffer) {
    useCapacity(GetParam().capacity);
    uint8_t out[29];
    uint16_t length = 0;
    ASSERT_EQ(Scope_Main_Load(&scope, out, &length, sizeof out), 0);
    ASSERT_EQ(length, 29);
    std::vector<uint8_t> expected = {0, 0, 0, 0, 0, 0, 0, 0};
    const std::vector<uint8_t> buffer = le32(addressOf(ScopeArray));
    expected.insert(expected.end(), buffer.begin(), buffer.end());
    expected.insert(expected.end(), 8, 0);  // delay, position
    // Used length and capacity are equal here, because no record size has yet cut the used length
    // down to whole records.
    for (int twice = 0; twice < 2; ++twice) {
        expected.insert(expected.end(), GetParam().capacityBytes, GetParam().capacityBytes + 4);
    }
    expected.push_back(0x83);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 29), expected);
}

INSTANTIATE_TEST_SUITE_P(Buffers, ScopeLoadAfterInit,
                         ::testing::Values(InitStatusCase{3000, {0xB8, 0x0B, 0x00, 0x00}},
                                           InitStatusCase{4096, {0x00, 0x10, 0x00, 0x00}}));

using ScopeLoad = ScopeFixture;

// 28 is one byte too few for the image. The length of 77 and the 0x5A fill are marks: a refusal
// that stored a length or a partial image would change one of them.
TEST_F(ScopeLoad, RoomBelow29_RefusedAndWritesNothing) {
    uint8_t out[29];
    std::memset(out, 0x5A, sizeof out);
    uint16_t length = 77;
    EXPECT_EQ(Scope_Main_Load(&scope, out, &length, 28), 1);
    EXPECT_EQ(length, 77);
    for (uint8_t b : out) {
        EXPECT_EQ(b, 0x5A);
    }
}

TEST_F(ScopeLoad, LargeRoom_Writes29BytesEndingIn0x83) {
    uint8_t out[253];
    std::memset(out, 0x5A, sizeof out);
    uint16_t length = 0;
    EXPECT_EQ(Scope_Main_Load(&scope, out, &length, sizeof out), 0);
    EXPECT_EQ(length, 29);
    EXPECT_EQ(out[28], 0x83);
    // The byte right after the image keeps its fill, so Load writes by the length of the image and
    // not by the room offered.
    EXPECT_EQ(out[29], 0x5A);
}

// Sets the fields directly instead of going through Save, so each one can hold a value that shows
// its position, byte order and sign in the image.
TEST_F(ScopeLoad, FieldsLittleEndianWithSignedPositions) {
    scope.state = ScopeTriggerDelay;
    scope.channelCount = 3;
    scope.prescaler = 0x1234;
    scope.writeIndex = 0x0B9C;
    scope.triggerDelay = -12;
    scope.triggerPosition = -8;
    scope.usedLength = 2996;
    scope.bufferCapacity = 3000;
    uint8_t out[29];
    uint16_t length = 0;
    ASSERT_EQ(Scope_Main_Load(&scope, out, &length, sizeof out), 0);
    // State 8, three channels, prescaler 0x1234 as 34 12, then write index 0x0B9C as 9C 0B 00 00.
    // The state is a literal 8, so renumbering ScopeTriggerDelay breaks this test as it would
    // break a host that reads the byte.
    const uint8_t head[] = {8, 3, 0x34, 0x12, 0x9C, 0x0B, 0, 0};
    EXPECT_EQ(std::memcmp(out, head, sizeof head), 0);
    // Starts at offset 12, past the buffer address in bytes 8 to 11. Delay -12 is FFFFFFF4 and
    // position -8 is FFFFFFF8 in two's complement; 2996 is 0x0BB4 and 3000 is 0x0BB8.
    const uint8_t tail[] = {0xF4, 0xFF, 0xFF, 0xFF, 0xF8, 0xFF, 0xFF, 0xFF, 0xB4,
                            0x0B, 0x00, 0x00, 0xB8, 0x0B, 0x00, 0x00, 0x83};
    EXPECT_EQ(std::memcmp(out + 12, tail, sizeof tail), 0);
}

// Runs a Save and a Load through the function table's entry instead of the direct names, so an
// entry that points to the wrong function shows up here.
TEST_F(ScopeLoad, ThroughTheBlockFunctionRowAsDirect) {
    const std::vector<uint8_t> image = buildImage(counterConfig(ScopeLinearCapture, 5));
    ASSERT_EQ(kScopeMainFunctionEntry.Save(&scope, image.data(), image.size()), 0);
    uint8_t out[29];
    uint16_t length = 0;
    ASSERT_EQ(kScopeMainFunctionEntry.Load(&scope, out, &length, sizeof out), 0);
    EXPECT_EQ(out[0], ScopeLinearCapture);
    EXPECT_EQ(out[1], 1);
    EXPECT_EQ(out[2], 5);
    // The scope gives out no address for element 1. This agrees with the ChannelOnTheScope case
    // below, where a channel that names the scope itself is refused.
    EXPECT_EQ(kScopeMainFunctionEntry.GetAddress(&scope, 1), nullptr);
}

// ---------------------------------------------------------------------------
// Configuration images that are taken

using ScopeSave = ScopeFixture;

// Spells out the wide layout byte by byte instead of using buildImage: a 4-byte head, 6 bytes for
// the channel, 6 for the trigger's flags and source, 2 for the level, 4 for the delay and 1 for
// the edge, 23 in all.
TEST_F(ScopeSave, WideLayoutTwoByteLevel_23Bytes) {
    useCapacity(3000);
    // Mode, channel count and the two prescaler bytes form the head. The last 0 already belongs to
    // the channel: it is the source kind for a raw address, which the four address bytes and the
    // size follow.
    std::vector<uint8_t> image = {ScopeRingCapture, 1, 0x03, 0x00, 0x00};
    putAddress(image, &channelSignal);
    image.push_back(2);
    // In 0x82 the low bits give a size of 2 and 0x80 selects the wide layout, where the level
    // field is as long as the size. The 0 after it is again the raw address kind.
    image.insert(image.end(), {0x82, 0x00});
    putAddress(image, &triggerSource);
    // Level FB FF, which is -5 in 16 bits, then a delay of 0 and edge 1. There is no start byte,
    // so Save takes the previous value from the source.
    image.insert(image.end(), {0xFB, 0xFF, 0, 0, 0, 0, 1});
    ASSERT_EQ(image.size(), 23u);

    ASSERT_EQ(saveBytes(image), 0);
    EXPECT_EQ(scope.state, ScopeRingCapture);
    EXPECT_EQ(scope.channelCount, 1);
    EXPECT_EQ(scope.prescaler, 3);
    // The prescaler count starts at the prescaler's own value, not at zero.
    EXPECT_EQ(scope.prescalerCount, 3);
    EXPECT_EQ(scope.channelAddress[0], reinterpret_cast<const uint8_t*>(&channelSignal));
    EXPECT_EQ(scope.channelSize[0], 2);
    EXPECT_EQ(scope.recordSize, 2);
    // Two bytes more than the record, as for all stream lengths in these tests.
    EXPECT_EQ(scope.streamLength, 4);
    EXPECT_EQ(scope.usedLength, 3000u);
    EXPECT_EQ(scope.triggerFlags, 0x82);
    EXPECT_EQ(scope.triggerAddress, reinterpret_cast<const uint8_t*>(&triggerSource));
    // The level is stored zero-extended, without spreading its sign: -5 stays 0xFFFB in the 64-bit
    // field. The trigger test is what applies the sign, from the flags.
    EXPECT_EQ(scope.triggerLevel, 0xFFFBu);
    EXPECT_EQ(scope.triggerPrevious, 0x1234u);  // the source's present value
    EXPECT_EQ(scope.triggerDelay, 0);
    EXPECT_EQ(scope.triggerEdge, 1);
}

// Without 0x80 in the flags the level field has four bytes whatever the size, so the image is two
// bytes longer than the wide one with the same 2-byte trigger.
TEST_F(ScopeSave, CompactLayoutFourByteLevelField_25BytesAndSigned) {
    std::vector<uint8_t> image = {ScopeRingCapture, 1, 0x00, 0x00, 0x00};
    putAddress(image, &channelSignal);
    image.push_back(2);
    image.insert(image.end(), {0x02, 0x00});
    putAddress(image, &triggerSource);
    // 0x77 and 0x66 fill the part of the level field that a 2-byte trigger does not use. If Save
    // read the whole field, the level would come out as 0x6677FFFB.
    image.insert(image.end(), {0xFB, 0xFF, 0x77, 0x66, 0, 0, 0, 0, 1});
    ASSERT_EQ(image.size(), 25u);

    ASSERT_EQ(saveBytes(image), 0);
    // Save adds 0x20, the signed flag, to the 0x02 that was sent. Compact images therefore compare
    // as signed, while wide ones keep the flags they arrive with.
    EXPECT_EQ(scope.triggerFlags, 0x22);
    EXPECT_EQ(scope.triggerLevel, 0xFFFBu);  // the first `size` bytes of the field
    EXPECT_EQ(scope.triggerPrevious, 0x1234u);
}

// What is sent and what has to be stored. storedLevel differs from level where the size cuts it or
// the delay extends it; storedFlags differs from flags in the compact layout, by the added 0x20.
struct LevelCase {
    const char* name;
    uint8_t flags;
    uint64_t level;
    int32_t delay;
    uint64_t storedLevel;
    uint8_t storedFlags;
};

class ScopeSaveLevel : public ScopeFixture, public ::testing::WithParamInterface<LevelCase> {};

TEST_P(ScopeSaveLevel, ReadBySizeInEitherLayout) {
    const LevelCase& c = GetParam();
    Config config = counterConfig(ScopeRingCapture);
    config.triggerFlags = c.flags;
    // The trigger points at extraBytes so that one source serves each size from 1 to 8 bytes.
    config.trigger = rawAddress(extraBytes);
    config.level = c.level;
    config.delay = c.delay;
    ASSERT_EQ(save(config), 0);
    EXPECT_EQ(scope.triggerLevel, c.storedLevel);
    EXPECT_EQ(scope.triggerFlags, c.storedFlags);
    // The delay must arrive whole in each row, also in Compact8, where the same four bytes serve
    // as the upper half of the level too.
    EXPECT_EQ(scope.triggerDelay, c.delay);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, ScopeSaveLevel,
    ::testing::Values(LevelCase{"Wide1", 0x81, 0xF1, 7, 0xF1, 0x81},
                      LevelCase{"Wide4", 0x84, 0xF4F3F2F1, 7, 0xF4F3F2F1, 0x84},
                      LevelCase{"Wide8", 0xC8, 0xF8F7F6F5F4F3F2F1, 7, 0xF8F7F6F5F4F3F2F1, 0xC8},
                      LevelCase{"Compact1", 0x01, 0xF4F3F2F1, 7, 0xF1, 0x21},
                      LevelCase{"Compact4Float", 0x44, 0xF4F3F2F1, 7, 0xF4F3F2F1, 0x64},
                      // An 8-byte level in the compact layout takes its upper half from the delay.
                      LevelCase{"Compact8", 0x08, 0xF4F3F2F1, 0x0A0B0C0D, 0x0A0B0C0DF4F3F2F1,
                                0x28}),
    CaseName{});

struct SourceCase {
    const char* name;
    Source source;
    const void* expected;
};

class ScopeSaveSource : public ScopeFixture, public ::testing::WithParamInterface<SourceCase> {};

// Uses each source twice, as the second channel and as the trigger, since both have to resolve to
// the same address. Channel 0 stays the counter that counterConfig supplies.
TEST_P(ScopeSaveSource, ResolvesForChannelAndTrigger) {
    const SourceCase& c = GetParam();
    Config config = counterConfig(ScopeRingCapture);
    config.channels.push_back({c.source, 2});
    config.trigger = c.source;
    ASSERT_EQ(save(config), 0);
    EXPECT_EQ(scope.channelAddress[1], c.expected);
    EXPECT_EQ(scope.triggerAddress, c.expected);
}

// The expected addresses are those of the signals themselves. Recording a pointer slot instead
// would fill the buffer with address bytes rather than with the signal.
INSTANTIATE_TEST_SUITE_P(
    Kinds, ScopeSaveSource,
    ::testing::Values(SourceCase{"RawAddress", rawAddress(extraBytes + 2), extraBytes + 2},
                      // Element 1 names the signal feeding the input, not the pointer.
                      SourceCase{"BlockInput", blockElement(kProbeParamId, 1), &probeInput},
                      SourceCase{"BlockOutput", blockElement(kProbeParamId, 2), &probe.out},
                      SourceCase{"Inport", inport(kInportId), &inportValue},
                      // The exported signal, not the outport's pointer slot.
                      SourceCase{"Outport", outport(kOutportId), &exportedSignal}),
    CaseName{});

struct CapacityCase {
    uint32_t capacity;
    uint32_t usedLength;
};

class ScopeSaveRing : public ScopeFixture, public ::testing::WithParamInterface<CapacityCase> {};

// The counter's 4 bytes plus 2 and 1 make a 7-byte record. The ring keeps only whole records: 3000
// / 7 is 428, and 428 * 7 = 2996; 4096 / 7 is 585, and 585 * 7 = 4095. Otherwise a record would
// straddle the end of the ring.
TEST_P(ScopeSaveRing, SevenByteRecords_RingOfWholeRecords) {
    useCapacity(GetParam().capacity);
    Config config = counterConfig(ScopeRingCapture);
    config.channels.push_back({rawAddress(extraBytes), 2});
    config.channels.push_back({rawAddress(extraBytes + 2), 1});
    ASSERT_EQ(save(config), 0);
    EXPECT_EQ(scope.recordSize, 7);
    EXPECT_EQ(scope.streamLength, 9);
    EXPECT_EQ(scope.usedLength, GetParam().usedLength);
}

INSTANTIATE_TEST_SUITE_P(Buffers, ScopeSaveRing,
                         ::testing::Values(CapacityCase{3000, 2996}, CapacityCase{4096, 4095}));

struct DelayCase {
    int32_t delay;
    uint32_t preTriggerLength;
};

class ScopeSaveDelay : public ScopeFixture, public ::testing::WithParamInterface<DelayCase> {};

// The sign stays in triggerDelay, while preTriggerLength holds the size alone: -12 gives 12.
// INT32_MIN has no positive counterpart in 32 bits, so its length is held at 0x7FFFFFFF, the same
// as for INT32_MAX.
TEST_P(ScopeSaveDelay, PreTriggerLengthIsTheMagnitude) {
    ASSERT_EQ(save(counterConfig(ScopeRingCapture, 0, GetParam().delay)), 0);
    EXPECT_EQ(scope.triggerDelay, GetParam().delay);
    EXPECT_EQ(scope.preTriggerLength, GetParam().preTriggerLength);
}

INSTANTIATE_TEST_SUITE_P(Delays, ScopeSaveDelay,
                         ::testing::Values(DelayCase{0, 0}, DelayCase{40, 40}, DelayCase{-12, 12},
                                           DelayCase{INT32_MAX, 0x7FFFFFFF},
                                           DelayCase{INT32_MIN, 0x7FFFFFFF}));

struct StartCase {
    const char* name;
    // nullopt leaves the optional last byte out of the image altogether, which is different from
    // sending a 0.
    std::optional<uint8_t> start;
    uint64_t previous;
};

class ScopeSaveStart : public ScopeFixture, public ::testing::WithParamInterface<StartCase> {};

// A missing start byte and a 1 both take the source's present value, 55 here. A 0 makes the
// previous value 0, so a signal already above a positive level can still count as a rise on the
// next step.
TEST_P(ScopeSaveStart, PreviousValueFromStartByte) {
    triggerSignal = 55;
    Config config = counterConfig(ScopeRingCapture);
    config.start = GetParam().start;
    ASSERT_EQ(save(config), 0);
    EXPECT_EQ(scope.triggerPrevious, GetParam().previous);
}

INSTANTIATE_TEST_SUITE_P(StartBytes, ScopeSaveStart,
                         ::testing::Values(StartCase{"Absent", std::nullopt, 55},
                                           StartCase{"One", 1, 55}, StartCase{"Zero", 0, 0}),
                         CaseName{});

// The real start byte is 0 and gives a previous value of 0. Taking the trailing 0x99 in its place
// would not give that result.
TEST_F(ScopeSave, BytesPastTheStartByte_Ignored) {
    Config config = counterConfig(ScopeRingCapture);
    config.start = 0;
    std::vector<uint8_t> image = buildImage(config);
    image.push_back(0x99);
    EXPECT_EQ(saveBytes(image), 0);
    EXPECT_EQ(scope.triggerPrevious, 0u);
}

// Seven channels of 32 bytes and one of 31 make 255, the largest sum that fits in eight bits. The
// ring of refusals further down tries 256. 4080 is sixteen such records.
TEST_F(ScopeSave, LargestRecord_255Bytes) {
    Config config = counterConfig(ScopeLinearCapture);
    config.channels.clear();
    for (int i = 0; i < 8; ++i) {
        config.channels.push_back(
            {rawAddress(ScopeArray + 3500), static_cast<uint8_t>(i < 7 ? 32 : 31)});
    }
    ASSERT_EQ(save(config), 0);
    EXPECT_EQ(scope.recordSize, 255);
    EXPECT_EQ(scope.usedLength, 4080u);
}

// 200 + 53 = 253, and the two extra bytes bring the stream length to 255, the top of its byte. One
// byte more is refused, as StreamRecordOf254 shows.
TEST_F(ScopeSave, LargestStreamRecord_253Bytes) {
    Config config = counterConfig(ScopeStreamOnTrigger);
    config.channels = {{rawAddress(ScopeArray + 3500), 200}, {rawAddress(ScopeArray + 3500), 53}};
    ASSERT_EQ(save(config), 0);
    EXPECT_EQ(scope.streamLength, 255);
}

TEST_F(ScopeSave, OddTriggerAlignmentsThatAreSafe) {
    Config config = counterConfig(ScopeRingCapture);
    config.triggerFlags = 0x81;  // one byte: any address
    config.trigger = rawAddress(extraBytes + 3);
    EXPECT_EQ(save(config), 0);
    config.triggerFlags = 0xC8;  // a double needs only word alignment
    config.trigger = rawAddress(extraBytes + 4);
    EXPECT_EQ(save(config), 0);
}

// The first configuration runs until it has triggered, so positions and counters have moved. The
// second must not inherit them: a leftover write index or ready flag would belong to records of
// another layout.
TEST_F(ScopeSave, RestartsCountersAndPositions) {
    ASSERT_EQ(save(counterConfig(ScopeRingCapture)), 0);
    runTo(20, 20);
    ASSERT_EQ(scope.state, ScopePostTrigger);
    ASSERT_EQ(save(counterConfig(ScopeLinearCapture, 4)), 0);
    EXPECT_EQ(scope.writeIndex, 0u);
    EXPECT_EQ(scope.triggerPosition, 0);
    EXPECT_EQ(scope.stepCounter, 0);
    EXPECT_EQ(scope.preTriggerReady, 0);
    EXPECT_EQ(scope.prescalerCount, 4);
    EXPECT_EQ(scope.recordSize, 4);
    EXPECT_EQ(scope.streamLength, 6);
}

// A step that interrupts Save while it resolves the sources sees Idle and does
// nothing with the half-written configuration.
TEST_F(ScopeSave, StepDuringSave_SeesIdleAndRecordsNothing) {
    ASSERT_EQ(save(counterConfig(ScopeLinearCapture)), 0);
    runTo(3);
    ASSERT_EQ(scope.writeIndex, 12u);
    // Static, so that the lambda can write to them without a capture.
    static uint8_t stateSeen;
    static uint32_t writeIndexAfter;
    // A mark that is not a state the test expects. If the hook never ran, 0xAA would remain and
    // the check against ScopeIdle would fail.
    stateSeen = 0xAA;
    // Stands in for the interrupt. Save calls the probe's address function when it resolves the
    // block element, so the update runs at a point where the new configuration is only partly
    // stored.
    probeGetAddressHook = [] {
        stateSeen = scope.state;
        Scope_Main_Update(&scope);
        writeIndexAfter = scope.writeIndex;
    };
    Config config = counterConfig(ScopeLinearCapture);
    config.channels.push_back({blockElement(kProbeParamId, 2), 2});
    ASSERT_EQ(save(config), 0);
    EXPECT_EQ(stateSeen, ScopeIdle);
    // The 12 left by three earlier 4-byte records is already cleared when the sources are
    // resolved, and the step in the middle adds nothing.
    EXPECT_EQ(writeIndexAfter, 0u);
    EXPECT_EQ(scope.state, ScopeLinearCapture);
}

// ---------------------------------------------------------------------------
// Refusals

// Images that are refused by what they hold alone: the scope goes on as it was.
struct UntouchedCase {
    const char* name;
    // A function, so the image is built when the test runs and not when the suite is registered.
    std::function<std::vector<uint8_t>()> image;
    uint32_t capacity = 3000;
};

std::vector<uint8_t> validImage(uint8_t flags) {
    Config config = ScopeFixture::counterConfig(ScopeRingCapture);
    config.triggerFlags = flags;
    config.trigger = rawAddress(extraBytes);
    return buildImage(config);
}

// Replaces the counter with channels of the given sizes. They all name the same address, because
// the cases built on this are decided by the sizes.
std::vector<uint8_t> withSizes(std::vector<uint8_t> sizes) {
    Config config = ScopeFixture::counterConfig(ScopeRingCapture);
    config.channels.clear();
    for (uint8_t size : sizes) {
        config.channels.push_back({rawAddress(ScopeArray + 3500), size});
    }
    return buildImage(config);
}

std::vector<uint8_t> shortened(std::vector<uint8_t> image, size_t by) {
    // by must not exceed the size of the image: the subtraction is unsigned and would wrap to a
    // huge length.
    image.resize(image.size() - by);
    return image;
}

class ScopeSaveRefusedUntouched : public ScopeFixture,
                                  public ::testing::WithParamInterface<UntouchedCase> {};

// A refusal of this kind has to come before the first store. The whole struct is compared byte by
// byte, and memcpy takes the padding along, so the two copies can only differ by a write. The step
// afterwards adds a fourth 4-byte record, moving the index from 12 to 16. At a capacity of 16 that
// is the end of the ring, so the index may rest there and does not wrap at once.
TEST_P(ScopeSaveRefusedUntouched, RunningCaptureGoesOn) {
    useCapacity(GetParam().capacity);
    ASSERT_EQ(save(counterConfig(ScopeRingCapture)), 0);
    runTo(3);
    const std::vector<uint8_t> image = GetParam().image();
    ScopeMain before;
    std::memcpy(&before, &scope, sizeof scope);
    EXPECT_EQ(saveBytes(image), 1);
    EXPECT_EQ(std::memcmp(&before, &scope, sizeof scope), 0);
    step();
    EXPECT_EQ(scope.writeIndex, 16u);
}

// Uncut, the 0x82 image has 23 bytes, 0x88 has 29 and 0x02 has 25. Cutting 20 from the first
// leaves less than the 4-byte head; cutting 10 leaves 13, which is the head, one channel and only
// three of the six bytes of trigger flags and source.
INSTANTIATE_TEST_SUITE_P(
    Images, ScopeSaveRefusedUntouched,
    ::testing::Values(
        UntouchedCase{"Empty", [] { return std::vector<uint8_t>{}; }},
        UntouchedCase{"ThreeBytes", [] { return shortened(validImage(0x82), 20); }},
        UntouchedCase{"NoChannels",
                      [] {
                          auto image = validImage(0x82);
                          image[1] = 0;
                          return image;
                      }},
        UntouchedCase{"NineChannels",
                      [] {
                          auto image = validImage(0x82);
                          image[1] = 9;
                          return image;
                      }},
        UntouchedCase{"EndsInsideTriggerHead", [] { return shortened(validImage(0x82), 10); }},
        UntouchedCase{"WideOneShortOfEdge", [] { return shortened(validImage(0x82), 1); }},
        UntouchedCase{"WideEightOneShortOfEdge", [] { return shortened(validImage(0x88), 1); }},
        UntouchedCase{"CompactOneShortOfEdge", [] { return shortened(validImage(0x02), 1); }},
        UntouchedCase{"ChannelCountAboveChannelsSent",
                      [] {
                          auto image = validImage(0x82);
                          // Three channels would take 4 + 3 * 6 = 22 of the 23 bytes and leave a
                          // single one for the trigger.
                          image[1] = 3;
                          return image;
                      }},
        UntouchedCase{"ChannelSizeZero",
                      [] {
                          // The sum is a valid 4, so the zero has to be caught on the channel
                          // itself.
                          return withSizes({4, 0});
                      }},
        UntouchedCase{"SizesSumTo256",
                      [] {
                          // In eight bits 200 + 56 wraps to 0, so the sum has to be checked in a
                          // wider type.
                          return withSizes({200, 56});
                      }},
        UntouchedCase{"EightChannelsSumTo256",
                      [] {
                          return withSizes({32, 32, 32, 32, 32, 32, 32, 32});
                      }},
        UntouchedCase{"RecordLargerThanBuffer", [] { return withSizes({17}); }, 16},
        // 2 + 254 would not fit the stream frame's length byte.
        UntouchedCase{"StreamRecordOf254",
                      [] {
                          auto image = withSizes({200, 54});
                          // The same 254-byte record would fit a capture mode; it is the mode byte
                          // that makes it too long.
                          image[0] = ScopeStream;
                          return image;
                      }},
        UntouchedCase{"StreamOnTriggerRecordOf254",
                      [] {
                          auto image = withSizes({200, 54});
                          image[0] = ScopeStreamOnTrigger2;
                          return image;
                      }}),
    CaseName{});

// Images refused while their sources are resolved: the scope is left Idle with no
// channels, whatever it was doing.
struct IdleCase {
    const char* name;
    std::function<Config()> config;
};

// Adds the source as the second channel, after the counter, so a valid channel has already been
// handled when the bad one is met.
Config withChannel(Source source, uint8_t size = 2) {
    Config config = ScopeFixture::counterConfig(ScopeRingCapture);
    config.channels.push_back({source, size});
    return config;
}

Config withTrigger(Source source, uint8_t flags) {
    Config config = ScopeFixture::counterConfig(ScopeRingCapture);
    config.trigger = source;
    config.triggerFlags = flags;
    return config;
}

// Kind 0 with a freely chosen number as the address, for addresses that no object of the test has.
Source rawNumber(uint32_t address) {
    return {0, address};
}

class ScopeSaveRefusedIdle : public ScopeFixture, public ::testing::WithParamInterface<IdleCase> {};

// Unlike the cases above, these are found only after Save has stopped the running capture. The old
// configuration is partly overwritten by then, so it cannot go on; Idle with no channels keeps the
// next step from using the mixture.
TEST_P(ScopeSaveRefusedIdle, LeavesScopeIdleWithoutChannels) {
    ASSERT_EQ(save(counterConfig(ScopeRingCapture)), 0);
    runTo(3);
    EXPECT_EQ(save(GetParam().config()), 1);
    EXPECT_EQ(scope.state, ScopeIdle);
    EXPECT_EQ(scope.channelCount, 0);
    EXPECT_EQ(scope.writeIndex, 0u);
    step();
    EXPECT_EQ(scope.writeIndex, 0u);
}

// The port cases swap the identifiers: an outport's number must not be found among the inports,
// nor the reverse. Probe elements 1 and 2 resolve in the accepted cases, so 0 and 3 lie just
// outside on either side. The alignment cases sit at offsets 1, 2 and 6 for sizes 2, 4 and 8;
// offset 4 is accepted for eight bytes, so those need a multiple of four and not of eight.
INSTANTIATE_TEST_SUITE_P(
    Sources, ScopeSaveRefusedIdle,
    ::testing::Values(
        IdleCase{"ChannelKind4",
                 [] {
                     return withChannel({4, 0});
                 }},
        IdleCase{"ChannelElement0", [] { return withChannel(blockElement(kProbeParamId, 0)); }},
        IdleCase{"ChannelPastLastElement",
                 [] { return withChannel(blockElement(kProbeParamId, 3)); }},
        IdleCase{"ChannelUnknownParameter", [] { return withChannel(blockElement(99, 2)); }},
        IdleCase{"ChannelOnTheScope", [] { return withChannel(blockElement(kScopeParamId, 1)); }},
        IdleCase{"ChannelUnknownInport", [] { return withChannel(inport(kOutportId)); }},
        IdleCase{"ChannelUnknownOutport", [] { return withChannel(outport(kInportId)); }},
        IdleCase{"ChannelInportUnreadable",
                 [] { return withChannel(inport(kUnreadableInportId)); }},
        IdleCase{"ChannelRawNull", [] { return withChannel(rawNumber(0)); }},
        IdleCase{"ChannelRawLowPage", [] { return withChannel(rawNumber(0x10)); }},
        IdleCase{"ChannelRawTop", [] { return withChannel(rawNumber(0xFFFFFFF0)); }},
        IdleCase{"TriggerKind4",
                 [] {
                     return withTrigger({4, 0}, 0x82);
                 }},
        IdleCase{"TriggerRawLowPage", [] { return withTrigger(rawNumber(0x10), 0x82); }},
        IdleCase{"TriggerInportUnreadable",
                 [] { return withTrigger(inport(kUnreadableInportId), 0x82); }},
        IdleCase{"TriggerUnknownInport", [] { return withTrigger(inport(99), 0x82); }},
        IdleCase{"Trigger2BytesOdd", [] { return withTrigger(rawAddress(extraBytes + 1), 0x82); }},
        IdleCase{"Trigger4BytesHalfAligned",
                 [] { return withTrigger(rawAddress(extraBytes + 2), 0xC4); }},
        IdleCase{"Trigger8BytesHalfAligned",
                 [] { return withTrigger(rawAddress(extraBytes + 6), 0x88); }},
        IdleCase{"TriggerSize3", [] { return withTrigger(rawAddress(extraBytes), 0x83); }},
        IdleCase{"TriggerSize0Compact", [] { return withTrigger(rawAddress(extraBytes), 0x00); }},
        IdleCase{"StartByte2",
                 [] {
                     Config config = ScopeFixture::counterConfig(ScopeRingCapture);
                     // Only 0 and 1 are accepted when the byte is present. Every source in this
                     // image resolves, so the start byte alone causes the refusal.
                     config.start = 2;
                     return config;
                 }}),
    CaseName{});

// Shows that the start byte is judged last. Channel, level, delay and edge are already the new
// ones, and only the Idle state and the channel count of 0 keep them from being used.
TEST_F(ScopeSave, RefusedStartByte_EverythingElseAlreadyStored) {
    triggerSignal = 55;
    Config config = counterConfig(ScopeRingCapture, 6, -40);
    config.level = 0x0123;
    config.edge = 0;
    config.start = 2;
    EXPECT_EQ(save(config), 1);
    EXPECT_EQ(scope.state, ScopeIdle);
    EXPECT_EQ(scope.channelCount, 0);
    EXPECT_EQ(scope.prescaler, 6);
    EXPECT_EQ(scope.recordSize, 4);
    EXPECT_EQ(scope.channelAddress[0], reinterpret_cast<const uint8_t*>(&stepNumber));
    EXPECT_EQ(scope.triggerAddress, reinterpret_cast<const uint8_t*>(&triggerSignal));
    EXPECT_EQ(scope.triggerLevel, 0x0123u);
    EXPECT_EQ(scope.triggerDelay, -40);
    EXPECT_EQ(scope.preTriggerLength, 40u);
    EXPECT_EQ(scope.triggerEdge, 0);
    // The source holds 55, but the refusal comes before its value is taken as the previous one.
    EXPECT_EQ(scope.triggerPrevious, 0u);
}

// Channels are stored in order and the trigger after them. The second channel has kind 4, so the
// first one is new while the trigger still belongs to the configuration before.
TEST_F(ScopeSave, RefusedSecondChannel_FirstStoredTriggerKept) {
    ASSERT_EQ(save(counterConfig(ScopeRingCapture)), 0);
    Config config = counterConfig(ScopeRingCapture);
    config.channels = {{rawAddress(extraBytes), 3}, {{4, 0}, 2}};
    config.trigger = rawAddress(extraBytes);
    config.level = 0x0777;
    EXPECT_EQ(save(config), 1);
    EXPECT_EQ(scope.channelAddress[0], extraBytes);
    EXPECT_EQ(scope.channelSize[0], 3);
    // Counts the first channel only, not 3 + 2. The used length goes with it: a capacity of 4096
    // would give 4095, the largest multiple of 3.
    EXPECT_EQ(scope.recordSize, 3);
    EXPECT_EQ(scope.usedLength, scope.bufferCapacity - scope.bufferCapacity % 3);
    EXPECT_EQ(scope.triggerAddress, reinterpret_cast<const uint8_t*>(&triggerSignal));
    EXPECT_EQ(scope.triggerLevel, static_cast<uint64_t>(kTriggerLevel));
}

}  // namespace
