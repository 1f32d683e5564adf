// The fixture of the core's tests: a chip running a hand-assembled image, with an
// observer that records the faults and the exceptions taken.
#pragma once

#include <gtest/gtest.h>
#include <unicorn/unicorn.h>

#include <deque>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "TestImage.h"
#include "emu/Core.h"
#include "sim/Machine.h"

namespace emutest {

constexpr uint32_t kHardFaultAt = kFlash + 0x800;
constexpr uint32_t kSysTickAt = kFlash + 0x900;
constexpr uint32_t kDefaultAt = kFlash + 0xA00;
constexpr uint32_t kHandlersAt = kFlash + 0xB00;  // handlers a test adds, 0x100 apart
constexpr uint32_t kCounter = 0x20000000u;        // the SysTick handler counts here
// What recordingHardFault() keeps of the frame it finds: the stacked pc and xPSR.
constexpr uint32_t kStackedPc = 0x20000010u;
constexpr uint32_t kStackedXpsr = 0x20000014u;

// A HardFault handler that stores the stacked pc and xPSR of the frame on the main
// stack at kStackedPc and kStackedXpsr, then waits.
inline Thumb recordingHardFault() {
    Thumb handler(kHardFaultAt);
    handler.emit(0x4668);  // mov r0, sp
    handler.emit(0x6981);  // ldr r1, [r0, #24]
    handler.emit(0x69C2);  // ldr r2, [r0, #28]
    handler.ldrConst(3, kStackedPc);
    handler.str(1, 3);
    handler.emit(0x605A);  // str r2, [r3, #4]
    handler.spin();
    return handler;
}

struct Recorder : emu::CoreObserver {
    std::vector<emu::Fault> faults;
    std::vector<std::pair<int, uint64_t>> entries;
    size_t returns = 0;
    std::vector<uint64_t> returnCycles;
    void exceptionEntered(int exception, uint64_t cycle) override {
        entries.push_back({exception, cycle});
    }
    void exceptionReturned(int, uint64_t cycle) override {
        ++returns;
        returnCycles.push_back(cycle);
    }
    void faulted(const emu::Fault& fault) override { faults.push_back(fault); }
};

// A chip with `main` at the reset vector, a HardFault handler (`b .` unless given), a
// SysTick handler that counts at kCounter, and `b .` at every other vector.
class CoreOnImage : public ::testing::Test {
  protected:
    explicit CoreOnImage(sim::Chip chip = sim::Chip::F051) : machine_(chip) {}

    // A handler for `exception` at kHandlersAt + 0x100 * (its place in the list).
    Thumb& handler(int exception) {
        handlers_.push_back(
            {exception, Thumb(kHandlersAt + 0x100 * static_cast<uint32_t>(handlers_.size()))});
        return handlers_.back().second;
    }
    // Set a vector as it is, bit 0 included.
    void rawVector(int exception, uint32_t value) { rawVectors_.push_back({exception, value}); }

    void build(const Thumb& main, std::optional<Thumb> hardFault = std::nullopt,
               uint32_t stackTop = 0x20002000u) {
        emutest::Flash flash;
        flash.word(kFlash, stackTop);
        for (int exception = 1; exception < 48; ++exception) {
            flash.vector(exception, kDefaultAt);
        }
        flash.vector(1, kCode);
        flash.vector(emu::kHardFault, kHardFaultAt);
        flash.vector(15, kSysTickAt);
        flash.place(main, kCode);
        if (!hardFault) {
            hardFault.emplace(kHardFaultAt);
            hardFault->spin();
        }
        flash.place(*hardFault, kHardFaultAt);
        Thumb sysTick(kSysTickAt);
        sysTick.ldrConst(0, kCounter);
        sysTick.ldr(1, 0);
        sysTick.adds(1, 1);
        sysTick.str(1, 0);
        sysTick.bxLr();
        flash.place(sysTick, kSysTickAt);
        Thumb spin(kDefaultAt);
        spin.spin();
        flash.place(spin, kDefaultAt);
        for (const auto& [exception, code] : handlers_) {
            flash.vector(exception, code.base());
            flash.place(code, code.base());
        }
        for (const auto& [exception, value] : rawVectors_) {
            flash.word(kFlash + 4 * static_cast<uint32_t>(exception), value);
        }
        image_ = emutest::image(flash);
        core_ = std::make_unique<emu::Core>(machine_, image_, config_);
        std::string error;
        ASSERT_TRUE(core_->start(error)) << error;
        core_->setObserver(&recorder_);
    }
    void run(uint64_t cycles) { core_->run(machine_.cycle() + cycles); }
    uint32_t word(uint32_t address) {
        uint32_t value = 0;
        EXPECT_TRUE(core_->readMemory(address, &value, 4));
        return value;
    }
    // main's first instructions: SysTick counting HCLK, interrupting every `period`.
    static void startSysTick(Thumb& main, uint32_t period) {
        main.ldrConst(0, 0xE000E014u);  // LOAD
        main.ldrConst(1, period - 1);
        main.str(1, 0);
        main.ldrConst(0, 0xE000E010u);  // CTRL: enable, interrupt, processor clock
        main.movs(1, 7);
        main.str(1, 0);
    }

    sim::Machine machine_;
    emu::CoreConfig config_;
    emu::ElfImage image_;
    std::unique_ptr<emu::Core> core_;
    Recorder recorder_;
    std::deque<std::pair<int, Thumb>> handlers_;  // deque: handler() references stay valid
    std::vector<std::pair<int, uint32_t>> rawVectors_;
};

// The same on each chip the emulators run (the F051's and the F072's memory map and
// machine); instantiated in ExceptionModelTest.cpp.
class CoreOnChip : public CoreOnImage, public ::testing::WithParamInterface<sim::Chip> {
  protected:
    CoreOnChip() : CoreOnImage(GetParam()) {}
};

}  // namespace emutest
