// The client's side of the connection is outside input: random bytes go through the
// packet decoder and the packet loop (on a target of plain memory), which must
// neither crash nor grow without bound, and must only ever send whole, correctly
// summed packets, acknowledgements, or nothing.
#include <cstddef>
#include <cstdint>
#include <string>

#include "codec/Packet.h"
#include "stub/Stub.h"
#include "support/PlainTarget.h"
#include "support/ScriptedConnection.h"

namespace {

void check(bool holds) {
    if (!holds) {
        __builtin_trap();
    }
}

// Every byte the stub sent is an ack, a nack, or part of a packet that decodes.
void checkOutput(const std::string& sent) {
    gdbserver::PacketDecoder decoder;
    gdbserver::Input input;
    bool inPacket = false;
    for (char c : sent) {
        inPacket = inPacket || c == '$';
        check(inPacket || c == '+' || c == '-');
        if (decoder.feed(static_cast<uint8_t>(c), input)) {
            check(input.kind != gdbserver::InputKind::Interrupt);
            if (inPacket) {
                check(input.kind == gdbserver::InputKind::Packet);
                inPacket = false;
            }
        }
    }
    check(!inPacket);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    gdbserver::PacketDecoder decoder;
    gdbserver::Input input;
    for (size_t i = 0; i < size; ++i) {
        if (decoder.feed(data[i], input)) {
            check(input.data.size() <= gdbserver::kMaxPacketData);
            if (input.kind == gdbserver::InputKind::Packet) {
                // What was taken frames back to a packet that decodes to itself.
                gdbserver::PacketDecoder again;
                gdbserver::Input copy;
                bool done = false;
                for (char c : gdbserver::framePacket(input.data)) {
                    done = again.feed(static_cast<uint8_t>(c), copy);
                }
                check(done && copy.kind == gdbserver::InputKind::Packet && copy.data == input.data);
            }
        }
    }

    gdbserver::PlainTarget target;
    target.slicesToStop = 2;
    gdbserver::ScriptedConnection connection;
    gdbserver::StubState state;
    gdbserver::Stub stub(target, connection, state);
    connection.push(gdbserver::Connection::Event::Attached);
    // In pieces, as a socket would deliver them.
    for (size_t at = 0; at < size; at += 7) {
        const size_t piece = size - at < 7 ? size - at : 7;
        connection.push(gdbserver::Connection::Event::Data,
                        std::string(reinterpret_cast<const char*>(data + at), piece));
    }
    for (size_t turns = 0; !connection.idle() || (stub.running() && turns < 4 * size + 8);
         ++turns) {
        stub.turn(0);
    }
    checkOutput(connection.sent);
    return 0;
}
