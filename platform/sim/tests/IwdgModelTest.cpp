// The IWDG model's register write protection.
#include <gtest/gtest.h>

#include "sim/Machine.h"
#include "stm32f0_regs.h"

namespace {

constexpr uint32_t kIwdg = IWDG_BASE;
constexpr uint32_t kKr = kIwdg + 0x00;
constexpr uint32_t kPr = kIwdg + 0x04;
constexpr uint32_t kRlr = kIwdg + 0x08;

// Write access lasts from the access key to the next other key: the start key ends
// it as the reload key does.
TEST(IwdgKeys, StartKey_EndsWriteAccess) {
    sim::Machine m(sim::Chip::F051);
    m.busWrite(kKr, 4, 0x5555u);
    m.busWrite(kKr, 4, 0xCCCCu);
    m.busWrite(kPr, 4, 3);
    m.busWrite(kRlr, 4, 100);
    EXPECT_EQ(m.busRead(kPr, 4), 0u);
    EXPECT_EQ(m.busRead(kRlr, 4), 0xFFFu);
    m.busWrite(kKr, 4, 0x5555u);
    m.busWrite(kRlr, 4, 100);
    EXPECT_EQ(m.busRead(kRlr, 4), 100u);
}

}  // namespace
