/*
 * Runs a firmware image on an emulated core attached to a simulated machine, and reports its
 * faults and exception timings. runImage starts the core, attaches the observer, arms an optional
 * fault and then gives control either to a supervisor or to the core's own run loop. While the
 * core runs, the observer's callbacks write faults to stderr and, if a log is configured, a line
 * for each completed exception.
 */
#include "emu/Engine.h"

#include <string>
#include <vector>

namespace emu {

namespace {

class EngineObserver : public CoreObserver {
  public:
    EngineObserver(sim::Machine& machine, const EngineSettings& settings)
        : machine_(machine), settings_(settings) {}

    void exceptionEntered(int exception, uint64_t cycle) override {
        entries_.push_back(cycle);
        (void)exception;
    }
    // Nested exceptions return in reverse order, so the newest entry belongs to this return. If
    // one enters at cycle 100 and another at 140, returns at 160 and 200 log 20 and 100 cycles;
    // the outer figure includes the inner one. A return without a recorded entry is ignored.
    void exceptionReturned(int exception, uint64_t cycle) override {
        if (entries_.empty()) {
            return;
        }
        const uint64_t entered = entries_.back();
        entries_.pop_back();
        if (settings_.exceptionLog != nullptr) {
            // The entry time is in nanoseconds, but the duration is in core cycles.
            std::fprintf(settings_.exceptionLog, "%d %llu %llu\n", exception,
                         static_cast<unsigned long long>(machine_.nsAt(entered)),
                         static_cast<unsigned long long>(cycle - entered));
        }
    }
    void faulted(const Fault& fault) override {
        const double ms = static_cast<double>(machine_.nsAt(fault.cycle)) / 1e6;
        if (fault.lockup) {
            std::fprintf(stderr,
                         "%s: fault in the hard fault handler at 0x%08X (%.3f ms): %s; "
                         "the core locks up\n",
                         settings_.programName, static_cast<unsigned>(fault.pc), ms,
                         faultCauseText(fault.cause));
            return;
        }
        std::fprintf(stderr, "%s: hard fault at 0x%08X (%.3f ms): %s; the image's %s runs\n",
                     settings_.programName, static_cast<unsigned>(fault.pc), ms,
                     faultCauseText(fault.cause), handlerName().c_str());
    }

  private:
    // The function at the image's HardFault vector.
    std::string handlerName() const {
        for (const Segment& segment : settings_.image->segments()) {
            const size_t slot = 4 * kHardFault;
            // Only a segment starting exactly at the flash base can hold the vector table at its
            // front, and it must be long enough to contain the whole slot.
            if (segment.address == 0x08000000u && segment.bytes.size() >= slot + 4) {
                const uint32_t vector = static_cast<uint32_t>(segment.bytes[slot]) |
                                        static_cast<uint32_t>(segment.bytes[slot + 1]) << 8 |
                                        static_cast<uint32_t>(segment.bytes[slot + 2]) << 16 |
                                        static_cast<uint32_t>(segment.bytes[slot + 3]) << 24;
                // The vector carries the Thumb bit, whereas symbol addresses are stored without
                // it.
                const Symbol* symbol = settings_.image->functionAt(vector & ~1u);
                if (symbol != nullptr) {
                    return symbol->name;
                }
            }
        }
        return "hard fault handler";
    }

    sim::Machine& machine_;
    const EngineSettings& settings_;
    std::vector<uint64_t> entries_;
};

}  // namespace

// context must point to an EngineSettings that stays valid for the whole run, since the observer
// keeps a reference to it. If the core fails to start, the reason is printed and nothing runs.
void runImage(sim::Machine& machine, const void* context) {
    const auto& settings = *static_cast<const EngineSettings*>(context);
    Core core(machine, *settings.image, settings.core);
    std::string error;
    if (!core.start(error)) {
        std::fprintf(stderr, "%s: %s\n", settings.programName, error.c_str());
        return;
    }
    EngineObserver observer(machine, settings);
    core.setObserver(&observer);
    // A one-off: a firmware restarted after the fault's time runs without it.
    if (settings.injectFaultAtNs != 0 && settings.injectFaultAtNs >= machine.nowNs()) {
        core.injectUnalignedLoadAtNs(settings.injectFaultAtNs);
    }
    if (settings.supervisor.run != nullptr) {
        // The observer lives on this stack frame, so the supervisor must not use it after
        // returning.
        settings.supervisor.run(core, machine, observer, settings.supervisor.context);
        return;
    }
    core.run(sim::kNever);
}

}  // namespace emu
