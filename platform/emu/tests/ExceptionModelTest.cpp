// The exception model as an image sees it: svc and its escalation, what a fault
// stacks and reports, the reset and handler vectors, and the EXC_RETURN values the
// core accepts. Expected values follow the ARMv6-M architecture manual.
#include <gtest/gtest.h>
#include <unicorn/unicorn.h>

#include <cstdint>
#include <optional>

#include "CoreFixture.h"
#include "TestImage.h"
#include "emu/Core.h"

namespace {

using emu::FaultCause;
using emutest::CoreOnChip;
using emutest::kCode;
using emutest::kHardFaultAt;
using emutest::kStackedPc;
using emutest::kStackedXpsr;
using emutest::Recorder;
using emutest::Thumb;

// The T bit of the xPSR. A stacked frame with it clear shows that the core tried to run at an
// address whose bit 0 was clear.
constexpr uint32_t kXpsrThumb = 1u << 24;
// SVCall's priority sits in bits 31:30 of SHPR2 and PendSV's in bits 23:22 of SHPR3, which is why
// the cases below shift one by 30 and the other by 22.
constexpr uint32_t kShpr2 = 0xE000ED1Cu;
constexpr uint32_t kShpr3 = 0xE000ED20u;
constexpr uint32_t kIcsr = 0xE000ED04u;
constexpr uint32_t kPendSvSet = 1u << 28;
constexpr uint32_t kMarks = 0x20000100u;  // what the handlers and main record

// svc from thread mode, and from a PendSV handler with SVCall above or at PendSV's
// priority. The SVCall handler adds 1 at kMarks; main and PendSV add 0x10 after their
// svc, so a handler that returns to the instruction after the svc leaves 0x11.
TEST_P(CoreOnChip, Svc_RunsTheSvCallHandlerWhereItsPriorityAllowsAndEscalatesOtherwise) {
    // An empty fault means that the SVCall handler must run and return; otherwise the svc must end
    // in HardFault with that cause.
    struct Case {
        const char* what;
        bool fromPendSv;
        uint32_t shpr2, shpr3;  // SVCall's priority, PendSV's
        bool primask;
        std::optional<FaultCause> fault;
    };
    // A lower number is more urgent, and only a strictly more urgent exception preempts. With 2u
    // << 30 and 2u << 22 both priorities are 2, so the svc in PendSV cannot be taken and
    // escalates; with 0 against 3 it preempts PendSV and runs.
    const Case cases[] = {
        {"thread mode", false, 0, 0, false, std::nullopt},
        {"thread mode, lowest SVCall priority", false, 3u << 30, 0, false, std::nullopt},
        {"PendSV below SVCall", true, 0, 3u << 22, false, std::nullopt},
        {"PendSV at SVCall's priority", true, 2u << 30, 2u << 22, false, FaultCause::SvcEscalated},
        {"PendSV above SVCall", true, 3u << 30, 1u << 22, false, FaultCause::SvcEscalated},
        {"PRIMASK set", false, 0, 0, true, FaultCause::SvcEscalated},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // All cases share one fixture, so the faults and handlers of the case before must go
        // first, or the fault count would include old entries.
        recorder_ = Recorder{};
        handlers_.clear();
        // Exception entry does not stack r6 and r7, so the SVCall handler's changes to them
        // outlive its return. That does no harm because every use loads both again.
        auto addToMarks = [](Thumb& code, uint8_t value) {
            code.ldrConst(6, kMarks);
            code.ldr(7, 6);
            code.adds(7, value);
            code.str(7, 6);
        };
        Thumb& svcHandler = handler(11);
        addToMarks(svcHandler, 1);
        svcHandler.bxLr();
        Thumb main(kCode);
        // Both priorities are in place before the svc runs or PendSV is pended, since they decide
        // at that moment whether the svc can be taken.
        main.ldrConst(0, kShpr2);
        main.ldrConst(1, c.shpr2);
        main.str(1, 0);
        main.ldrConst(0, kShpr3);
        main.ldrConst(1, c.shpr3);
        main.str(1, 0);
        if (c.primask) {
            // PRIMASK raises the running priority to 0, so even an SVCall of priority 0 is no
            // longer more urgent and the svc escalates.
            main.cpsid();
        }
        // Address of the svc itself, taken just before it is emitted, in whichever routine holds
        // it.
        uint32_t svcAt = 0;
        if (c.fromPendSv) {
            Thumb& pendSv = handler(14);
            svcAt = pendSv.here();
            pendSv.svc(7);
            addToMarks(pendSv, 0x10);
            pendSv.bxLr();
            main.ldrConst(0, kIcsr);
            main.ldrConst(1, kPendSvSet);
            main.str(1, 0);
        } else {
            svcAt = main.here();
            main.svc(7);
            addToMarks(main, 0x10);
        }
        main.spin();
        build(main, emutest::recordingHardFault());
        run(10000);
        if (!c.fault) {
            EXPECT_TRUE(recorder_.faults.empty());
            EXPECT_EQ(word(kMarks), 0x11u);
            continue;
        }
        ASSERT_EQ(recorder_.faults.size(), 1u);
        EXPECT_EQ(recorder_.faults[0].cause, *c.fault);
        // The report names the svc, while the stacked PC checked below is 2 higher, the size of
        // the svc instruction.
        EXPECT_EQ(recorder_.faults[0].pc, svcAt);
        EXPECT_STREQ(emu::faultCauseText(recorder_.faults[0].cause),
                     "svc escalated (PRIMASK set or SVCall's priority too low)");
        EXPECT_EQ(core_->reg(UC_ARM_REG_PC), kHardFaultAt + 12);  // at its `b .`
        // The svc has run: the HardFault returns past it.
        EXPECT_EQ(word(kStackedPc), svcAt + 2);
        // Neither addition has happened: the SVCall handler was never entered, and the HardFault
        // handler stays in its own loop instead of returning to the code after the svc.
        EXPECT_EQ(word(kMarks), 0u);
    }
}

// What a fault stacks (the HardFault handler reads the frame) and how it is reported.
TEST_P(CoreOnChip, Faults_StackTheStateTheChipStacksAndNameTheirCause) {
    enum class Kind {
        Bkpt,
        Udf,
        BxEven,
        PopPcEven,
        ThreadExcReturn,
        ThreadExcReturnEven,
        Unaligned
    };
    // One way to fault, with the cause and text it must be reported under and the state of the T
    // bit in the frame.
    struct Case {
        const char* what;
        Kind kind;
        FaultCause cause;
        const char* text;
        bool thumb;  // the stacked xPSR's T bit
    };
    const Case cases[] = {
        {"bkpt", Kind::Bkpt, FaultCause::Breakpoint, "bkpt with no debugger attached", true},
        {"udf", Kind::Udf, FaultCause::UndefinedInstruction, "undefined instruction", true},
        {"bx to an even address", Kind::BxEven, FaultCause::InvalidState,
         "invalid state (Thumb bit clear: a branch, return or vector to an even address)", false},
        {"pop {pc} of an even address", Kind::PopPcEven, FaultCause::InvalidState,
         "invalid state (Thumb bit clear: a branch, return or vector to an even address)", false},
        {"bx 0xFFFFFFF9 in thread mode", Kind::ThreadExcReturn, FaultCause::BadExceptionReturn,
         "exception return in thread mode or with an invalid EXC_RETURN value", true},
        {"bx 0xFFFFFFF8 in thread mode", Kind::ThreadExcReturnEven, FaultCause::BadExceptionReturn,
         "exception return in thread mode or with an invalid EXC_RETURN value", false},
        {"unaligned load", Kind::Unaligned, FaultCause::UnalignedAccess,
         "unaligned or refused access", true},
    };
    // Even on purpose. The branch to it completes and the fault belongs to the target, so this
    // address, not that of the bx or pop, is what gets reported and stacked.
    constexpr uint32_t kEvenTarget = kCode + 0x80;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        recorder_ = Recorder{};
        Thumb main(kCode);
        // A marker in r5, which exception entry does not stack; finding it unchanged at the end
        // shows that taking the fault left the register alone.
        main.movs(5, 0x55);
        uint32_t faultAt = 0;
        uint32_t stacked = 0;
        switch (c.kind) {
            case Kind::Bkpt:
                // Unlike an svc, a bkpt or udf that faults has not completed, so the frame holds
                // its own address and not the next one.
                faultAt = stacked = main.here();
                main.bkpt(1);
                break;
            case Kind::Udf:
                faultAt = stacked = main.here();
                main.udf(1);
                break;
            case Kind::BxEven:
                main.ldrConst(0, kEvenTarget);
                main.bx(0);
                faultAt = stacked = kEvenTarget;
                break;
            case Kind::PopPcEven:
                main.ldrConst(0, kEvenTarget);
                // Pushes r0 and pops the word into the PC; bit 8 of a pop's register list stands
                // for the PC.
                main.push(1u << 0);
                main.pop(1u << 8);
                faultAt = stacked = kEvenTarget;
                break;
            case Kind::ThreadExcReturn:
            case Kind::ThreadExcReturnEven:
                // Both values stack the same PC, as 0xFFFFFFF9 with bit 0 cleared is 0xFFFFFFF8.
                // Only the T bit, copied from bit 0 of the value, tells the two cases apart.
                main.ldrConst(0, c.kind == Kind::ThreadExcReturn ? 0xFFFFFFF9u : 0xFFFFFFF8u);
                main.bx(0);
                faultAt = stacked = 0xFFFFFFF8u;
                break;
            case Kind::Unaligned:
                main.ldrConst(0, 0x20000001u);
                // Taken after the constant is loaded, so that it is the address of the faulting
                // ldr and not of the code that sets up r0.
                faultAt = stacked = main.here();
                main.ldr(1, 0);
                break;
        }
        main.spin();
        build(main, emutest::recordingHardFault());
        run(10000);
        ASSERT_EQ(recorder_.faults.size(), 1u);
        EXPECT_EQ(recorder_.faults[0].cause, c.cause);
        EXPECT_STREQ(emu::faultCauseText(c.cause), c.text);
        EXPECT_EQ(recorder_.faults[0].pc, faultAt);
        EXPECT_FALSE(recorder_.faults[0].lockup);
        EXPECT_EQ(word(kStackedPc), stacked);
        EXPECT_EQ((word(kStackedXpsr) & kXpsrThumb) != 0, c.thumb);
        EXPECT_EQ(core_->reg(UC_ARM_REG_IPSR), static_cast<uint32_t>(emu::kHardFault));
        EXPECT_EQ(core_->reg(UC_ARM_REG_R5), 0x55u);
    }
}

// The initial stack pointer's low bits read as zero; a vector with bit 0 clear faults
// where its code would run, and locks the core up where no HardFault can be taken.
TEST_P(CoreOnChip, ResetAndVectors_FollowTheArchitecture) {
    {
        SCOPED_TRACE("initial SP 0x20001FFF");
        Thumb main(kCode);
        main.movs(0, 0x42);
        main.push(1u << 0);
        main.pop(1u << 1);
        main.spin();
        build(main, std::nullopt, 0x20001FFFu);
        // Checked before anything runs: the build has already loaded SP, and 0x20001FFF with its
        // two low bits cleared is 0x20001FFC. The push and pop that follow must bring it back to
        // the same value.
        EXPECT_EQ(core_->reg(UC_ARM_REG_SP), 0x20001FFCu);
        run(1000);
        EXPECT_TRUE(recorder_.faults.empty());
        EXPECT_EQ(core_->reg(UC_ARM_REG_R1), 0x42u);
        EXPECT_EQ(core_->reg(UC_ARM_REG_SP), 0x20001FFCu);
    }
    {
        SCOPED_TRACE("reset vector with bit 0 clear");
        recorder_ = Recorder{};
        // Vector 1 is reset. The address is given without the Thumb bit, so the core faults at
        // kCode before the first instruction.
        rawVectors_ = {{1, kCode}};
        Thumb main(kCode);
        main.movs(5, 0x55);  // never runs
        main.spin();
        build(main, emutest::recordingHardFault());
        run(1000);
        ASSERT_EQ(recorder_.faults.size(), 1u);
        EXPECT_EQ(recorder_.faults[0].cause, FaultCause::InvalidState);
        EXPECT_EQ(recorder_.faults[0].pc, kCode);
        EXPECT_EQ(word(kStackedPc), kCode);
        EXPECT_EQ(word(kStackedXpsr) & kXpsrThumb, 0u);
        EXPECT_EQ(core_->reg(UC_ARM_REG_R5), 0u);
        EXPECT_FALSE(core_->lockedUp());
    }
    {
        SCOPED_TRACE("handler vector with bit 0 clear");
        recorder_ = Recorder{};
        handlers_.clear();
        Thumb& pendSv = handler(14);
        pendSv.movs(5, 0x55);  // never runs
        pendSv.bxLr();
        // This replaces the whole list, so the reset vector is valid again and main runs until it
        // pends PendSV, whose vector is now the even one.
        rawVectors_ = {{14, pendSv.base()}};
        Thumb main(kCode);
        main.ldrConst(0, kIcsr);
        main.ldrConst(1, kPendSvSet);
        main.str(1, 0);
        main.spin();
        build(main, emutest::recordingHardFault());
        run(1000);
        ASSERT_EQ(recorder_.faults.size(), 1u);
        EXPECT_EQ(recorder_.faults[0].cause, FaultCause::InvalidState);
        EXPECT_EQ(recorder_.faults[0].pc, pendSv.base());
        EXPECT_EQ(word(kStackedPc), pendSv.base());
        EXPECT_EQ(core_->reg(UC_ARM_REG_R5), 0u);
        EXPECT_FALSE(core_->lockedUp());
    }
    {
        SCOPED_TRACE("reset and HardFault vectors with bit 0 clear");
        recorder_ = Recorder{};
        handlers_.clear();
        // The reset vector raises the first fault. Entering HardFault through an even vector
        // raises a second one, which no handler can take, so the core locks up.
        rawVectors_ = {{1, kCode}, {emu::kHardFault, kHardFaultAt}};
        Thumb main(kCode);
        main.spin();
        build(main, emutest::recordingHardFault());
        run(1000);
        ASSERT_EQ(recorder_.faults.size(), 2u);
        EXPECT_TRUE(recorder_.faults[1].lockup);
        EXPECT_TRUE(core_->lockedUp());
        EXPECT_EQ(word(kStackedPc), 0u);  // the handler never ran
    }
}

// A SysTick handler returns with the EXC_RETURN value of the case. Only 0xFFFFFFF9
// returns (to thread mode, the only mode below it); every other value faults with its
// cause, stacked where the handler branched to it.
TEST_P(CoreOnChip, ExceptionReturn_TakesOnlyTheValuesValidWhereItHappens) {
    struct Case {
        uint32_t excReturn;
        std::optional<FaultCause> fault;
    };
    // 0xFFFFFFF9 returns to thread mode on the main stack, 0xFFFFFFF1 to another handler and
    // 0xFFFFFFFD to thread mode on the process stack, which gets a cause of its own. The other
    // three are not EXC_RETURN values of ARMv6-M.
    const Case cases[] = {
        {0xFFFFFFF9u, std::nullopt},
        {0xFFFFFFF1u, FaultCause::BadExceptionReturn},  // no handler underneath
        {0xFFFFFFFDu, FaultCause::ProcessStackReturn},
        {0xFFFFFFE9u, FaultCause::BadExceptionReturn},
        {0xFFFFFFF5u, FaultCause::BadExceptionReturn},
        {0xFFFFFFFFu, FaultCause::BadExceptionReturn},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.excReturn);
        recorder_ = Recorder{};
        handlers_.clear();
        // Exception 14 is PendSV, so the value under test is used in handler mode, where a bx to
        // it is an exception return.
        Thumb& pendSv = handler(14);
        pendSv.ldrConst(0, c.excReturn);
        pendSv.bx(0);
        Thumb main(kCode);
        main.ldrConst(0, kIcsr);
        main.ldrConst(1, kPendSvSet);
        main.str(1, 0);
        main.isb();  // PendSV is taken before the next instruction
        // The address PendSV has to return to. Without the isb before it, the movs could run
        // before PendSV is taken, and r5 would no longer show whether the return happened.
        const uint32_t back = main.here();
        main.movs(5, 0x55);
        main.spin();
        build(main, emutest::recordingHardFault());
        run(2000);
        if (!c.fault) {
            EXPECT_TRUE(recorder_.faults.empty());
            EXPECT_EQ(core_->reg(UC_ARM_REG_R5), 0x55u);
            EXPECT_EQ(core_->reg(UC_ARM_REG_IPSR), 0u);
            // The 2-byte movs at the return address has run and the core is in the loop right
            // behind it.
            EXPECT_EQ(core_->reg(UC_ARM_REG_PC), back + 2);
            continue;
        }
        ASSERT_EQ(recorder_.faults.size(), 1u);
        EXPECT_EQ(recorder_.faults[0].cause, *c.fault);
        // The frame holds the value as a branch target with bit 0 cleared, for example 0xFFFFFFF0
        // for 0xFFFFFFF1.
        EXPECT_EQ(word(kStackedPc), c.excReturn & ~1u);
        EXPECT_EQ(core_->reg(UC_ARM_REG_R5), 0u);  // never back in thread mode
        EXPECT_EQ(core_->reg(UC_ARM_REG_IPSR), static_cast<uint32_t>(emu::kHardFault));
    }
}

// Runs each CoreOnChip test once per chip. GoogleTest goes by the suite, so this also covers
// CoreOnChip tests from other sources linked into the same program.
INSTANTIATE_TEST_SUITE_P(Chips, CoreOnChip, ::testing::Values(sim::Chip::F051, sim::Chip::F072),
                         [](const ::testing::TestParamInfo<sim::Chip>& chip) {
                             // Every chip but the F051 is named f072 here. A third chip needs a
                             // name of its own, because GoogleTest rejects duplicate parameter
                             // names.
                             return chip.param == sim::Chip::F051 ? "f051" : "f072";
                         });

}  // namespace
