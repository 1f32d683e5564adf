/*
 * Answers a GDB client on behalf of a target and runs the target between its requests. Each turn()
 * runs a slice if the image is running, then looks at the connection; bytes pass through the
 * decoder to onInput() and dispatch(), whose helpers mostly return the reply's text. Stops travel
 * the other way, through reportStop(). The running, attached and acknowledgement flags and the
 * last signal live in a state record passed by reference, so they can outlast this object. hold()
 * and resume() change the running flag and tell the target in one go.
 */
#include "stub/Stub.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <vector>

#include "codec/Hex.h"

namespace gdbserver {

namespace {

constexpr const char* kSupported =
    "PacketSize=1000;qXfer:features:read+;QStartNoAckMode+;swbreak+;hwbreak+;vContSupported+";
static_assert(kMaxPacketData == 0x1000, "PacketSize states kMaxPacketData in hex");

constexpr const char* kError = "E01";

// substr() cuts at the end of the text, so a text shorter than the prefix compares unequal.
bool startsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// "ADDR,LENGTH" as two hex numbers; the rest after LENGTH (from `end` on) left to the
// caller.
bool parseAddressLength(std::string_view text, uint32_t& address, uint32_t& length, char end = '\0',
                        std::string_view* rest = nullptr) {
    // With ':' as `end`, "20000000,4:01020304" gives address 0x20000000, length 4 and the rest
    // "01020304".
    const size_t comma = text.find(',');
    if (comma == std::string_view::npos) {
        return false;
    }
    // Without an `end` character everything after the comma must be the length, so trailing text
    // makes the number invalid. A requested `end` that is absent is an error.
    size_t stop = end == '\0' ? text.size() : text.find(end, comma);
    if (stop == std::string_view::npos) {
        return false;
    }
    const auto a = parseHexNumber(text.substr(0, comma));
    const auto l = parseHexNumber(text.substr(comma + 1, stop - comma - 1));
    if (!a || !l) {
        return false;
    }
    address = *a;
    length = *l;
    if (rest != nullptr) {
        *rest = stop < text.size() ? text.substr(stop + 1) : std::string_view{};
    }
    return true;
}

}  // namespace

// Signal 5 with a write watch hit at 0x20000010 becomes "T05watch:20000010;". The client uses the
// field after the signal to tell which kind of point was hit.
std::string stopReply(const StopEvent& stop) {
    char head[4];
    // The mask limits the signal to two digits, so 'T', the digits and the terminator exactly fill
    // the array.
    std::snprintf(head, sizeof head, "T%02x", stop.signal & 0xFF);
    std::string reply = head;
    switch (stop.kind) {
        case StopEvent::Kind::SoftwareBreak:
            reply += "swbreak:;";
            break;
        case StopEvent::Kind::HardwareBreak:
            reply += "hwbreak:;";
            break;
        case StopEvent::Kind::Watch: {
            const char* name = stop.watch == PointKind::ReadWatch     ? "rwatch"
                               : stop.watch == PointKind::AccessWatch ? "awatch"
                                                                      : "watch";
            char field[32];
            std::snprintf(field, sizeof field, "%s:%x;", name,
                          static_cast<unsigned>(stop.dataAddress));
            reply += field;
            break;
        }
        // Other stops, an interrupt for example, are described by the signal alone.
        default:
            break;
    }
    return reply;
}

Stub::Stub(Target& target, Connection& connection, StubState& state)
    : target_(target), connection_(connection), state_(state) {}

void Stub::serve() {
    for (;;) {
        turn(-1);
    }
}

void Stub::turn(int timeoutMs) {
    if (state_.running) {
        const StopEvent stop = target_.runSlice();
        // Without a client there is nobody to report a stop to: the flag stays set and the next
        // turn runs another slice.
        if (stop.kind != StopEvent::Kind::Running && state_.attached) {
            reportStop(stop);
        }
    }
    std::string bytes;
    // A running image only gets a glance at the connection, so waiting does not hold up its
    // execution; a stopped one can wait for the client.
    const Connection::Event event = connection_.receive(bytes, state_.running ? 0 : timeoutMs);
    onEvent(event, bytes);
}

void Stub::hold() {
    state_.running = false;
    target_.held();
}

void Stub::resume() {
    state_.running = true;
    target_.resumed();
}

void Stub::onEvent(Connection::Event event, std::string_view bytes) {
    switch (event) {
        case Connection::Event::Nothing:
            return;
        case Connection::Event::Attached:
            // Bytes of a packet the previous client left unfinished must not be joined to the new
            // client's first one, nor may a '-' bring back an old reply.
            decoder_.reset();
            lastReply_.clear();
            state_.attached = true;
            state_.noAck = false;
            if (state_.running) {
                // GDB expects a stopped target once it has attached. No stop reply is sent for
                // this; the client asks with '?' and gets the signal recorded here.
                hold();
                state_.lastSignal = kSigTrap;
            }
            return;
        case Connection::Event::Detached:
            state_.attached = false;
            state_.noAck = false;
            // Must come before the image resumes, or it could halt at a point whose owner has
            // left.
            target_.removeAllPoints();
            if (!state_.running) {
                resume();
            }
            return;
        case Connection::Event::Data:
            // One read may hold several packets or only a part of one, so each completed input is
            // handled as soon as its last byte is fed.
            for (char c : bytes) {
                Input input;
                if (decoder_.feed(static_cast<uint8_t>(c), input)) {
                    onInput(input);
                }
            }
            return;
    }
}

void Stub::onInput(const Input& input) {
    switch (input.kind) {
        case InputKind::Packet:
            if (!state_.noAck) {
                // Sent before dispatch() so that the acknowledgement precedes the reply.
                connection_.send("+");
            }
            dispatch(input.data);
            return;
        case InputKind::Interrupt:
            // An image that is already stopped has had its stop reported; a second stop reply
            // would be taken as the answer to some later request.
            if (state_.running) {
                StopEvent stop;
                stop.kind = StopEvent::Kind::Interrupted;
                stop.signal = kSigInt;
                reportStop(stop);
            }
            return;
        case InputKind::Ack:
            return;
        case InputKind::Nack:
            // The stored reply is already framed, so it is repeated byte for byte and the request
            // is not carried out again.
            if (!state_.noAck && !lastReply_.empty()) {
                connection_.send(lastReply_);
            }
            return;
        case InputKind::BadChecksum:
        case InputKind::Malformed:
            if (!state_.noAck) {
                connection_.send("-");
            }
            return;
        case InputKind::Oversized:
            // The packet arrived intact, so it is acknowledged and then refused; a '-' would only
            // bring the same overlong packet again.
            if (!state_.noAck) {
                connection_.send("+");
            }
            reply(kError);
            return;
    }
}

void Stub::reply(std::string_view data) {
    lastReply_ = framePacket(data);
    connection_.send(lastReply_);
}

void Stub::reportStop(const StopEvent& stop) {
    // The image is held before anything is sent, so requests that follow the stop reply find it
    // stopped.
    hold();
    state_.lastSignal = stop.signal;
    if (!stop.message.empty()) {
        // An 'O' packet is console text the client accepts while it waits for a stop, so it has to
        // go out before the stop reply ends that wait.
        reply("O" + toHex(stop.message + "\n"));
    }
    reply(stopReply(stop));
}

void Stub::dispatch(const std::string& packet) {
    if (packet.empty()) {
        // An empty reply is the protocol's way of saying that a request is not supported.
        reply("");
        return;
    }
    const std::string_view args = std::string_view(packet).substr(1);
    switch (packet[0]) {
        case '?': {
            char text[4];
            std::snprintf(text, sizeof text, "S%02x", state_.lastSignal & 0xFF);
            reply(text);
            return;
        }
        case 'q':
        case 'Q':
            if (packet.rfind("qRcmd,", 0) == 0) {
                bool afterwards = false;
                // The prefix "qRcmd," is six characters long. The reply leaves before
                // afterMonitor() is called, so the client has its answer whatever that call does
                // to the run.
                reply(monitorCommand(std::string_view(packet).substr(6), afterwards));
                if (afterwards) {
                    target_.afterMonitor();
                }
                return;
            }
            reply(query(packet));
            if (packet == "QStartNoAckMode") {
                // Acknowledged the old way; from the next packet on, neither side acks.
                state_.noAck = true;
            }
            return;
        case 'v':
            if (packet == "vCont?") {
                reply("vCont;c;C;s;S");
            } else if (startsWith(packet, "vCont;")) {
                // One thread: the first action is the one for it.
                std::string_view action = std::string_view(packet).substr(6);
                // Cuts at the next action first and then at the thread: "s:1;c" becomes "s:1" and
                // then "s".
                action = action.substr(0, action.find(';'));
                action = action.substr(0, action.find(':'));
                if (!resumeAs(action)) {
                    return;
                }
            } else {
                reply("");
            }
            return;
        // Selecting a thread and asking whether it is alive both succeed, as there is just the
        // one.
        case 'H':
        case 'T':
            reply("OK");
            return;
        case 'g':
            reply(readRegisters());
            return;
        case 'G':
            reply(writeRegisters(args));
            return;
        case 'p':
            reply(readRegister(args));
            return;
        case 'P':
            reply(writeRegister(args));
            return;
        case 'm':
            reply(readMemory(args));
            return;
        case 'M':
            reply(writeMemory(args, false));
            return;
        case 'X':
            reply(writeMemory(args, true));
            return;
        case 'Z':
        case 'z':
            reply(point(args, packet[0] == 'Z'));
            return;
        case 'c':
        case 'C':
        case 's':
        case 'S':
            // A continue gets no reply here; the client waits until reportStop() sends one.
            resumeAs(packet);
            return;
        case 'D':
            // The client gets its answer before the image runs again, and the points go first so
            // that none can stop it afterwards.
            reply("OK");
            target_.removeAllPoints();
            if (!state_.running) {
                resume();
            }
            return;
        case 'k':
            // No reply: the client is gone after it. The image runs on.
            target_.removeAllPoints();
            if (!state_.running) {
                resume();
            }
            return;
        default:
            reply("");
            return;
    }
}

std::string Stub::query(const std::string& packet) {
    if (startsWith(packet, "qSupported")) {
        return kSupported;
    }
    if (packet == "QStartNoAckMode") {
        return "OK";
    }
    if (startsWith(packet, "qXfer:features:read:")) {
        return readFeatures(std::string_view(packet).substr(20));
    }
    // Tells GDB that the target existed before it connected, so on quitting it detaches rather
    // than kills.
    if (packet == "qAttached") {
        return "1";
    }
    if (packet == "qC") {
        return "QC1";
    }
    // The thread list takes two requests: "m1" names thread 1, and "l" to the follow-up ends the
    // list.
    if (packet == "qfThreadInfo") {
        return "m1";
    }
    if (packet == "qsThreadInfo") {
        return "l";
    }
    if (packet == "qSymbol::") {
        return "OK";
    }
    return "";
}

std::string Stub::readFeatures(std::string_view args) {
    // ANNEX:OFFSET,LENGTH
    const size_t colon = args.find(':');
    if (colon == std::string_view::npos || args.substr(0, colon) != "target.xml") {
        return kError;
    }
    uint32_t offset = 0;
    uint32_t length = 0;
    if (!parseAddressLength(args.substr(colon + 1), offset, length)) {
        return kError;
    }
    const std::string& xml = target_.description();
    // Reading at or past the end is how a client finds the end, so it gets an empty last piece.
    // This also keeps the subtraction below from wrapping.
    if (offset >= xml.size()) {
        return "l";
    }
    // Room for the 'm' and the escapes of the worst case.
    const size_t room = kMaxPacketData / 2 - 1;
    // At most 2047 bytes go out at a time. A description of 5000 bytes read in large requests
    // takes pieces of 2047, 2047 and 906; the first two carry 'm' for more to come and the third
    // 'l' for last.
    const size_t size = std::min<size_t>({length, room, xml.size() - offset});
    const bool last = offset + size >= xml.size();
    return (last ? "l" : "m") + xml.substr(offset, size);
}

std::string Stub::monitorCommand(std::string_view hexCommand, bool& afterwards) {
    const auto command = fromHex(hexCommand);
    if (!command) {
        return kError;
    }
    std::string output;
    const bool known = target_.monitor(*command, output);
    // Output goes out as a packet of its own ahead of the result, even when the command is not
    // known.
    if (!output.empty()) {
        reply("O" + toHex(output));
    }
    afterwards = known;
    return known ? "OK" : kError;
}

std::string Stub::readRegisters() {
    std::string out;
    for (int n = 0; n < target_.registerCount(); ++n) {
        uint32_t value = 0;
        if (target_.readRegister(n, value)) {
            appendHexWord(out, value);
        } else {
            // The placeholder keeps eight characters for a register that cannot be read, so those
            // after it stay at their positions.
            out += "xxxxxxxx";
        }
    }
    return out;
}

std::string Stub::writeRegisters(std::string_view hex) {
    const size_t count = static_cast<size_t>(target_.registerCount());
    if (hex.size() != 8 * count) {
        return kError;
    }
    std::vector<uint32_t> values;
    // All the values are decoded before the first write, so a malformed digit leaves the registers
    // untouched.
    for (size_t n = 0; n < count; ++n) {
        const auto value = parseHexWord(hex.substr(8 * n, 8));
        if (!value) {
            return kError;
        }
        values.push_back(*value);
    }
    for (size_t n = 0; n < count; ++n) {
        if (!target_.writeRegister(static_cast<int>(n), values[n])) {
            return kError;
        }
    }
    return "OK";
}

std::string Stub::readRegister(std::string_view args) {
    const auto number = parseHexNumber(args);
    uint32_t value = 0;
    // The range is checked before the cast, so a number such as ffffffff cannot reach the target
    // as a negative index.
    if (!number || *number >= static_cast<uint32_t>(target_.registerCount()) ||
        !target_.readRegister(static_cast<int>(*number), value)) {
        return kError;
    }
    std::string out;
    appendHexWord(out, value);
    return out;
}

std::string Stub::writeRegister(std::string_view args) {
    const size_t equals = args.find('=');
    if (equals == std::string_view::npos) {
        return kError;
    }
    // "f=23010008" writes 0x08000123 to register 15: the number is plain hex, the value in target
    // byte order.
    const auto number = parseHexNumber(args.substr(0, equals));
    const auto value = parseHexWord(args.substr(equals + 1));
    if (!number || !value || *number >= static_cast<uint32_t>(target_.registerCount()) ||
        !target_.writeRegister(static_cast<int>(*number), *value)) {
        return kError;
    }
    return "OK";
}

std::string Stub::readMemory(std::string_view args) {
    uint32_t address = 0;
    uint32_t length = 0;
    if (!parseAddressLength(args, address, length)) {
        return kError;
    }
    // A shorter answer is a partial read; the client asks again for the rest.
    length = std::min<uint32_t>(length, kMaxPacketData / 2);
    // Answered here because a count of zero from the target means failure below.
    if (length == 0) {
        return "";
    }
    std::vector<uint8_t> bytes(length);
    // The target may read fewer bytes than asked; just those are sent, and an error is left for
    // when not even the first could be read.
    const uint32_t read = target_.readMemory(address, bytes.data(), length);
    if (read == 0) {
        return kError;
    }
    return toHex(bytes.data(), read);
}

std::string Stub::writeMemory(std::string_view args, bool binary) {
    uint32_t address = 0;
    uint32_t length = 0;
    std::string_view data;
    if (!parseAddressLength(args, address, length, ':', &data)) {
        return kError;
    }
    std::string bytes;
    if (binary) {
        // The packet decoder has already undone the escapes, so these are the bytes to write.
        bytes = std::string(data);
    } else {
        const auto decoded = fromHex(data);
        if (!decoded) {
            return kError;
        }
        bytes = *decoded;
    }
    // The target is handed `length` along with a bare pointer, so a mismatch would let it read
    // past the data or drop some of it.
    if (bytes.size() != length) {
        return kError;
    }
    // GDB sends an empty 'X' write to find out whether binary writes are supported, so this has to
    // succeed without involving the target.
    if (length == 0) {
        return "OK";
    }
    return target_.writeMemory(address, reinterpret_cast<const uint8_t*>(bytes.data()), length)
               ? "OK"
               : kError;
}

std::string Stub::point(std::string_view args, bool insert) {
    // TYPE,ADDR,KIND[;conditions]: conditions are not evaluated here, so they are
    // ignored (the client checks them after the stop).
    args = args.substr(0, args.find(';'));
    const size_t comma = args.find(',');
    if (comma == std::string_view::npos) {
        return kError;
    }
    const auto type = parseHexNumber(args.substr(0, comma));
    uint32_t address = 0;
    uint32_t length = 0;
    if (!type || !parseAddressLength(args.substr(comma + 1), address, length)) {
        return kError;
    }
    // Checked before the cast, which relies on the enumerators having the protocol's type numbers.
    // An unknown type is answered as unsupported, not as an error.
    if (*type > static_cast<uint32_t>(PointKind::AccessWatch)) {
        return "";
    }
    const auto kind = static_cast<PointKind>(*type);
    const PointResult result = insert ? target_.insertPoint(kind, address, length)
                                      : target_.removePoint(kind, address, length);
    switch (result) {
        case PointResult::Done:
            return "OK";
        case PointResult::Refused:
            return kError;
        case PointResult::Unsupported:
            break;
    }
    return "";
}

// Returns true when a reply has been sent and false when the image now runs, in which case the
// reply follows at its next stop.
bool Stub::resumeAs(std::string_view action) {
    if (action.empty()) {
        reply(kError);
        return true;
    }
    const char verb = action[0];
    std::string_view rest = action.substr(1);
    if (verb == 'C' || verb == 'S') {
        // The signal is the client's to pass; a core has nothing to deliver it to.
        const size_t semicolon = rest.find(';');
        // "C05;8000100" leaves "8000100" as the address to resume at; "C05" leaves nothing, and
        // the core goes on from where it is.
        rest =
            semicolon == std::string_view::npos ? std::string_view{} : rest.substr(semicolon + 1);
    }
    if (verb != 'c' && verb != 'C' && verb != 's' && verb != 'S') {
        reply("");
        return true;
    }
    if (!rest.empty()) {
        const auto address = parseHexNumber(rest);
        // The new program counter is written before anything resumes, so a bad address leaves the
        // core stopped with an error as the answer.
        if (!address || !target_.writeRegister(kPcRegister, *address)) {
            reply(kError);
            return true;
        }
    }
    // A step is finished within this call: the target is told it resumes, executes the step, and
    // reportStop() holds it again and sends the stop reply at once.
    if (verb == 's' || verb == 'S') {
        target_.resumed();
        const StopEvent stop = target_.step();
        state_.running = true;
        reportStop(stop);
        return true;
    }
    resume();
    return false;
}

}  // namespace gdbserver
