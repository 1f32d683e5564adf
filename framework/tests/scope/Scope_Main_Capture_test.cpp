// The capture states stepped one sample at a time: record timing, ring, linear and
// delayed capture with their position arithmetic, streaming, and the states that
// only lead back to Idle.
#include <gtest/gtest.h>

#include <cstring>

#include "ScopeTestFixture.h"
#include "TableStruct.h"

namespace {

using namespace scope_test;
using scope_test::operator<<;

using ScopeInit = ScopeFixture;

TEST_F(ScopeInit, IdleWithWholeBufferAndRegistered) {
    EXPECT_EQ(scope.ID, kScopeBlockFunctionId);
    EXPECT_EQ(scope.state, ScopeIdle);
    EXPECT_EQ(scope.buffer, ScopeArray);
    EXPECT_EQ(scope.bufferCapacity, ScopeArraySize);
    EXPECT_EQ(scope.usedLength, ScopeArraySize);
    EXPECT_EQ(scope.triggerEdge, 1);
    EXPECT_EQ(scope.channelCount, 0);
    EXPECT_EQ(TheTableStruct.scope, &scope);
}

TEST_F(ScopeInit, GetAddressIsAlwaysNull) {
    for (uint16_t element : {0, 1, 2, 65535}) {
        EXPECT_EQ(Scope_Main_GetAddress(&scope, element), nullptr);
    }
}

// States that must leave the scope alone, or change only the state.
struct StillCase {
    uint8_t state;
    uint8_t stateAfterStep;
};

class ScopeStill : public ScopeFixture, public ::testing::WithParamInterface<StillCase> {};

TEST_P(ScopeStill, NextStepChangesNothingButTheState) {
    ASSERT_EQ(save(counterConfig(GetParam().state)), 0);
    ScopeMain before;
    std::memcpy(&before, &scope, sizeof scope);
    triggerSignal = kTriggerHigh;
    step();
    EXPECT_EQ(scope.state, GetParam().stateAfterStep);
    before.state = scope.state;
    EXPECT_EQ(std::memcmp(&before, &scope, sizeof scope), 0);
    EXPECT_EQ(ScopeArray[0], 0xEE);
}

INSTANTIATE_TEST_SUITE_P(States, ScopeStill,
                         ::testing::Values(StillCase{ScopeIdle, ScopeIdle},
                                           StillCase{ScopeStop, ScopeIdle}, StillCase{9, ScopeIdle},
                                           StillCase{255, ScopeIdle}));

// A record every prescaler + 1 steps, the first on the first step after
// configuration.
class ScopePrescaler : public ScopeFixture, public ::testing::WithParamInterface<uint16_t> {};

TEST_P(ScopePrescaler, RecordsFirstStepThenEveryPeriod) {
    const uint16_t prescaler = GetParam();
    ASSERT_EQ(save(counterConfig(ScopeLinearCapture, prescaler)), 0);
    const uint32_t period = prescaler + 1u;
    runTo(1 + 3 * period);
    ASSERT_EQ(scope.writeIndex, 16u);
    for (uint32_t k = 0; k < 4; ++k) {
        EXPECT_EQ(recordAt(4 * k), 1 + k * period) << "record " << k;
    }
    EXPECT_EQ(scope.stepCounter, 1 + 3 * period);
}

INSTANTIATE_TEST_SUITE_P(Periods, ScopePrescaler, ::testing::Values(0, 1, 2, 7));

// Linear capture stops on the record after which the next would not fit.
struct LinearCase {
    const char* name;
    uint32_t capacity;
    std::vector<uint8_t> extraSizes;  // channels after the 4-byte counter
    uint32_t records;
    uint32_t endIndex;
};

class ScopeLinear : public ScopeFixture, public ::testing::WithParamInterface<LinearCase> {};

TEST_P(ScopeLinear, StopsWhenTheNextRecordWouldNotFit) {
    const LinearCase& c = GetParam();
    useCapacity(c.capacity);
    Config config = counterConfig(ScopeLinearCapture);
    uint32_t offset = 0;
    for (uint8_t size : c.extraSizes) {
        config.channels.push_back({rawAddress(extraBytes + offset), size});
        offset += size;
    }
    ASSERT_EQ(save(config), 0);
    runTo(c.records - 1);
    ASSERT_EQ(scope.state, ScopeLinearCapture);
    step();
    EXPECT_EQ(scope.state, ScopeIdle);
    EXPECT_EQ(scope.writeIndex, c.endIndex);
    EXPECT_EQ(recordAt(c.endIndex - scope.recordSize), c.records);
    if (c.endIndex < ScopeArraySize) {
        EXPECT_EQ(ScopeArray[c.endIndex], 0xEE);  // nothing past the last record
    }
}

INSTANTIATE_TEST_SUITE_P(Buffers, ScopeLinear,
                         ::testing::Values(LinearCase{"Small_Record8", 3000, {4}, 375, 3000},
                                           LinearCase{"Small_Record7", 3000, {2, 1}, 428, 2996},
                                           LinearCase{"Large_Record8", 4096, {4}, 512, 4096},
                                           LinearCase{"Large_Record7", 4096, {2, 1}, 585, 4095}),
                         CaseName{});

// Records copied a value at a time hold the bytes the byte-by-byte copy leaves:
// the same capture run both ways, the sources changing every step, gives the same
// buffer and the same write index. Save picks the value-at-a-time copy only for
// channels of one width, 2 or 4, that are all aligned to it.
struct CopyCase {
    const char* name;
    std::vector<std::pair<uint32_t, uint8_t>> channels;  // offset in `signals`, size
    uint8_t copy;
};

alignas(8) uint8_t signals[64];

class ScopeRecordCopy : public ScopeFixture, public ::testing::WithParamInterface<CopyCase> {
  public:
    static uint32_t capture(bool forceBytes, std::vector<uint8_t>& buffer) {
        SetUpBuffer();
        Config config = counterConfig(ScopeRingCapture);
        config.channels.clear();
        for (const auto& [offset, size] : GetParam().channels) {
            config.channels.push_back({rawAddress(signals + offset), size});
        }
        EXPECT_EQ(save(config), 0);
        EXPECT_EQ(scope.recordCopy, GetParam().copy);
        if (forceBytes) {
            scope.recordCopy = ScopeCopyBytes;
        }
        for (uint32_t n = 0; n < 700; ++n) {
            for (uint32_t k = 0; k < sizeof signals; ++k) {
                signals[k] = static_cast<uint8_t>(n * 7 + k * 13);
            }
            triggerSignal = n == 600 ? kTriggerHigh : 0;
            step();
        }
        buffer.assign(ScopeArray, ScopeArray + ScopeArraySize);
        return scope.writeIndex;
    }
    static void SetUpBuffer() {
        installModel(ScopeArray, ScopeArraySize);
        std::memset(ScopeArray, 0xEE, ScopeArraySize);
    }
};

TEST_P(ScopeRecordCopy, ValueAtATime_LeavesTheBytesOfTheByteCopy) {
    std::vector<uint8_t> fast;
    std::vector<uint8_t> bytes;
    const uint32_t fastIndex = capture(false, fast);
    const uint8_t fastState = scope.state;
    const uint32_t bytesIndex = capture(true, bytes);
    EXPECT_EQ(fastIndex, bytesIndex);
    EXPECT_EQ(fastState, scope.state);
    EXPECT_EQ(fast, bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Channels, ScopeRecordCopy,
    ::testing::Values(CopyCase{"EightHalfwords",
                               {{0, 2}, {2, 2}, {4, 2}, {6, 2}, {8, 2}, {10, 2}, {12, 2}, {14, 2}},
                               ScopeCopyHalfwords},
                      CopyCase{"OneHalfword", {{6, 2}}, ScopeCopyHalfwords},
                      CopyCase{"ThreeWords", {{0, 4}, {8, 4}, {60, 4}}, ScopeCopyWords},
                      CopyCase{"HalfwordOffTheGrid", {{0, 2}, {3, 2}}, ScopeCopyBytes},
                      CopyCase{"WordOnAHalfword", {{0, 4}, {6, 4}}, ScopeCopyBytes},
                      CopyCase{"MixedWidths", {{0, 4}, {4, 2}, {6, 1}}, ScopeCopyBytes},
                      CopyCase{"Bytes", {{1, 1}, {2, 1}, {9, 1}}, ScopeCopyBytes},
                      CopyCase{"EightBytesEach", {{0, 8}, {8, 8}}, ScopeCopyBytes}),
    CaseName{});

// Ring capture in a 3000-byte ring of 4-byte records, triggered by a one-step pulse.
struct RingCase {
    const char* name;
    int32_t delay;
    uint32_t ignoredPulse;  // an edge before the pre-trigger share is recorded; 0: none
    uint32_t triggerStep;
    uint32_t triggerPosition;
    uint32_t stepsAfterTrigger;
    uint32_t endIndex;
    uint32_t oldestStep;  // the step of the record at the ring's start; 0: not checked
};

class ScopeRing : public ScopeFixture, public ::testing::WithParamInterface<RingCase> {};

TEST_P(ScopeRing, EndsWithPreTriggerShareInFrontOfTriggerRecord) {
    const RingCase& c = GetParam();
    useCapacity(3000);
    ASSERT_EQ(save(counterConfig(ScopeRingCapture, 0, c.delay)), 0);
    if (c.ignoredPulse != 0) {
        runTo(c.ignoredPulse, c.ignoredPulse);
        ASSERT_EQ(scope.state, ScopeRingCapture);
        ASSERT_EQ(scope.preTriggerReady, 0);
    }
    runTo(c.triggerStep, c.triggerStep);
    ASSERT_EQ(scope.state, ScopePostTrigger);
    EXPECT_EQ(scope.triggerPosition, static_cast<int32_t>(c.triggerPosition));
    EXPECT_EQ(recordAt(c.triggerPosition), c.triggerStep);

    runTo(c.triggerStep + c.stepsAfterTrigger - 1);
    ASSERT_EQ(scope.state, ScopePostTrigger);
    step();
    EXPECT_EQ(scope.state, ScopeIdle);
    EXPECT_EQ(scope.writeIndex, c.endIndex);
    EXPECT_EQ(recordAt(c.endIndex - 4), stepNumber);  // the newest record
    if (c.oldestStep != 0) {
        EXPECT_EQ(recordAt(c.endIndex == scope.usedLength ? 0 : c.endIndex), c.oldestStep);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Delays, ScopeRing,
    ::testing::Values(
        // The ring refilled once around: the trigger record is the oldest.
        RingCase{"Delay0", 0, 0, 300, 1196, 749, 1196, 300},
        // Trigger record at byte 0: the end comes when writeIndex reaches usedLength.
        RingCase{"Delay0_TriggerAtFirstRecord", 0, 0, 1, 0, 749, 3000, 1},
        // 40 bytes before the trigger: no edge counts until ten records are taken,
        // and the capture ends with writeIndex 40 bytes before the trigger record.
        RingCase{"Delay40_EdgeAtNinthRecordIgnored", 40, 9, 251, 1000, 739, 960, 241},
        // An early trigger: the ring ends once the data in front of the trigger
        // record, around the end of the ring, is 40 bytes or less.
        RingCase{"Delay40_EdgeAtTenthRecordCounts", 40, 0, 10, 36, 739, 2996, 0}),
    CaseName{});

using ScopeRingTiming = ScopeFixture;

TEST_F(ScopeRingTiming, TriggerOnStepWithoutRecord_PointsAtNextRecord) {
    ASSERT_EQ(save(counterConfig(ScopeRingCapture, 1)), 0);  // steps 1, 3, 5 record
    runTo(4, 4);
    ASSERT_EQ(scope.state, ScopePostTrigger);
    EXPECT_EQ(scope.triggerPosition, 8);
    EXPECT_EQ(scope.writeIndex, 8u);
    step();
    EXPECT_EQ(recordAt(8), 5u);
}

TEST_F(ScopeRingTiming, EdgeTestedOnStepsWithoutRecord) {
    // With prescaler 3 only every fourth step records, yet the previous value follows
    // the source on every step: a pulse on a silent step is an edge of its own.
    ASSERT_EQ(save(counterConfig(ScopeRingCapture, 3)), 0);
    runTo(2);
    triggerSignal = kTriggerHigh;
    step();
    EXPECT_EQ(scope.state, ScopePostTrigger);
}

TEST_F(ScopeRingTiming, NegativeDelay_WaitsWholePeriodsThenCapturesLinearlyFromZero) {
    // Delay -12 with 4-byte records and a 2-step period: three periods of waiting.
    ASSERT_EQ(save(counterConfig(ScopeRingCapture, 1, -12)), 0);
    runTo(7, 7);  // steps 1, 3, 5 record; the third reaches the 12-byte share
    ASSERT_EQ(scope.state, ScopeTriggerDelay);
    EXPECT_EQ(scope.triggerPosition, -12);
    EXPECT_EQ(scope.writeIndex, 0u);
    runTo(12);
    EXPECT_EQ(scope.state, ScopeTriggerDelay);
    EXPECT_EQ(scope.triggerPosition, -4);
    step();  // the third period ends
    EXPECT_EQ(scope.state, ScopeLinearCapture);
    EXPECT_EQ(scope.triggerPosition, 0);
    EXPECT_EQ(scope.writeIndex, 0u);
    runTo(15);
    EXPECT_EQ(scope.writeIndex, 4u);
    EXPECT_EQ(recordAt(0), 15u);
}

using ScopeStreaming = ScopeFixture;

TEST_F(ScopeStreaming, CountsStepsAndRecordsNothing) {
    ASSERT_EQ(save(counterConfig(ScopeStream, 2)), 0);
    runTo(5);
    EXPECT_EQ(scope.state, ScopeStream);
    EXPECT_EQ(scope.stepCounter, 5);
    EXPECT_EQ(scope.prescalerCount, 2 + 5);
    EXPECT_EQ(scope.writeIndex, 0u);
    EXPECT_EQ(ScopeArray[0], 0xEE);
}

class ScopeTriggeredStream : public ScopeFixture, public ::testing::WithParamInterface<uint8_t> {};

TEST_P(ScopeTriggeredStream, FirstEdgeStartsStreamingWithoutPreTriggerShare) {
    ASSERT_EQ(save(counterConfig(GetParam(), 0, 400)), 0);
    triggerSignal = 7;
    step();
    EXPECT_EQ(scope.state, GetParam());
    EXPECT_EQ(scope.triggerPrevious, 7u);  // follows the source
    triggerSignal = kTriggerHigh;
    step();
    EXPECT_EQ(scope.state, ScopeStream);
    EXPECT_EQ(scope.preTriggerReady, 0);
    EXPECT_EQ(scope.triggerPrevious, 7u);  // kept at the event
    EXPECT_EQ(scope.writeIndex, 0u);
}

INSTANTIATE_TEST_SUITE_P(BothValues, ScopeTriggeredStream,
                         ::testing::Values(ScopeStreamOnTrigger, ScopeStreamOnTrigger2));

}  // namespace
