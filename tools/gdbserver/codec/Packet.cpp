/*
 * Frames outgoing data and turns the incoming byte stream back into inputs. The decoder keeps its
 * state between calls to feed(), so a packet may arrive split over several reads. It stores the
 * data still escaped, because the checksum covers the bytes as they travel, and undoes the escapes
 * only once the sum has matched.
 */
#include "codec/Packet.h"

#include "codec/Hex.h"

namespace gdbserver {

namespace {

constexpr uint8_t kEscape = '}';
constexpr uint8_t kEscapeXor = 0x20;
constexpr uint8_t kInterrupt = 0x03;

// '*' is included because it marks run-length encoding in the protocol; sent bare, it would make
// the client expand the data.
bool needsEscape(uint8_t byte) {
    return byte == '#' || byte == '$' || byte == kEscape || byte == '*';
}

}  // namespace

uint8_t packetChecksum(std::string_view raw) {
    uint8_t sum = 0;
    for (char c : raw) {
        sum = static_cast<uint8_t>(sum + static_cast<uint8_t>(c));
    }
    return sum;
}

bool unescapeData(std::string_view raw, std::string& out) {
    out.clear();
    out.reserve(raw.size());
    for (size_t i = 0; i < raw.size(); ++i) {
        const auto byte = static_cast<uint8_t>(raw[i]);
        if (byte != kEscape) {
            out.push_back(static_cast<char>(byte));
            continue;
        }
        // Steps on to the escaped byte, which an escape in last place does not have.
        if (++i == raw.size()) {
            return false;
        }
        // The pair '}' and 0x03 gives 0x03 ^ 0x20 = 0x23, which is '#'.
        out.push_back(static_cast<char>(static_cast<uint8_t>(raw[i]) ^ kEscapeXor));
    }
    return true;
}

std::string framePacket(std::string_view data) {
    std::string packet;
    packet.reserve(data.size() + 4);
    packet.push_back('$');
    for (char c : data) {
        const auto byte = static_cast<uint8_t>(c);
        if (needsEscape(byte)) {
            packet.push_back(static_cast<char>(kEscape));
            packet.push_back(static_cast<char>(byte ^ kEscapeXor));
        } else {
            packet.push_back(c);
        }
    }
    // Leaves out the '$' but sums the escapes as sent: "OK" adds up to 0x4f + 0x4b = 0x9a and
    // becomes "$OK#9a".
    const uint8_t sum = packetChecksum(std::string_view(packet).substr(1));
    packet.push_back('#');
    appendHexByte(packet, sum);
    return packet;
}

void PacketDecoder::reset() {
    state_ = State::Idle;
    raw_.clear();
    sum_ = 0;
    oversized_ = false;
}

bool PacketDecoder::feed(uint8_t byte, Input& out) {
    switch (state_) {
        case State::Idle:
            switch (byte) {
                case '$':
                    state_ = State::Data;
                    raw_.clear();
                    sum_ = 0;
                    oversized_ = false;
                    return false;
                case kInterrupt:
                    out.kind = InputKind::Interrupt;
                    out.data.clear();
                    return true;
                case '+':
                    out.kind = InputKind::Ack;
                    out.data.clear();
                    return true;
                case '-':
                    out.kind = InputKind::Nack;
                    out.data.clear();
                    return true;
                default:
                    return false;  // line noise between packets
            }
        case State::Data:
            if (byte == '#') {
                state_ = State::Checksum1;
                return false;
            }
            // Inside data a '$' travels escaped, so a bare one can only open a packet.
            if (byte == '$') {
                // The end of the last packet was lost: this one starts afresh.
                raw_.clear();
                sum_ = 0;
                oversized_ = false;
                return false;
            }
            // Summed even when the byte is no longer stored, so an overlong packet can still be
            // told from a damaged one.
            sum_ = static_cast<uint8_t>(sum_ + byte);
            // Escapes may make the raw data up to twice the data's length.
            if (raw_.size() < 2 * kMaxPacketData) {
                raw_.push_back(static_cast<char>(byte));
            } else {
                oversized_ = true;
            }
            return false;
        case State::Checksum1: {
            const int digit = hexDigit(static_cast<char>(byte));
            if (digit < 0) {
                state_ = State::Idle;
                out.kind = InputKind::Malformed;
                out.data.clear();
                return true;
            }
            checkHigh_ = digit;
            state_ = State::Checksum2;
            return false;
        }
        case State::Checksum2: {
            // Set before the checks, since each result below ends the packet.
            state_ = State::Idle;
            const int digit = hexDigit(static_cast<char>(byte));
            out.data.clear();
            if (digit < 0) {
                out.kind = InputKind::Malformed;
                return true;
            }
            // Comes before the size and escape checks: a damaged packet is reported as such and
            // can be sent again. The digits '9' and 'a' give 9 << 4 | 10 = 0x9a.
            if (static_cast<uint8_t>(checkHigh_ << 4 | digit) != sum_) {
                out.kind = InputKind::BadChecksum;
                return true;
            }
            if (oversized_) {
                out.kind = InputKind::Oversized;
                return true;
            }
            if (!unescapeData(raw_, out.data)) {
                out.kind = InputKind::Malformed;
                out.data.clear();
                return true;
            }
            // The raw limit alone is not enough: 5000 bytes without escapes fit into its 8192 but
            // exceed the 4096 allowed for data.
            if (out.data.size() > kMaxPacketData) {
                out.kind = InputKind::Oversized;
                out.data.clear();
                return true;
            }
            out.kind = InputKind::Packet;
            return true;
        }
    }
    return false;
}

}  // namespace gdbserver
