// The timer model against the reference manual's counting facts, through the bus of
// chip addresses, one kernel tick per HCLK cycle (8 MHz, no prescaler).
#include <gtest/gtest.h>

#include <vector>

#include "sim/Machine.h"

namespace {

constexpr uint32_t kRccApb2enr = 0x40021000u + 0x18;
constexpr uint32_t kTim1 = 0x40012C00u;
constexpr uint32_t kCr1 = kTim1 + 0x00;
constexpr uint32_t kSr = kTim1 + 0x10;
constexpr uint32_t kEgr = kTim1 + 0x14;
constexpr uint32_t kCnt = kTim1 + 0x24;
constexpr uint32_t kArr = kTim1 + 0x2C;
constexpr uint32_t kRcr = kTim1 + 0x30;
constexpr uint32_t kCen = 1u << 0;
constexpr uint32_t kCentreAligned1 = 1u << 5;
constexpr uint32_t kArrValue = 100;  // one period: 200 ticks, overflow at 100, 300, ...

struct Update {
    uint64_t tick;  // since the counter started
    uint32_t cnt;   // the counter right after it: ARR at an overflow, 0 at an underflow
};

class Tim1Centre : public ::testing::Test {
  protected:
    void SetUp() override {
        m_.busWrite(kRccApb2enr, 4, 1u << 11);
        m_.busWrite(kCr1, 4, kCentreAligned1);
        m_.busWrite(kArr, 4, kArrValue);
    }
    void start() {
        m_.busWrite(kCr1, 4, kCentreAligned1 | kCen);
        startCycle_ = m_.cycle();
    }
    // Runs tick by tick up to `untilTick` after the start, noting every update event.
    void runTo(uint64_t untilTick) {
        while (m_.cycle() < startCycle_ + untilTick) {
            m_.advanceTo(m_.cycle() + 1);
            if ((m_.busRead(kSr, 4) & 1u) != 0) {
                updates_.push_back({m_.cycle() - startCycle_, m_.busRead(kCnt, 4)});
                m_.busWrite(kSr, 4, ~1u);
            }
        }
    }

    sim::Machine m_{sim::Chip::F051};
    uint64_t startCycle_ = 0;
    std::vector<Update> updates_;
};

// The firmware's order: RCR = 1 and UG while the counter stands still, then CEN.
TEST_F(Tim1Centre, OddRepetitionWrittenBeforeTheStart_UpdatesOnEveryOverflow) {
    m_.busWrite(kRcr, 4, 1);
    m_.busWrite(kEgr, 4, 1);
    m_.busWrite(kSr, 4, 0);
    start();
    runTo(1000);
    ASSERT_EQ(updates_.size(), 5u);
    for (size_t i = 0; i < updates_.size(); ++i) {
        EXPECT_EQ(updates_[i].tick, 100u + 200u * i) << i;
        EXPECT_EQ(updates_[i].cnt, kArrValue) << i;
    }
}

// Started with a repetition count of 0 (an update at every overflow and underflow),
// RCR = 1 written while the counter runs down: the underflow that loads it sets the
// phase, and every update from then on is an underflow.
TEST_F(Tim1Centre, OddRepetitionWrittenAfterTheStart_UpdatesOnEveryUnderflow) {
    m_.busWrite(kEgr, 4, 1);
    m_.busWrite(kSr, 4, 0);
    start();
    runTo(150);
    m_.busWrite(kRcr, 4, 1);
    runTo(1000);
    ASSERT_EQ(updates_.size(), 6u);
    EXPECT_EQ(updates_[0].tick, 100u);  // the overflow, still with a count of 0
    EXPECT_EQ(updates_[0].cnt, kArrValue);
    for (size_t i = 1; i < updates_.size(); ++i) {
        EXPECT_EQ(updates_[i].tick, 200u * i) << i;
        EXPECT_EQ(updates_[i].cnt, 0u) << i;
    }
}

}  // namespace
