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
    void exceptionReturned(int exception, uint64_t cycle) override {
        if (entries_.empty()) {
            return;
        }
        const uint64_t entered = entries_.back();
        entries_.pop_back();
        if (settings_.exceptionLog != nullptr) {
            std::fprintf(settings_.exceptionLog, "%d %llu %llu\n", exception,
                         static_cast<unsigned long long>(machine_.nsAt(entered)),
                         static_cast<unsigned long long>(cycle - entered));
        }
    }
    void faulted(const Fault& fault) override {
        std::fprintf(stderr, "%s: %s at 0x%08X (%.3f ms)%s\n", settings_.programName,
                     fault.lockup ? "fault in the hard fault handler" : "hard fault",
                     static_cast<unsigned>(fault.pc),
                     static_cast<double>(machine_.nsAt(fault.cycle)) / 1e6,
                     fault.lockup ? ": the core locks up" : "");
        std::fprintf(stderr, "%s:   cause: %s\n", settings_.programName,
                     faultCauseText(fault.cause));
    }

  private:
    sim::Machine& machine_;
    const EngineSettings& settings_;
    std::vector<uint64_t> entries_;
};

}  // namespace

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
    if (settings.injectFaultAtNs != 0) {
        core.injectUnalignedLoadAtNs(settings.injectFaultAtNs);
    }
    core.run(sim::kNever);
}

}  // namespace emu
