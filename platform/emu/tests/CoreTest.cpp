// The emulated core on hand-assembled images: faults into the HardFault handler and
// lockup, exception entry and return around thread code, PRIMASK, wfi, and the cycle
// model as the machine's clock sees it.
#include "emu/Core.h"

#include <gtest/gtest.h>
#include <unicorn/unicorn.h>

#include <cstring>
#include <optional>
#include <vector>

#include "CoreFixture.h"
#include "TestImage.h"
#include "emu/ChipMap.h"
#include "sim/Machine.h"

namespace {

using emutest::CoreOnChip;
using emutest::CoreOnImage;
using emutest::kCode;
using emutest::kCounter;
using emutest::kFlash;
using emutest::kHardFaultAt;
using emutest::Recorder;
using emutest::Thumb;

TEST_F(CoreOnImage, AccessesTheChipRefuses_EnterTheHardFaultHandlerWithTheirCause) {
    struct Case {
        const char* what;
        uint32_t address;
        bool store;
        std::optional<emu::FaultCause> cause;  // nullopt: no fault
    };
    const Case cases[] = {
        {"unaligned word load", 0x20000001u, false, emu::FaultCause::UnalignedAccess},
        {"unaligned word store", 0x20000002u, true, emu::FaultCause::UnalignedAccess},
        {"unmapped", 0x30000000u, false, emu::FaultCause::UnmappedRead},
        {"past the flash", 0x08010000u, false, emu::FaultCause::UnmappedRead},
        {"past the SRAM", 0x20002000u, true, emu::FaultCause::UnmappedWrite},
        {"peripheral hole", 0x40000800u, false, emu::FaultCause::UnmappedRead},
        {"private bus outside the system control space", 0xE0001000u, false,
         emu::FaultCause::UnmappedRead},
        {"store to flash", 0x08000100u, true, emu::FaultCause::WriteToReadOnly},
        {"register block", 0x40015800u, false, std::nullopt},
        {"calibration word", 0x1FFFF7B8u, false, std::nullopt},
        {"flash alias", 0x00000000u, false, std::nullopt},
        {"flash alias's middle", 0x00008000u, false, std::nullopt},
        {"flash alias's last word", 0x0000FFFCu, false, std::nullopt},
        {"past the flash alias", 0x00010000u, false, emu::FaultCause::UnmappedRead},
        {"store to the flash alias", 0x00008000u, true, emu::FaultCause::WriteToReadOnly},
        {"system memory", 0x1FFFEC00u, false, std::nullopt},
        {"system memory's middle", 0x1FFFF000u, false, std::nullopt},
        {"option bytes", 0x1FFFF800u, false, std::nullopt},
        {"option bytes' middle", 0x1FFFFA00u, false, std::nullopt},
        {"option bytes' last word", 0x1FFFFBFCu, false, std::nullopt},
        {"past the option bytes", 0x1FFFFC00u, false, emu::FaultCause::UnmappedRead},
        {"store to system memory", 0x1FFFEFFCu, true, emu::FaultCause::WriteToReadOnly},
        {"store to the option bytes", 0x1FFFFA00u, true, emu::FaultCause::WriteToReadOnly},
        {"SRAM", 0x20001FFCu, true, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        recorder_ = Recorder{};
        Thumb main(kCode);
        main.ldrConst(0, c.address);
        if (c.store) {
            main.str(1, 0);
        } else {
            main.ldr(1, 0);
        }
        const uint32_t after = main.here();
        main.spin();
        build(main);
        run(10000);
        if (!c.cause) {
            EXPECT_TRUE(recorder_.faults.empty());
            EXPECT_EQ(core_->reg(UC_ARM_REG_PC), after);
            continue;
        }
        ASSERT_EQ(recorder_.faults.size(), 1u);
        EXPECT_EQ(recorder_.faults[0].cause, *c.cause);
        EXPECT_FALSE(recorder_.faults[0].lockup);
        EXPECT_EQ(core_->reg(UC_ARM_REG_IPSR), static_cast<uint32_t>(emu::kHardFault));
        EXPECT_EQ(core_->reg(UC_ARM_REG_PC), kHardFaultAt);
    }
}

// Memory the engine maps in pieces reads as a whole, as a debugger reads it: the
// option bytes with the factory values first and then erased bytes, the flash's
// alias at 0 as the flash.
TEST_F(CoreOnImage, MemoryMappedInPieces_ReadsAsAWhole) {
    Thumb main(kCode);
    main.spin();
    build(main);
    std::vector<uint8_t> page(0x400);
    ASSERT_TRUE(core_->readMemory(0x1FFFF800u, page.data(), page.size()));
    EXPECT_EQ(page[0], 0xAAu);
    EXPECT_EQ(page[1], 0x55u);
    for (size_t i = 16; i < page.size(); ++i) {
        ASSERT_EQ(page[i], 0xFFu) << i;
    }
    std::vector<uint8_t> flash(0x10000);
    std::vector<uint8_t> alias(flash.size());
    ASSERT_TRUE(core_->readMemory(kFlash, flash.data(), flash.size()));
    ASSERT_TRUE(core_->readMemory(0, alias.data(), alias.size()));
    EXPECT_EQ(alias, flash);
}

// The engine maps register blocks that touch as one window; each block must still
// answer at both its ends, and a word beside it that no block holds must fault.
TEST_P(CoreOnChip, RegisterBlocks_AnswerAtTheirEndsAndTheWordsBesideThemFaultUnlessMapped) {
    const std::vector<emu::AddressRange>& blocks = emu::chipMap(GetParam()).registerBlocks;
    auto mapped = [&](uint32_t address) {
        for (const emu::AddressRange& block : blocks) {
            if (address - block.base < block.size) {
                return true;
            }
        }
        return false;
    };
    auto load = [&](uint32_t address) {
        recorder_ = Recorder{};
        Thumb main(kCode);
        main.ldrConst(0, address);
        main.ldr(1, 0);
        const uint32_t after = main.here();
        main.spin();
        build(main);
        run(1000);
        return recorder_.faults.empty() && core_->reg(UC_ARM_REG_PC) == after;
    };
    for (const emu::AddressRange& block : blocks) {
        SCOPED_TRACE(testing::Message() << std::hex << "block at 0x" << block.base);
        EXPECT_TRUE(load(block.base));
        EXPECT_TRUE(load(block.base + block.size - 4));
        for (const uint32_t beside : {block.base - 4, block.base + block.size}) {
            const bool answers = load(beside);
            EXPECT_EQ(answers, mapped(beside)) << std::hex << "0x" << beside;
            if (!answers) {
                ASSERT_EQ(recorder_.faults.size(), 1u);
                EXPECT_EQ(recorder_.faults[0].cause, emu::FaultCause::UnmappedRead);
            }
        }
    }
}

// Ports that can share one window (the F072's do): each read reaches its own port.
TEST_P(CoreOnChip, RegisterReadsInASharedWindow_ReachTheirOwnBlock) {
    Thumb main(kCode);
    main.ldrConst(0, 0x40021014u);  // RCC_AHBENR: SRAM, flash interface, ports A and B
    main.ldrConst(1, 0x00060014u);
    main.str(1, 0);
    main.ldrConst(0, 0x48000000u);  // GPIOA_MODER: the debug pins in alternate mode
    main.ldr(2, 0);
    main.ldrConst(0, 0x48000400u);  // GPIOB_MODER
    main.ldr(3, 0);
    main.spin();
    build(main);
    run(1000);
    EXPECT_TRUE(recorder_.faults.empty());
    EXPECT_EQ(core_->reg(UC_ARM_REG_R2), 0x28000000u);
    EXPECT_EQ(core_->reg(UC_ARM_REG_R3), 0u);
}

TEST_F(CoreOnImage, InstructionsTheM0Lacks_AreUndefinedAndFault) {
    Thumb main(kCode);
    main.emit(0xF04F);  // mov.w r0, #0: Thumb-2, not ARMv6-M
    main.emit(0x0000);
    main.spin();
    build(main);
    run(1000);
    ASSERT_EQ(recorder_.faults.size(), 1u);
    EXPECT_EQ(recorder_.faults[0].cause, emu::FaultCause::UndefinedInstruction);
    EXPECT_EQ(recorder_.faults[0].pc, kCode);
    EXPECT_EQ(core_->reg(UC_ARM_REG_PC), kHardFaultAt);
}

TEST_F(CoreOnImage, FaultInTheHardFaultHandler_LocksTheCoreUpWhileTimeGoesOn) {
    Thumb main(kCode);
    main.ldrConst(0, 0x20000001u);
    main.ldr(1, 0);
    main.spin();
    Thumb handler(kHardFaultAt);
    handler.ldr(1, 0);  // the same unaligned load
    handler.spin();
    build(main, handler);
    run(1000);
    ASSERT_EQ(recorder_.faults.size(), 2u);
    EXPECT_FALSE(recorder_.faults[0].lockup);
    EXPECT_TRUE(recorder_.faults[1].lockup);
    EXPECT_TRUE(core_->lockedUp());
    const uint64_t before = machine_.cycle();
    run(50000);
    EXPECT_GE(machine_.cycle(), before + 50000);
}

// SysTick every 1000 cycles pre-empts a thread loop that counts in r4; the handler
// counts in RAM. The thread's registers and its stack pointer (not 8-byte aligned,
// so the frame is realigned) come back unchanged.
TEST_F(CoreOnImage, SysTick_PreemptsThreadModeAndReturnsToItWithRegistersAndStack) {
    Thumb main(kCode);
    startSysTick(main, 1000);
    main.movs(4, 0);
    const uint32_t loop = main.here();
    main.adds(4, 1);
    main.b(loop);
    build(main, std::nullopt, 0x20001FFCu);
    run(100000);
    const uint32_t counted = word(kCounter);
    EXPECT_GE(counted, 98u);
    EXPECT_LE(counted, 100u);
    EXPECT_EQ(recorder_.entries.size(), counted);
    EXPECT_GE(recorder_.returns + 1, recorder_.entries.size());
    EXPECT_GT(core_->reg(UC_ARM_REG_R4), 1000u);
    EXPECT_TRUE(recorder_.faults.empty());
    // Once back in thread mode, the stack is where it was.
    while (core_->reg(UC_ARM_REG_IPSR) != 0) {
        run(10);
    }
    EXPECT_EQ(core_->reg(UC_ARM_REG_SP), 0x20001FFCu);
}

// With PRIMASK set the pending SysTick waits; cpsie takes it at once.
TEST_F(CoreOnImage, Primask_HoldsAPendingInterruptUntilCpsie) {
    Thumb main(kCode);
    main.cpsid();
    startSysTick(main, 1000);
    main.ldrConst(2, 5000);
    const uint32_t loop = main.here();
    main.subs(2, 1);
    main.bne(loop);  // 5000 passes of 4 cycles, far past the first tick
    main.ldrConst(0, kCounter);
    main.ldr(5, 0);  // r5: the count before cpsie
    main.cpsie();
    const uint32_t spin = main.here();
    main.b(spin);
    build(main);
    run(60000);
    EXPECT_EQ(core_->reg(UC_ARM_REG_R5), 0u);
    ASSERT_FALSE(recorder_.entries.empty());
    EXPECT_GE(recorder_.entries[0].second, 20000u);
    EXPECT_LE(recorder_.entries[0].second, 20100u);
    EXPECT_GE(word(kCounter), 30u);
}

// wfi sleeps until the next interrupt and goes on after it.
TEST_F(CoreOnImage, Wfi_SleepsUntilTheInterruptAndContinuesAfterIt) {
    Thumb main(kCode);
    startSysTick(main, 10000);
    main.movs(4, 0);
    const uint32_t loop = main.here();
    main.wfi();
    main.adds(4, 1);
    main.b(loop);
    build(main);
    run(100000);
    // One pass per tick: the loop does not run between the ticks.
    const uint32_t passes = core_->reg(UC_ARM_REG_R4);
    EXPECT_GE(passes, 9u);
    EXPECT_LE(passes, 10u);
    EXPECT_EQ(word(kCounter), recorder_.entries.size());
}

// A thread loop counts its passes in RAM and pends SysTick with a store each pass;
// the exception is taken at the block a chained `b` or an `isb` leads to. Its return
// address must be that block's start: a block that ran once must not run again. The
// flash holds the bits of a wfi that never runs beside the code (the engine changed
// its stops once such bits were seen).
TEST_P(CoreOnChip, ExceptionAfterAChainedBranch_ReturnsToTheFirstInstructionNotRun) {
    for (bool isb : {false, true}) {
        SCOPED_TRACE(isb ? "isb" : "b");
        recorder_ = Recorder{};
        constexpr uint32_t kPasses = 0x20000100u;
        Thumb main(kCode);
        main.ldrConst(0, 0xE000ED04u);  // ICSR
        main.ldrConst(1, 1u << 26);     // PENDSTSET
        main.ldrConst(2, kPasses);
        const uint32_t loop = main.here();
        main.ldr(3, 2);
        main.adds(3, 1);
        main.str(3, 2);
        main.str(1, 0);
        if (isb) {
            main.isb();
        } else {
            main.b(main.here() + 2);
        }
        main.adds(4, 1);
        main.b(loop);
        main.wfi();  // never runs
        build(main);
        run(200000);
        EXPECT_TRUE(recorder_.faults.empty());
        const uint32_t passes = word(kPasses);
        EXPECT_GT(passes, 1000u);
        EXPECT_GE(word(kCounter) + 1, passes);
        EXPECT_LE(word(kCounter), passes);
        const uint32_t r4 = core_->reg(UC_ARM_REG_R4);
        EXPECT_GE(r4 + 1, passes);
        EXPECT_LE(r4, passes);
    }
}

// An interrupt pended within a straight run of code is taken where the run's block
// ends: at its branch, or where a 1 KiB page of code ends, and not at the smaller pages
// the engine translates code in.
TEST_F(CoreOnImage, InterruptPendedInAStraightRun_IsTakenWhereTheBlockOfAKibPageEnds) {
    constexpr uint32_t kR4AtEntry = 0x20000100u;
    const struct {
        const char* name;
        uint32_t runTo;    // the straight run of `adds r4, #1` ends here, in a `b .`
        uint32_t takenAt;  // where the interrupt comes
    } cases[] = {
        {"across 256-byte pages only", kFlash + 0x2C0, kFlash + 0x2C0},
        {"across a 1 KiB page", kFlash + 0x4C0, kFlash + 0x400},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        recorder_ = Recorder{};
        handlers_.clear();
        Thumb main(kCode);
        main.ldrConst(0, 0xE000ED04u);  // ICSR
        main.ldrConst(1, 1u << 28);     // PENDSVSET
        main.movs(4, 0);
        main.str(1, 0);
        const uint32_t first = main.here();
        while (main.here() < c.runTo) {
            main.adds(4, 1);
        }
        main.spin();
        Thumb& pendSv = handler(14);
        pendSv.ldrConst(0, kR4AtEntry);
        pendSv.str(4, 0);
        pendSv.bxLr();
        build(main);
        run(20000);
        EXPECT_TRUE(recorder_.faults.empty());
        ASSERT_EQ(recorder_.entries.size(), 1u);
        EXPECT_EQ(word(kR4AtEntry), (c.takenAt - first) / 2);
        EXPECT_EQ(core_->reg(UC_ARM_REG_R4), (c.runTo - first) / 2);
    }
}

// The clock as the machine sees it after a counted loop that ends in a fault (the
// fault report carries the cycle): movs and the literal load 3, 250 subs 1 each,
// 249 taken bne 3 each and the last one 1, the faulting load's block 2 + its `b .` 3.
TEST_F(CoreOnImage, CycleModel_ChargesTheDocumentedCostsPerInstructionClass) {
    struct Case {
        const char* what;
        bool multiply;
        unsigned flashLatency;
        bool singleCycleMultiplier;
        uint64_t cycles;
    };
    const Case cases[] = {
        {"zero wait states", false, 0, true, 1006},
        // One wait state: the literal load, every taken branch's refill, and the
        // final `b .` (charged with its block).
        {"one wait state", false, 1, true, 1006 + 1 + 249 + 1},
        {"single-cycle multiplier", true, 0, true, 1006 + 250},
        {"small multiplier", true, 0, false, 1006 + 250 * 32},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        recorder_ = Recorder{};
        config_.singleCycleMultiplier = c.singleCycleMultiplier;
        Thumb main(kCode);
        main.ldrConst(0, 0x20000001u);
        main.movs(2, 250);
        const uint32_t loop = main.here();
        if (c.multiply) {
            main.muls(3, 3);
        }
        main.subs(2, 1);
        main.bne(loop);
        main.ldr(1, 0);  // unaligned: the fault reports the cycle
        main.spin();
        build(main);
        machine_.busWrite(0x40022000u, 4, c.flashLatency);  // FLASH_ACR latency
        const uint64_t start = machine_.cycle();
        run(100000);
        ASSERT_EQ(recorder_.faults.size(), 1u);
        EXPECT_EQ(recorder_.faults[0].cycle - start, c.cycles);
    }
}

constexpr uint32_t kSram = 0x20000000u;
constexpr uint32_t kSramCode = kSram + 0x400;

// A beq to the next instruction costs what a taken branch costs when Z is set (movs
// #0), one cycle when it is clear. The block before the fault: the literal load 2,
// movs 1, beq 1; the faulting block: ldr 2, `b .` 3; one wait state adds the literal's,
// the `b .`'s refill and a taken beq's refill.
TEST_P(CoreOnChip, ConditionalBranchToTheNextInstruction_CostsTheTakenCyclesWhenTaken) {
    struct Case {
        bool taken;
        unsigned latency;
        uint64_t cycles;
    };
    const Case cases[] = {{false, 0, 9}, {true, 0, 9 + 2}, {false, 1, 9 + 2}, {true, 1, 9 + 2 + 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << (c.taken ? "taken" : "not taken") << ", " << c.latency << " wait states");
        recorder_ = Recorder{};
        Thumb main(kCode);
        main.ldrConst(1, 0x20000001u);
        main.movs(0, c.taken ? 0 : 1);
        main.beq(main.here() + 2);
        main.ldr(2, 1);  // unaligned: the fault reports the cycle
        main.spin();
        build(main);
        machine_.busWrite(0x40022000u, 4, c.latency);  // FLASH_ACR latency
        const uint64_t start = machine_.cycle();
        run(1000);
        ASSERT_EQ(recorder_.faults.size(), 1u);
        EXPECT_EQ(recorder_.faults[0].cycle - start, c.cycles);
    }
}

// Two reads of a free-running counter four nops apart, in one translated block: the
// second sees the cycles of the load and the nops between them (2 + 4), on the first
// pass through the block as on the last of three.
TEST_P(CoreOnChip, PeripheralReadsWithinABlock_SeeTheCyclesRunBeforeThem) {
    constexpr uint32_t kReadings = 0x20000100u;  // two per pass
    struct Case {
        const char* what;
        uint32_t counter;
        bool countsDown;
    };
    const Case cases[] = {
        {"SysTick", 0xE000E018u, true},
        {"TIM17", 0x40014824u, false},
    };
    // The loop runs from flash, or from SRAM, whose code is decoded from what is
    // there at the time.
    constexpr uint32_t kSramLoop = 0x20000400u;
    for (const Case& c : cases) {
        for (const bool fromSram : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.what << (fromSram ? " from SRAM" : " from flash"));
            recorder_ = Recorder{};
            Thumb main(kCode);
            // SysTick from HCLK with the largest reload, interrupt off; TIM17 clocked and
            // counting (its clock is HCLK's at reset).
            main.ldrConst(0, 0xE000E014u);
            main.ldrConst(1, 0xFFFFFFu);
            main.str(1, 0);
            main.ldrConst(0, 0xE000E010u);
            main.movs(1, 5);
            main.str(1, 0);
            main.ldrConst(0, 0x40021018u);  // RCC_APB2ENR: TIM17EN
            main.ldrConst(1, 1u << 18);
            main.str(1, 0);
            main.ldrConst(0, 0x40014800u);  // TIM17_CR1: CEN
            main.movs(1, 1);
            main.str(1, 0);
            main.ldrConst(0, c.counter);
            main.ldrConst(6, kReadings);
            main.movs(5, 3);
            Thumb sramLoop(kSramLoop);
            if (fromSram) {
                main.ldrConst(7, kSramLoop | 1u);
                main.bx(7);
            }
            Thumb& code = fromSram ? sramLoop : main;
            const uint32_t loop = code.here();
            code.ldr(1, 0);
            code.nop();
            code.nop();
            code.nop();
            code.nop();
            code.ldr(2, 0);
            code.emit(0xC606);  // stm r6!, {r1, r2}
            code.subs(5, 1);
            code.bne(loop);
            code.spin();
            build(main);
            if (fromSram) {
                const std::vector<uint8_t> bytes = sramLoop.bytes();
                ASSERT_TRUE(core_->writeMemory(kSramLoop, bytes.data(), bytes.size()));
            }
            run(2000);
            EXPECT_TRUE(recorder_.faults.empty());
            for (uint32_t pass = 0; pass < 3; ++pass) {
                SCOPED_TRACE(pass);
                const uint32_t first = word(kReadings + 8 * pass);
                const uint32_t second = word(kReadings + 8 * pass + 4);
                EXPECT_EQ(c.countsDown ? first - second : second - first, 6u);
            }
        }
    }
}

// SysTick's handler pends PendSV at the same priority: on its return PendSV starts
// at once on the same frame (the stack pointer both handlers see is the same), and
// the thread resumes once after both.
TEST_P(CoreOnChip, BackToBackExceptions_TailChain) {
    constexpr uint32_t kSeen = 0x20000100u;
    Thumb& sysTick = handler(15);
    sysTick.ldrConst(0, 0xE000ED04u);  // ICSR: PENDSVSET
    sysTick.ldrConst(1, 1u << 28);
    sysTick.str(1, 0);
    sysTick.emit(0x4668);  // mov r0, sp
    sysTick.ldrConst(1, kSeen);
    sysTick.str(0, 1);
    sysTick.bxLr();
    Thumb& pendSv = handler(14);
    pendSv.emit(0x4668);  // mov r0, sp
    pendSv.ldrConst(1, kSeen + 4);
    pendSv.str(0, 1);
    pendSv.bxLr();
    Thumb main(kCode);
    main.ldrConst(0, 0xE000ED04u);  // ICSR: PENDSTSET
    main.ldrConst(1, 1u << 26);
    main.str(1, 0);
    main.isb();
    main.movs(5, 0x55);
    main.spin();
    build(main);
    run(2000);
    EXPECT_TRUE(recorder_.faults.empty());
    ASSERT_EQ(recorder_.entries.size(), 2u);
    EXPECT_EQ(recorder_.entries[0].first, 15);
    EXPECT_EQ(recorder_.entries[1].first, 14);
    EXPECT_EQ(word(kSeen), word(kSeen + 4));
    EXPECT_EQ(recorder_.returns, 2u);
    EXPECT_EQ(core_->reg(UC_ARM_REG_R5), 0x55u);
    EXPECT_EQ(core_->reg(UC_ARM_REG_SP), 0x20002000u);
    // Zero wait states. SysTick: entry 16, its handler 2 + 2 + 2 + 1 + 2 + 2 + 3; PendSV
    // begins there, without unstacking (16 more). PendSV: tail-chain 6, its handler
    // 1 + 2 + 2 + 3, the return 16.
    const uint64_t sysTickEntry = recorder_.entries[0].second;
    EXPECT_EQ(recorder_.entries[1].second - sysTickEntry, 16u + 14u);
    EXPECT_EQ(recorder_.returnCycles[0], recorder_.entries[1].second);
    EXPECT_EQ(recorder_.returnCycles[1] - recorder_.entries[1].second,
              emu::kTailChainCycles + 8u + 16u);
}

// A sequence with every kind of access that may wait for flash: a literal load, a
// constant-table load through a register, taken and untaken conditional branches, a
// BL and the BX that returns, ending in an unaligned load whose fault report carries
// the cycle. The table lies beside the code, so it is in SRAM when the code is.
// Zero wait states: ldr 2, ldrh 2, movs 1, 3 x subs 1, 2 taken bne 3 and one not 1,
// bl 4, bx 3; then the last block: ldr 2, ldr 2, `b .` 3 = 29.
Thumb waitStateSequence(uint32_t at) {
    Thumb seq(at);
    seq.ldrConst(0, at + 0x80);  // the table
    seq.ldrh(1, 0, 2);
    seq.movs(2, 3);
    const uint32_t loop = seq.here();
    seq.subs(2, 1);
    seq.bne(loop);
    const uint32_t call = seq.here();
    seq.bl(call + 4 + 2 * 4);  // to the bx below, past the tail
    seq.ldrConst(0, 0x20000001u);
    seq.ldr(3, 0);  // unaligned: the fault reports the cycle
    seq.spin();
    seq.nop();
    seq.bxLr();
    return seq;
}

TEST(WaitStates, ChargedOnlyForFetchesAndReadsFromFlash) {
    struct Case {
        const char* what;
        uint32_t codeAt;  // where the sequence runs
        unsigned latency;
        uint64_t cycles;  // from reset to the fault at its end
    };
    // One wait state in flash: the two literal loads, the table load, the two taken
    // bne's refills, bl's and bx's refills and the `b .`'s: 8 more. From SRAM a jump
    // from flash comes first: ldr 2 (+ its literal's wait), bx 3.
    const Case cases[] = {
        {"flash, zero wait states", emutest::kCode, 0, 29},
        {"flash, one wait state", emutest::kCode, 1, 29 + 8},
        {"SRAM, zero wait states", kSramCode, 0, 5 + 29},
        {"SRAM, one wait state", kSramCode, 1, 5 + 1 + 29},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> code = waitStateSequence(c.codeAt).bytes();
        ASSERT_LE(code.size(), 0x80u);
        code.resize(0x84, 0);
        code[0x82] = 0x34;  // the table's second halfword
        code[0x83] = 0x12;

        emutest::Flash flash;
        flash.word(kFlash, 0x20002000u);
        for (int exception = 1; exception < 48; ++exception) {
            flash.vector(exception, emutest::kCode + 0x200);
        }
        const bool fromSram = c.codeAt >= kSram;
        if (fromSram) {
            Thumb jump(emutest::kCode);
            jump.ldrConst(4, c.codeAt | 1u);
            jump.bx(4);
            flash.place(jump, emutest::kCode);
        } else {
            std::memcpy(flash.bytes.data() + (c.codeAt - kFlash), code.data(), code.size());
        }
        flash.vector(1, emutest::kCode);
        Thumb spin(emutest::kCode + 0x200);
        spin.spin();
        flash.place(spin, emutest::kCode + 0x200);
        const emu::ElfImage image = emutest::image(flash);

        sim::Machine machine(sim::Chip::F051);
        emu::Core core(machine, image, emu::CoreConfig{});
        std::string error;
        ASSERT_TRUE(core.start(error)) << error;
        if (fromSram) {
            ASSERT_TRUE(core.writeMemory(c.codeAt, code.data(), code.size()));
        }
        Recorder recorder;
        core.setObserver(&recorder);
        machine.busWrite(0x40022000u, 4, c.latency);  // FLASH_ACR latency
        const uint64_t start = machine.cycle();
        core.run(start + 10000);
        ASSERT_EQ(recorder.faults.size(), 1u);
        EXPECT_EQ(recorder.faults[0].cause, emu::FaultCause::UnalignedAccess);
        EXPECT_EQ(core.reg(UC_ARM_REG_R1), 0x1234u);
        EXPECT_EQ(recorder.faults[0].cycle - start, c.cycles);
    }
}

}  // namespace
