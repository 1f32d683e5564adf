// The framing of GDB's remote protocol, apart from any transport: a packet is `$`,
// its data, `#` and two hex digits of the data's byte sum modulo 256. Inside the
// data `#`, `$`, `}` and `*` travel as `}` followed by the byte XOR 0x20. Outside a
// packet, `+` and `-` acknowledge, and a lone 0x03 asks a running target to stop.
//
// PacketDecoder takes the client's bytes one at a time and says when one of these
// has been read whole. It never grows past kMaxPacketData bytes of data: a longer
// packet is read to its end and reported as Oversized, so the stub can refuse it
// and the next one is read from its start.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace gdbserver {

// The largest packet data either side sends, as announced in qSupported (there in hex).
constexpr size_t kMaxPacketData = 4096;

enum class InputKind : uint8_t {
    Packet,       // data holds the packet's data, unescaped
    Interrupt,    // 0x03 outside a packet
    Ack,          // '+'
    Nack,         // '-': resend the last packet
    BadChecksum,  // the sum did not match; in acknowledged mode the client resends
    Oversized,    // more than kMaxPacketData bytes of data
    Malformed,    // a non-hex checksum digit, or an escape with nothing after it
};

struct Input {
    InputKind kind = InputKind::Packet;
    std::string data;
};

class PacketDecoder {
  public:
    // True when `byte` completes an input, which is then in `out`.
    bool feed(uint8_t byte, Input& out);
    // Forgets a packet read in part (a new client).
    void reset();

  private:
    enum class State : uint8_t { Idle, Data, Checksum1, Checksum2 };
    State state_ = State::Idle;
    std::string raw_;
    uint8_t sum_ = 0;
    bool oversized_ = false;
    int checkHigh_ = 0;
};

// The packet that carries `data`, escaped and with its checksum.
std::string framePacket(std::string_view data);

// The sum of the bytes modulo 256, as the checksum digits state it.
uint8_t packetChecksum(std::string_view raw);

// Undoes the escapes of a packet's raw data; false for an escape at its very end.
bool unescapeData(std::string_view raw, std::string& out);

}  // namespace gdbserver
