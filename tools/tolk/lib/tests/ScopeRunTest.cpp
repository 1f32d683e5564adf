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
             r.preTrigger = std::nan("");
         },
         "--pre is a share"},
        {[](CaptureRequest& r) { r.channels.clear(); }, "at least one channel"},
    };
    for (const Case& c : cases) {
        CaptureRequest r = channel();
        c.set(r);
        try {
            checkCaptureRequest(r);
            ADD_FAILURE() << "taken: " << c.option;
        } catch (const UsageError& e) {
            EXPECT_NE(std::string(e.what()).find(c.option), std::string::npos) << e.what();
        }
    }
    CaptureRequest ring = channel();
    ring.trigger = "sine.out";
    ring.level = "0.5";
    ring.preTrigger = 0.1;
    EXPECT_NO_THROW(checkCaptureRequest(ring));
}

TEST(TolkCaptureTimeout, FollowsPrescalerRecordsAndTriggerWait) {
    CaptureRequest r = channel();
    r.prescaler = 200;
    // 1500 records of 201 samples at 10 kHz record for 30.15 s: the bound lies above.
    const int linear = captureTimeoutMs(r, 1500, 10000);
    EXPECT_GT(linear, 30150 + 1000);
    EXPECT_LT(linear, 2 * 30150);
    r.trigger = "sine.out";
    EXPECT_EQ(captureTimeoutMs(r, 1500, 10000), linear + kDefaultTriggerWaitMs);
    r.triggerWaitMs = 0;
    EXPECT_EQ(captureTimeoutMs(r, 1500, 10000), linear);
    r.captureTimeoutMs = 77;
    EXPECT_EQ(captureTimeoutMs(r, 1500, 10000), 77);
}

}  // namespace
