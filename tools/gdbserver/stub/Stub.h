// The packet loop of the GDB server: reads the client's packets through a
// Connection, answers them from a Target, and runs the target between them.
//
// One thread, no other threads: while the target runs, the stub runs it a slice at a
// time and looks for the client's interrupt (0x03) between slices; while it is held,
// the stub waits for the client's next packet, and no virtual time passes. A client
// that attaches holds the target; one that leaves (or detaches) takes its break- and
// watchpoints with it and the target runs on. Stops while no client is attached do
// not hold the target.
//
// Does not own the target, the connection or the state; `state` may live in memory
// shared with the next process that runs the image, so a session outlives a reset.
#pragma once

#include <string>
#include <string_view>

#include "codec/Packet.h"
#include "stub/Connection.h"
#include "stub/StubState.h"
#include "stub/Target.h"

namespace gdbserver {

class Stub {
  public:
    Stub(Target& target, Connection& connection, StubState& state);

    // Serves for ever (the process ends inside the target, at a reset or a stop).
    [[noreturn]] void serve();

    // One turn of the loop: with the target running, one slice and a look for input;
    // held, a wait of up to `timeoutMs` for input (-1: until some arrives).
    void turn(int timeoutMs);

    bool running() const { return state_.running; }

  private:
    void onEvent(Connection::Event event, std::string_view bytes);
    void onInput(const Input& input);
    void dispatch(const std::string& packet);
    void reply(std::string_view data);
    void reportStop(const StopEvent& stop);
    void resume();
    void hold();

    std::string query(const std::string& packet);
    std::string readFeatures(std::string_view args);
    std::string monitorCommand(std::string_view hexCommand, bool& afterwards);
    std::string readRegisters();
    std::string writeRegisters(std::string_view hex);
    std::string readRegister(std::string_view args);
    std::string writeRegister(std::string_view args);
    std::string readMemory(std::string_view args);
    std::string writeMemory(std::string_view args, bool binary);
    std::string point(std::string_view args, bool insert);
    // Continue or step as `action` says (c, C, s, S, with an optional address or
    // signal); true when a reply was sent (a step's stop).
    bool resumeAs(std::string_view action);

    Target& target_;
    Connection& connection_;
    StubState& state_;
    PacketDecoder decoder_;
    std::string lastReply_;  // framed, for a client's '-'
};

// The stop reply for `stop`: "T05swbreak:;", "T05watch:20000010;", "T0b", ...
std::string stopReply(const StopEvent& stop);

}  // namespace gdbserver
