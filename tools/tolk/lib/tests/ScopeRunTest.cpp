/*
 * Checks the decisions made around a scope capture: whether the options fit together, whether a
 * trigger level can be crossed at all, and how long to wait for the data. No target is needed, as
 * the functions work on a CaptureRequest or on plain values. The tests start from a request with
 * one channel and change only what they are about, so a refusal can be traced to that change.
 */
#include <gtest/gtest.h>

#include "Error.h"
#include "ScopeRun.h"

namespace {

using namespace tolk;

CaptureRequest channel() {
    CaptureRequest r;
    r.channels = {"sine.out"};
    return r;
}

TEST(TolkCaptureRequest, OptionsWithoutEffect_AreRefusedByName) {
    struct Case {
        // A plain function pointer is enough, because the lambdas in the table capture nothing.
        void (*set)(CaptureRequest&);
        const char* option;
    };
    const Case cases[] = {
        {[](CaptureRequest& r) { r.level = "0.5"; }, "--level has no effect without --trigger"},
        {[](CaptureRequest& r) { r.rising = false; }, "--edge has no effect"},
        {[](CaptureRequest& r) { r.waitRecords = 3; }, "--wait has no effect"},
        {[](CaptureRequest& r) { r.preTrigger = 0.5; }, "--pre has no effect"},
        {[](CaptureRequest& r) { r.triggerWaitMs = 5; }, "--trigger-wait has no effect"},
        {[](CaptureRequest& r) { r.ring = true; }, "--mode ring has no effect"},
        {[](CaptureRequest& r) {
             // With a trigger set, the complaint that an option has no effect no longer applies,
             // so the refusal must come from combining --wait with ring mode.
             r.trigger = "sine.out";
             r.waitRecords = 3;
             r.ring = true;
         },
         "--wait belongs to a linear capture"},
        {[](CaptureRequest& r) {
             r.trigger = "sine.out";
             r.ring = false;
             r.preTrigger = 0.5;
         },
         "--pre belongs to a ring capture"},
        {[](CaptureRequest& r) {
             r.trigger = "sine.out";
             // Every ordered comparison with NaN is false, so a check that only looks for values
             // below or above the limits would let it pass.
             r.preTrigger = std::nan("");
         },
         "--pre is a share"},
        {[](CaptureRequest& r) { r.autoForceMs = 100; }, "--auto has no effect"},
        {[](CaptureRequest& r) { r.channels.clear(); }, "at least one channel"},
    };
    for (const Case& c : cases) {
        CaptureRequest r = channel();
        c.set(r);
        try {
            checkCaptureRequest(r);
            // Only UsageError is caught. Any other exception leaves the loop and fails the test,
            // so the type of the error is checked as well.
            ADD_FAILURE() << "taken: " << c.option;
        } catch (const UsageError& e) {
            EXPECT_NE(std::string(e.what()).find(c.option), std::string::npos) << e.what();
        }
    }
    CaptureRequest ring = channel();
    ring.trigger = "sine.out";
    ring.level = "0.5";
    // A share before the trigger is accepted without naming the mode, while the table above
    // refuses it once ring is set to false. An unset mode is thus not the same as linear.
    ring.preTrigger = 0.1;
    EXPECT_NO_THROW(checkCaptureRequest(ring));
}

TEST(TolkTriggerLevel, LevelsNoEdgeCanCross_AreRefusedAndTheDefaultFires) {
    // A rising edge needs a value below the level first, and a falling edge one above it. The
    // least value of a type can therefore never be crossed upwards, nor the greatest downwards: a
    // uint8 cannot rise through 0 but can through 1. The Float32 level of -3.4e38 is taken because
    // the lowest float, about -3.4028e38, still lies below it.
    const struct {
        ValueType type;
        const char* level;
        bool rising;
        const char* refusal;  // null: taken
    } cases[] = {
        {ValueType::Bool, "0", true, "a Bool rises through 1"},
        {ValueType::Bool, "1", true, nullptr},
        {ValueType::Bool, "1", false, "a Bool falls through 0"},
        {ValueType::Bool, "0", false, nullptr},
        {ValueType::Uint8, "0", true, "is never below it"},
        {ValueType::Uint8, "1", true, nullptr},
        {ValueType::Uint8, "255", false, "is never above it"},
        {ValueType::Int16, "-32768", true, "is never below it"},
        {ValueType::Int16, "0", true, nullptr},
        {ValueType::Int16, "32767", false, "is never above it"},
        {ValueType::FiP16, "-1", true, "is never below it"},
        {ValueType::FiP16, "-0.999", true, nullptr},
        // 1.0 saturates to the greatest FiP16 value.
        {ValueType::FiP16, "1", false, "is never above it"},
        {ValueType::Uint32, "4294967295", false, "is never above it"},
        {ValueType::Float32, "-3.4e38", true, nullptr},
    };
    for (const auto& k : cases) {
        // Names the case in each failure message, since all cases share the same lines.
        SCOPED_TRACE(valueTypeName(k.type) + " " + k.level + (k.rising ? " rising" : " falling"));
        if (k.refusal == nullptr) {
            EXPECT_NO_THROW(checkTriggerLevel(k.type, k.level, k.rising, "x"));
            continue;
        }
        try {
            checkTriggerLevel(k.type, k.level, k.rising, "x");
            ADD_FAILURE() << "taken";
        } catch (const Error& e) {
            EXPECT_NE(std::string(e.what()).find(k.refusal), std::string::npos) << e.what();
        }
    }
    // The default for a Bool has to depend on the edge: by the table above only 1 works for rising
    // and only 0 for falling.
    for (const bool rising : {true, false}) {
        EXPECT_NO_THROW(checkTriggerLevel(
            ValueType::Bool, defaultTriggerLevel(ValueType::Bool, rising), rising, "x"));
    }
    EXPECT_EQ(defaultTriggerLevel(ValueType::FiP16, true), "0");
}

TEST(TolkCaptureTimeout, FollowsPrescalerRecordsAndTriggerWait) {
    CaptureRequest r = channel();
    r.prescaler = 200;
    // 1500 records of 201 samples at 10 kHz record for 30.15 s: the bound lies above.
    const int linear = captureTimeoutMs(r, 1500, 10000);
    // 1500 * 201 samples at 10000 Hz take 30150 ms. The bound must leave more than a second of
    // slack but stay below twice the recording time, so that a dead target is noticed.
    EXPECT_GT(linear, 30150 + 1000);
    EXPECT_LT(linear, 2 * 30150);
    // The request is changed step by step, and each line builds on the one before. A trigger with
    // no wait given adds the default wait.
    r.trigger = "sine.out";
    EXPECT_EQ(captureTimeoutMs(r, 1500, 10000), linear + kDefaultTriggerWaitMs);
    // Zero is a real value and not the same as unset: it adds nothing to the recording time.
    r.triggerWaitMs = 0;
    EXPECT_EQ(captureTimeoutMs(r, 1500, 10000), linear);
    // An explicit timeout replaces the whole calculation, even when it is far shorter than the
    // recording.
    r.captureTimeoutMs = 77;
    EXPECT_EQ(captureTimeoutMs(r, 1500, 10000), 77);
}

}  // namespace
