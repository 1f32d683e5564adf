// A debugging session of one emulator run: the record every firmware process of the
// run shares (the stub's state and the client's points, in memory mapped before the
// first fork), the relay that holds the client's connection in the board process,
// and the supervisor the engine runs in each firmware process.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "emu/Engine.h"
#include "stub/StubState.h"
#include "target/PointTable.h"
#include "transport/ClientRelay.h"

namespace gdbserver {

struct SharedSession {
    StubState stub;
    PointTable points;
    int linkFd = -1;
};

class DebugSession {
  public:
    DebugSession() = default;
    ~DebugSession();
    DebugSession(const DebugSession&) = delete;
    DebugSession& operator=(const DebugSession&) = delete;

    // Listens on 127.0.0.1:`port` (0: a free one); with `holdAtStart` the image waits
    // at its reset vector for a client to continue it. False with `error` set.
    bool open(uint16_t port, bool holdAtStart, std::string& error);
    uint16_t port() const { return relay_.port(); }
    // For the runner: serves the client's connection (ClientRelay::poll).
    void poll() { relay_.poll(); }
    std::vector<int> descriptors() const { return relay_.descriptors(); }
    // For the engine, in every firmware process.
    emu::EngineSettings::Supervisor supervisor() const;

  private:
    ClientRelay relay_;
    SharedSession* shared_ = nullptr;
};

}  // namespace gdbserver
