// The native core's skipping of idle main-loop passes: the test plays a main loop
// through register cells, once with skipping and once without, and the machine must
// not tell the two apart.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform_backend.h"
#include "sim/NativeCpu.h"
#include "sim/TestBoard.h"
#include "stm32f0_regs.h"

namespace {

constexpr uint32_t kRccAhbenr = RCC_BASE + 0x14;
constexpr uint32_t kRccApb2enr = RCC_BASE + 0x18;
constexpr uintptr_t kUsart1 = USART1_BASE;
constexpr uintptr_t kIwdg = IWDG_BASE;
constexpr uintptr_t kGpioA = GPIOA_BASE;
constexpr uintptr_t kScs = SCS_BASE;
constexpr int kSysTick = -1;

struct Block {
    Reg32 words[0x400];
};
Reg32& reg(uintptr_t base, uint32_t offset) {
    return platformPeripheral<Block>(base)->words[offset / 4];
}

enum class Pass {
    PollAndRefresh,     // the idle main loop of both firmwares
    PollRefreshAndPin,  // and a write that must not be left out
    PollOnly,           // a wait loop without a refresh
};

struct LoopRun {
    std::vector<sim::TestBoard::Interrupt> interrupts;
    std::vector<sim::TestBoard::Reset> resets;
    std::vector<uint32_t> seenInHandler;  // USART ISR as each tick's handler read it
    uint64_t passes = 0;
    uint64_t endCycle = 0;
};

// Polls USART1 until `untilNs` (or a reset), with SysTick every 1 ms and the watchdog
// running (LSI / 4, reload 100: 10.1 ms).
LoopRun runLoop(bool skip, Pass pass, uint64_t untilNs, uint64_t hangAtNs = 0) {
    sim::BoardOptions options;
    options.chip = sim::Chip::F072;
    options.hangAtNs = hangAtNs;
    sim::TestBoard board(options);
    sim::native::setIdlePassSkipping(skip);
    LoopRun run;
    board.setHandler(kSysTick, [&] { run.seenInHandler.push_back(reg(kUsart1, 0x1C)); });
    sim::Machine& m = board.machine();
    m.busWrite(kRccApb2enr, 4, 1u << 14);
    m.busWrite(kRccAhbenr, 4, m.busRead(kRccAhbenr, 4) | (1u << 17));
    reg(kScs, 0x014) = 7999;
    reg(kScs, 0x018) = 0;
    reg(kScs, 0x010) = 7;
    reg(kIwdg, 0x00) = 0xCCCCu;
    reg(kIwdg, 0x00) = 0x5555u;
    reg(kIwdg, 0x04) = 0;
    reg(kIwdg, 0x08) = 100;
    while (board.timeNs() < untilNs && board.resets().empty()) {
        (void)static_cast<uint32_t>(reg(kUsart1, 0x1C));
        if (pass != Pass::PollOnly) {
            reg(kIwdg, 0x00) = 0xAAAAu;
        }
        if (pass == Pass::PollRefreshAndPin) {
            reg(kGpioA, 0x18) = 1u << 5;
        }
        ++run.passes;
    }
    run.interrupts = board.interrupts();
    run.resets = board.resets();
    run.endCycle = board.cycle();
    return run;
}

void expectSameMachine(const LoopRun& skipped, const LoopRun& full) {
    ASSERT_EQ(skipped.interrupts.size(), full.interrupts.size());
    for (size_t i = 0; i < full.interrupts.size(); ++i) {
        EXPECT_EQ(skipped.interrupts[i].irqn, full.interrupts[i].irqn) << i;
        EXPECT_EQ(skipped.interrupts[i].cycle, full.interrupts[i].cycle) << i;
    }
    ASSERT_EQ(skipped.resets.size(), full.resets.size());
    for (size_t i = 0; i < full.resets.size(); ++i) {
        EXPECT_EQ(skipped.resets[i].timeNs, full.resets[i].timeNs) << i;
    }
    EXPECT_EQ(skipped.seenInHandler, full.seenInHandler);
}

TEST(IdlePasses, PollAndRefreshLoop_SkippedWithEveryInterruptAtItsCycle) {
    const LoopRun full = runLoop(false, Pass::PollAndRefresh, 20'000'000);
    const LoopRun skipped = runLoop(true, Pass::PollAndRefresh, 20'000'000);
    ASSERT_GE(full.interrupts.size(), 19u);
    expectSameMachine(skipped, full);
    EXPECT_TRUE(full.resets.empty());
    // Three passes to see the loop idle after each tick, a few up to the next one.
    EXPECT_LT(skipped.passes * 20, full.passes);
}

TEST(IdlePasses, LoopsWithAWriteThatMattersOrWithoutARefresh_RunEveryPass) {
    for (Pass pass : {Pass::PollRefreshAndPin, Pass::PollOnly}) {
        const LoopRun full = runLoop(false, pass, 5'000'000);
        const LoopRun skipped = runLoop(true, pass, 5'000'000);
        expectSameMachine(skipped, full);
        EXPECT_EQ(skipped.passes, full.passes) << static_cast<int>(pass);
        EXPECT_EQ(skipped.endCycle, full.endCycle) << static_cast<int>(pass);
    }
}

// The hang begins between two refreshes that skipping would join: the reset still
// comes one period after the last refresh before the hang.
TEST(IdlePasses, HangDuringSkippedPasses_ResetsAtTheSameTime) {
    const uint64_t hangNs = 3'000'000 + 123'457;
    const LoopRun full = runLoop(false, Pass::PollAndRefresh, 40'000'000, hangNs);
    const LoopRun skipped = runLoop(true, Pass::PollAndRefresh, 40'000'000, hangNs);
    ASSERT_EQ(full.resets.size(), 1u);
    EXPECT_EQ(full.resets[0].cause, sim::ResetCause::Watchdog);
    expectSameMachine(skipped, full);
}

}  // namespace
