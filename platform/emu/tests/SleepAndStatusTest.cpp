// Sleep as the core does it (wfi wherever it runs, wfe and the event register,
// SLEEPONEXIT) and what ICSR tells an image about the active and pending exceptions.
#include <gtest/gtest.h>
#include <unicorn/unicorn.h>

#include <cstdint>

#include "CoreFixture.h"
#include "TestImage.h"
#include "emu/Core.h"

namespace {

using emutest::CoreOnChip;
using emutest::kCode;
using emutest::kCounter;
using emutest::Thumb;

constexpr uint32_t kIcsr = 0xE000ED04u;
constexpr uint32_t kScr = 0xE000ED10u;
constexpr uint32_t kShpr3 = 0xE000ED20u;
constexpr uint32_t kPendSvSet = 1u << 28;
constexpr uint32_t kPendStSet = 1u << 26;
constexpr uint32_t kSramCode = 0x20000400u;

void store(Thumb& code, uint32_t address, uint32_t value) {
    code.ldrConst(0, address);
    code.ldrConst(1, value);
    code.str(1, 0);
}

// Reads ICSR and stores it at `at`.
void recordIcsr(Thumb& code, uint32_t at) {
    code.ldrConst(0, kIcsr);
    code.ldr(1, 0);
    code.ldrConst(0, at);
    code.str(1, 0);
}

// A wfi loop copied to SRAM and run there sleeps between SysTick's interrupts as it
// does in flash: one pass per tick.
TEST_P(CoreOnChip, WfiInSram_SleepsUntilTheInterrupt) {
    Thumb loop(kSramCode);
    loop.wfi();
    loop.adds(4, 1);
    loop.b(kSramCode);
    Thumb main(kCode);
    startSysTick(main, 10000);
    main.movs(4, 0);
    main.ldrConst(2, kSramCode | 1u);
    main.bx(2);
    build(main);
    const std::vector<uint8_t> code = loop.bytes();
    ASSERT_TRUE(core_->writeMemory(kSramCode, code.data(), code.size()));
    run(100000);
    EXPECT_TRUE(recorder_.faults.empty());
    const uint32_t passes = core_->reg(UC_ARM_REG_R4);
    EXPECT_GE(passes, 9u);
    EXPECT_LE(passes, 10u);
    EXPECT_EQ(word(kCounter), recorder_.entries.size());
}

// wfe with the event register set (by sev) clears it and goes on; the next wfe sleeps.
// With SysTick running, each exception return sets the register again: the loop makes
// at most two passes a tick.
TEST_P(CoreOnChip, Wfe_UsesTheEventRegister) {
    {
        SCOPED_TRACE("no interrupts");
        Thumb main(kCode);
        main.sev();
        main.wfe();
        main.movs(5, 1);
        main.wfe();
        main.movs(6, 1);
        main.spin();
        build(main);
        run(20000);
        EXPECT_TRUE(recorder_.faults.empty());
        EXPECT_EQ(core_->reg(UC_ARM_REG_R5), 1u);
        EXPECT_EQ(core_->reg(UC_ARM_REG_R6), 0u);  // asleep at the second wfe
    }
    {
        SCOPED_TRACE("SysTick every 10000 cycles");
        recorder_ = emutest::Recorder{};
        Thumb main(kCode);
        startSysTick(main, 10000);
        main.movs(4, 0);
        const uint32_t loop = main.here();
        main.wfe();
        main.adds(4, 1);
        main.b(loop);
        build(main);
        run(100000);
        EXPECT_TRUE(recorder_.faults.empty());
        const uint32_t passes = core_->reg(UC_ARM_REG_R4);
        EXPECT_GE(passes, 9u);
        EXPECT_LE(passes, 2 * 10u + 1);
    }
}

// With SCR.SLEEPONEXIT set the thread loop runs only until the first interrupt; the
// handlers go on running.
TEST_P(CoreOnChip, SleepOnExit_KeepsTheCoreAsleepInThreadMode) {
    for (bool sleepOnExit : {false, true}) {
        SCOPED_TRACE(sleepOnExit ? "SLEEPONEXIT" : "without");
        recorder_ = emutest::Recorder{};
        Thumb main(kCode);
        store(main, kScr, sleepOnExit ? 2u : 0u);
        startSysTick(main, 1000);
        main.movs(4, 0);
        const uint32_t loop = main.here();
        main.adds(4, 1);
        main.b(loop);
        build(main);
        run(100000);
        EXPECT_TRUE(recorder_.faults.empty());
        EXPECT_GE(word(kCounter), 98u);
        if (sleepOnExit) {
            EXPECT_LT(core_->reg(UC_ARM_REG_R4), 1000u / 4);
        } else {
            EXPECT_GT(core_->reg(UC_ARM_REG_R4), 10000u);
        }
    }
}

// ICSR.VECTACTIVE and VECTPENDING from thread mode with PRIMASK holding SysTick and
// PendSV back, from SysTick's handler with PendSV below it, and from PendSV's.
TEST_P(CoreOnChip, Icsr_ReportsTheActiveAndTheHighestPendingException) {
    constexpr uint32_t kSeen = 0x20000100u;
    Thumb& sysTick = handler(15);
    recordIcsr(sysTick, kSeen + 12);
    sysTick.bxLr();
    Thumb& pendSv = handler(14);
    recordIcsr(pendSv, kSeen + 16);
    pendSv.bxLr();
    Thumb main(kCode);
    main.cpsid();
    recordIcsr(main, kSeen);
    store(main, kIcsr, kPendStSet);
    recordIcsr(main, kSeen + 4);
    store(main, kShpr3, 3u << 22);  // PendSV lowest, SysTick highest
    store(main, kIcsr, kPendSvSet);
    recordIcsr(main, kSeen + 8);
    main.cpsie();
    recordIcsr(main, kSeen + 20);
    main.spin();
    build(main);
    run(5000);
    EXPECT_TRUE(recorder_.faults.empty());
    auto active = [&](int at) { return word(kSeen + 4 * at) & 0x1FFu; };
    auto pending = [&](int at) { return (word(kSeen + 4 * at) >> 12) & 0x1FFu; };
    EXPECT_EQ(active(0), 0u);
    EXPECT_EQ(pending(0), 0u);
    EXPECT_EQ(active(1), 0u);
    EXPECT_EQ(pending(1), 15u);
    EXPECT_EQ(pending(2), 15u);  // SysTick above PendSV
    EXPECT_EQ(active(3), 15u);
    EXPECT_EQ(pending(3), 14u);
    EXPECT_EQ(active(4), 14u);
    EXPECT_EQ(pending(4), 0u);
    EXPECT_EQ(active(5), 0u);
    EXPECT_EQ(pending(5), 0u);
}

}  // namespace
