// The USART model's status flags across a disable.
#include <gtest/gtest.h>

#include "sim/Machine.h"
#include "sim/Usart.h"
#include "stm32f0_regs.h"

namespace {

constexpr uint32_t kRccApb2enr = RCC_BASE + 0x18;
constexpr uint32_t kUsart1 = USART1_BASE;
constexpr uint32_t kCr1 = kUsart1 + 0x00;
constexpr uint32_t kBrr = kUsart1 + 0x0C;
constexpr uint32_t kIsr = kUsart1 + 0x1C;
constexpr uint32_t kIsrFlags = 0x1FFu;  // PE, FE, NF, ORE, IDLE, RXNE, TC, TXE, LBDF
constexpr uint32_t kIsrTxeTc = 0xC0u;

// Clearing UE puts every status flag back to its reset value (TXE and TC set, the
// rest clear), including the error flags and an unread byte.
TEST(UsartUe, Cleared_StatusFlagsBackToTheirResetValues) {
    sim::Machine m(sim::Chip::F051);
    m.busWrite(kRccApb2enr, 4, 1u << 14);
    m.busWrite(kBrr, 4, 69);     // 115200 baud from 8 MHz
    m.busWrite(kCr1, 4, 0x0Du);  // UE, RE, TE
    for (uint8_t byte : {0x11, 0x22}) {
        m.usart(1).hostSend(byte);
    }
    m.rescheduleAll();
    m.advanceTo(m.cycleAtNs(m.nowNs() + 3 * m.usart(1).frameNs()));
    m.usart(1).injectLineErrors(7u);               // PE, FE, NF
    ASSERT_EQ(m.busRead(kIsr, 4) & 0x2Fu, 0x2Fu);  // and ORE, RXNE
    m.busWrite(kCr1, 4, 0x0Cu);                    // UE cleared
    EXPECT_EQ(m.busRead(kIsr, 4) & kIsrFlags, kIsrTxeTc);
    m.busWrite(kCr1, 4, 0x0Du);  // enabled again: nothing comes back
    EXPECT_EQ(m.busRead(kIsr, 4) & kIsrFlags, kIsrTxeTc);
}

}  // namespace
