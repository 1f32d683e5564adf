// The programs a GDB session test runs, as a user would run them: an emulator with
// its GDB server and a serial link on loopback ports, and Debian's gdb-multiarch in
// batch mode against it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Subprocess.h"

namespace gdbtest {

struct Image {
    const char* name;      // "f051"
    const char* emulator;  // firmware_f051_emu
    const char* elf;
    const char* description;  // IMAGE.json beside it
};

// An emulator run with `--gdb tcp:0 --gdb-wait --serial tcp:0 --speed max` and
// the extra options; the constructor returns once both ports are announced.
class EmulatorRun {
  public:
    EmulatorRun(const Image& image, const std::vector<std::string>& extra = {});
    uint16_t gdbPort() const { return gdbPort_; }
    uint16_t serialPort() const { return serialPort_; }
    // Everything the emulator wrote on stderr so far.
    const std::string& messages();

  private:
    std::unique_ptr<tools::Subprocess> process_;
    std::string out_;
    std::string err_;
    uint16_t gdbPort_ = 0;
    uint16_t serialPort_ = 0;
};

struct GdbOptions {
    int timeoutMs = 60000;
    // Called once, as soon as gdb has printed kMarker (a script echoes it before the
    // command the test acts during); it may signal gdb.
    std::function<void(tools::Subprocess& gdb)> atMarker = {};
};

constexpr const char* kMarker = "@@ marker @@";

// Ctrl-C: SIGINT to gdb (which sends the server its interrupt) `afterMs` after the
// marker.
std::function<void(tools::Subprocess& gdb)> interruptAfter(int afterMs);

// Runs `commands` (one -ex each, after `target remote`) and returns what gdb wrote,
// stdout and stderr together. Fails the test on a time-out.
std::string runGdb(const Image& image, uint16_t port, const std::vector<std::string>& commands,
                   const GdbOptions& options = {});

// Runs tolk with the image's description on the emulator's serial link.
std::string runTolk(const Image& image, uint16_t serialPort, const std::vector<std::string>& args,
                    int timeoutMs);

}  // namespace gdbtest
