// The emulated core as the simulated board's firmware engine: in each firmware
// process (one per reset) it loads the image into a fresh core on that process's
// machine and runs it until the process ends. Faults are reported on stderr; the
// image's HardFault handler then runs as on the chip.
#pragma once

#include <cstdint>
#include <cstdio>

#include "emu/Core.h"
#include "emu/ElfImage.h"
#include "sim/Board.h"

namespace emu {

struct EngineSettings {
    const ElfImage* image = nullptr;
    CoreConfig core;
    // 0: none (see Core::injectUnalignedLoadAtNs). A one-off: the firmware restarted
    // by a reset after that time runs without it.
    uint64_t injectFaultAtNs = 0;
    // One line per handler run, "EXCEPTION ENTRY_NS CYCLES": the exception number,
    // the virtual time its entry began, and the cycles from there to the resumption
    // of the interrupted code; when set.
    std::FILE* exceptionLog = nullptr;
    const char* programName = "emulator";
    // When set, runs the started core in place of a plain run (a debugger's packet
    // loop), with the engine's own observer to pass the core's reports on to. Like
    // the plain run it does not return while the image runs.
    struct Supervisor {
        void (*run)(Core& core, sim::Machine& machine, CoreObserver& reports, const void* context);
        const void* context;
    } supervisor = {nullptr, nullptr};
};

void runImage(sim::Machine& machine, const void* settings);

inline sim::FirmwareEngine firmwareEngine(const EngineSettings& settings) {
    return {runImage, &settings};
}

}  // namespace emu
