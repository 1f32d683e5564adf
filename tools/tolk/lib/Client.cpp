/*
 * Turns typed calls into request frames and the replies back into values. Each call builds a
 * request that begins with its service number and hands it to request(), which either forwards it
 * or runs exchange() on the link under mutex_. A reply from exchange() has passed the CRC, service
 * and status checks; failures leave as exceptions. Its first two bytes are still the service and
 * the status, so payload offsets start at 2. Threads share one Client, and a Priority object lets
 * one of them go first for a while.
 */
#include "Client.h"

#include <cstdio>

#include "Error.h"
#include "FrameCodec.h"

namespace tolk {

using framecodec::encodeFrame;
using framecodec::kMaxFrameData;
using framecodec::ReplyReceiver;

namespace {

// `digits` is a minimum width filled with zeros: hex(5, 2) gives "0x05".
std::string hex(unsigned value, int digits) {
    char text[16];
    std::snprintf(text, sizeof(text), "0x%0*X", digits, value);
    return text;
}

// Neither this nor le32() checks the length, so expectLength() has to come first. The bytes 51 03
// (hex) give 0x0351.
uint16_t le16(const std::vector<uint8_t>& d, size_t at) {
    return static_cast<uint16_t>(d[at] | (d[at + 1] << 8));
}

uint32_t le32(const std::vector<uint8_t>& d, size_t at) {
    // Each byte is widened before its shift, because a byte of 0x80 or more shifted by 24 would
    // not fit a signed int.
    return static_cast<uint32_t>(d[at]) | (static_cast<uint32_t>(d[at + 1]) << 8) |
           (static_cast<uint32_t>(d[at + 2]) << 16) | (static_cast<uint32_t>(d[at + 3]) << 24);
}

void putLe16(std::vector<uint8_t>& d, uint16_t v) {
    d.push_back(static_cast<uint8_t>(v));
    d.push_back(static_cast<uint8_t>(v >> 8));
}

// Low byte first: 0x20000100 is appended as 00 01 00 20.
void putLe32(std::vector<uint8_t>& d, uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        d.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
}

// `minimum` includes the service and status bytes. A longer reply passes, and its extra bytes are
// left unread by the callers here.
void expectLength(const std::vector<uint8_t>& reply, size_t minimum, uint8_t service) {
    if (reply.size() < minimum) {
        throw Error("the reply to " + serviceName(service) + " is " + std::to_string(reply.size()) +
                    " bytes long, expected " + std::to_string(minimum));
    }
}

}  // namespace

std::string statusName(uint8_t status) {
    switch (status) {
        case SvOk:
            return "SvOk";
        case SvChecksumError:
            return "SvChecksumError";
        case SvInvalidRequest:
            return "SvInvalidRequest";
        case SvBufferTooSmall:
            return "SvBufferTooSmall";
        case SvNotAvailable:
            return "SvNotAvailable";
        case SvInvalidState:
            return "SvInvalidState";
        case SvUnsupportedSize:
            return "SvUnsupportedSize";
        case SvIdNotFound:
            return "SvIdNotFound";
        case SvBlockNotFound:
            return "SvBlockNotFound";
        case SvSaveHookFailed:
            return "SvSaveHookFailed";
        case SvNoParameterTable:
            return "SvNoParameterTable";
        case SvNoFunctionTable:
            return "SvNoFunctionTable";
        case SvNoInportTable:
            return "SvNoInportTable";
        case SvNoOutportTable:
            return "SvNoOutportTable";
        case SvNoMaskTable:
            return "SvNoMaskTable";
        case SvMaskSaveFailed:
            return "SvMaskSaveFailed";
        case SvMaskLoadFailed:
            return "SvMaskLoadFailed";
        default:
            return "unknown status " + hex(status, 2);
    }
}

// A status without a meaning in this switch, such as SvOk or an unknown one, still yields its name
// and number.
std::string statusText(uint8_t status) {
    const char* meaning = nullptr;
    switch (status) {
        case SvChecksumError:
            meaning = "the request arrived damaged (CRC mismatch)";
            break;
        case SvInvalidRequest:
            meaning = "the target took the request as invalid";
            break;
        case SvBufferTooSmall:
            meaning = "the request does not fit the target's frame buffer";
            break;
        case SvNotAvailable:
            meaning = "the target does not offer this service";
            break;
        case SvInvalidState:
            meaning = "the target state is not one of 0 to 5";
            break;
        case SvUnsupportedSize:
            meaning = "the value's size is not 1, 2, 4 or 8 bytes";
            break;
        case SvIdNotFound:
            meaning = "the target knows no such ID";
            break;
        case SvBlockNotFound:
            meaning = "the block behind the ID has no block functions on the target";
            break;
        case SvSaveHookFailed:
            meaning = "the target's save hook refused the values";
            break;
        case SvNoParameterTable:
            meaning = "the target has no parameter table";
            break;
        case SvNoFunctionTable:
            meaning = "the target has no block function table";
            break;
        case SvNoInportTable:
            meaning = "the target has no inport table";
            break;
        case SvNoOutportTable:
            meaning = "the target has no outport table";
            break;
        case SvNoMaskTable:
            meaning = "the target has no mask parameter table";
            break;
        case SvMaskSaveFailed:
            meaning = "the mask parameter refused the value";
            break;
        case SvMaskLoadFailed:
            meaning = "the mask parameter could not be read";
            break;
        default:
            break;
    }
    const std::string code = statusName(status) + ", " + hex(status, 2);
    return meaning == nullptr ? "status " + code : std::string(meaning) + " (" + code + ")";
}

// The number is always part of the text, so a service without a name here can still be told apart
// in an error message.
std::string serviceName(uint8_t service) {
    const char* name = nullptr;
    switch (service) {
        case ServiceDeviceInfo:
            name = "device information";
            break;
        case ServiceGetTargetState:
            name = "read target state";
            break;
        case ServiceSetTargetState:
            name = "set target state";
            break;
        case ServiceModelIdentifier:
            name = "model identifier";
            break;
        case ServiceGetBlockData:
            name = "read block data";
            break;
        case ServicePutBlockData:
            name = "write block data";
            break;
        case ServiceGetRamBlock:
            name = "read memory";
            break;
        case ServiceLoadParameter:
            name = "read parameter";
            break;
        case ServiceSaveParameter:
            name = "write parameter";
            break;
        case ServiceLoadIoBlockData:
            name = "read inport/outport";
            break;
        case ServiceSaveMaskParameter:
            name = "write mask parameter";
            break;
        case ServiceLoadMaskParameter:
            name = "read mask parameter";
            break;
        default:
            break;
    }
    std::string text = "service " + std::to_string(service);
    return name == nullptr ? text : text + " (" + name + ")";
}

std::string processorName(uint16_t code) {
    switch (code) {
        case 0x0351:
            return "STM32F051";
        case 0x0353:
            return "STM32F072";
        default:
            return "unknown";
    }
}

std::string formatStamp(const std::string& s) {
    // Only a text of 13 characters is split, by position alone: "abcdefghijklm" becomes "abc de
    // fghi jk:lm". Other lengths, and 13 dashes, come back unchanged.
    if (s.size() != 13 || s == std::string(13, '-')) {
        return s;
    }
    return s.substr(0, 3) + " " + s.substr(3, 2) + " " + s.substr(5, 4) + " " + s.substr(9, 2) +
           ":" + s.substr(11, 2);
}

DeviceInfo decodeDeviceInfo(const std::vector<uint8_t>& d) {
    // Checked once for all the fixed offsets below. The last field takes bytes 43 to 46, so
    // kDeviceInfoLength must be at least 47.
    expectLength(d, kDeviceInfoLength, ServiceDeviceInfo);
    DeviceInfo info;
    info.format = le16(d, 2);
    info.appVersion = le16(d, 4);
    info.maxDataLength = le16(d, 6);
    info.processorCode = le16(d, 8);
    info.serviceStamp.assign(d.begin() + 10, d.begin() + 23);
    info.appStamp.assign(d.begin() + 23, d.begin() + 36);
    info.targetState = d[36];
    info.statusWord = le16(d, 37);
    info.statusValue = le32(d, 39);
    info.tableAddress = le32(d, 43);
    return info;
}

// Marks the calling thread as preferred, so the object must be created on the thread that is to go
// first. An exchange already running is not interrupted; other threads are held back at their next
// request(). There is room for one preferred thread, which the destructor clears, so these objects
// should not overlap.
Client::Priority::Priority(Client& client) : client_(client) {
    std::lock_guard<std::mutex> lock(client_.priorityMutex_);
    client_.preferred_ = std::this_thread::get_id();
}

Client::Priority::~Priority() {
    {
        // The inner scope releases the mutex before the notification, so woken threads do not run
        // straight into it.
        std::lock_guard<std::mutex> lock(client_.priorityMutex_);
        client_.preferred_.reset();
    }
    client_.priorityEnded_.notify_all();
}

void Client::waitForPriority() {
    std::unique_lock<std::mutex> lock(priorityMutex_);
    // The wait ends after kPriorityWait even if the priority still stands, so other threads are
    // delayed but not shut out. The preferred thread meets the condition at once and does not
    // wait.
    priorityEnded_.wait_for(lock, kPriorityWait, [&] {
        return !preferred_ || *preferred_ == std::this_thread::get_id();
    });
}

// Returns the whole reply, service and status bytes included. Until a first reply has come, a
// time-out is answered with one more try; after that it goes straight to the caller. Only
// TimeoutError is retried: another error on the first exchange leaves at once, with answered_
// still false.
std::vector<uint8_t> Client::request(const std::vector<uint8_t>& data) {
    waitForPriority();
    // With a forwarder set, the link, its mutex and the retry are all left out.
    if (forward_) {
        return forward_(data);
    }
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (answered_) {
        return exchange(data);
    }
    try {
        std::vector<uint8_t> reply = exchange(data);
        answered_ = true;
        return reply;
    } catch (const TimeoutError&) {
        // Lets the line fall silent so that remains of the first try do not mix with the second.
        // drain() locks mutex_ again, which is why the mutex has to be recursive. A failing first
        // request can thus take about three times timeout_: two exchanges and the drain.
        drain(std::chrono::milliseconds(50), timeout_);
    }
    std::vector<uint8_t> reply = exchange(data);
    answered_ = true;
    return reply;
}

void Client::drain(std::chrono::milliseconds quiet, std::chrono::milliseconds limit) {
    if (forward_) {
        return;  // the line is the server's to keep quiet
    }
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    const auto end = std::chrono::steady_clock::now() + limit;
    uint8_t buffer[512];
    // `limit` stops a line that never falls silent. It is checked between reads only, so the call
    // can overrun it by about one `quiet`.
    while (std::chrono::steady_clock::now() < end) {
        if (link_->read(buffer, sizeof(buffer), quiet) == 0) {
            return;
        }
    }
}

std::vector<uint8_t> Client::exchange(const std::vector<uint8_t>& data) {
    // at() throws on an empty request before anything reaches the line.
    const uint8_t service = data.at(0);
    // Old input has to go before the write; discarding afterwards could throw away the start of
    // the reply.
    link_->discardInput();
    link_->write(encodeFrame(data, node_));

    ReplyReceiver receiver(node_);
    // One deadline covers the whole reply, so single bytes trickling in cannot extend the wait.
    const auto deadline = std::chrono::steady_clock::now() + timeout_;
    uint8_t buffer[512];
    std::string skipped;
    for (;;) {
        // The cast cuts to whole milliseconds, so a remainder below 1 ms already counts as a
        // time-out.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            throw TimeoutError("no reply from the target within " +
                               std::to_string(timeout_.count()) + " ms (" + serviceName(service) +
                               " on " + link_->describe() + ")" + skipped);
        }
        size_t n = link_->read(buffer, sizeof(buffer), left);
        for (size_t i = 0; i < n; ++i) {
            // `continue` takes the next byte, while `break` leaves only the switch and goes on to
            // the checks of the finished frame below.
            switch (receiver.feed(buffer[i])) {
                case ReplyReceiver::Event::None:
                    continue;
                case ReplyReceiver::Event::CrcError:
                    throw Error("the reply to " + serviceName(service) +
                                " failed its CRC check (received " +
                                hex(receiver.receivedCrc(), 2) + ", computed " +
                                hex(receiver.expectedCrc(), 2) + "): a damaged line?");
                case ReplyReceiver::Event::Frame:
                    break;
            }
            const std::vector<uint8_t>& reply = receiver.data();
            if (reply.size() < 2) {
                throw Error("the reply to " + serviceName(service) + " has no status byte");
            }
            const uint8_t status = reply[1];
            // A request too long for the target's buffer is answered with service 0.
            if (reply[0] != service && !(reply[0] == 0 && status == SvBufferTooSmall)) {
                // A late reply is not an error yet: reading goes on until the deadline, and this
                // note reaches the user only if the right reply never comes.
                skipped = "; a reply to service " + std::to_string(reply[0]) +
                          " came instead, left over from an earlier request";
                continue;
            }
            if (status != 0) {
                throw RefusedError(
                    "the target refused " + serviceName(service) + ": " + statusText(status),
                    status);
            }
            return reply;
        }
    }
}

DeviceInfo Client::deviceInfo() {
    return decodeDeviceInfo(request({ServiceDeviceInfo}));
}

// Three bytes are needed: service, status and the state itself.
uint8_t Client::targetState() {
    auto reply = request({ServiceGetTargetState});
    expectLength(reply, 3, ServiceGetTargetState);
    return reply[2];
}

void Client::setTargetState(uint8_t state) {
    // The reply carries nothing to decode; a refusal arrives as an exception from request().
    request({ServiceSetTargetState, state});
}

uint32_t Client::modelIdentifier() {
    auto reply = request({ServiceModelIdentifier});
    expectLength(reply, 6, ServiceModelIdentifier);
    return le32(reply, 2);
}

std::vector<uint8_t> Client::readParameter(uint16_t parameterId) {
    std::vector<uint8_t> req{ServiceLoadParameter};
    putLe16(req, parameterId);
    auto reply = request(req);
    // Skips the service and status bytes, which relies on request() returning at least two. The
    // image may be empty, so its length is for the caller to check.
    return {reply.begin() + 2, reply.end()};
}

void Client::writeParameter(uint16_t parameterId, const std::vector<uint8_t>& image) {
    std::vector<uint8_t> req{ServiceSaveParameter};
    putLe16(req, parameterId);
    req.insert(req.end(), image.begin(), image.end());
    // The limit applies to the whole request. The service byte and the two ID bytes count too,
    // which leaves kMaxFrameData - 3 for the image.
    if (req.size() > kMaxFrameData) {
        throw Error("a parameter image of " + std::to_string(image.size()) +
                    " bytes does not fit one request");
    }
    request(req);
}

std::vector<uint8_t> Client::readIo(uint16_t id, bool outport) {
    std::vector<uint8_t> req{ServiceLoadIoBlockData};
    putLe16(req, id);
    // Inports and outports share one service; this byte tells the target which of them the ID
    // belongs to.
    req.push_back(outport ? 1 : 0);
    auto reply = request(req);
    return {reply.begin() + 2, reply.end()};
}

// Reads the range in chunks, one request each, and joins the payloads. A failure in any chunk
// throws, and what was read before it is lost. A count of 0 returns an empty vector without
// sending a request.
std::vector<uint8_t> Client::readMemory(uint64_t address, size_t count, uint8_t width,
                                        const std::function<void(size_t, size_t)>& progress) {
    // Must come before the chunk size is computed, which divides by the width.
    if (width != 1 && width != 2 && width != 4 && width != 8) {
        throw Error("access width " + std::to_string(width) + " is not 1, 2, 4 or 8");
    }
    if (count > kMaxMemoryRead) {
        throw Error("a memory read of " + std::to_string(count) + " bytes is more than the " +
                    std::to_string(kMaxMemoryRead) + " the tool reads at once");
    }
    // The end is exclusive: one byte at 0xFFFFFFFF is accepted, two are not. The sum cannot wrap,
    // since by then both the address and the count are bounded.
    if (address > 0xFFFFFFFFull || address + count > 0x100000000ull) {
        throw Error("the range of " + std::to_string(count) +
                    " bytes from the given address does not fit the 32-bit addresses of the "
                    "memory service");
    }
    // Chunks stay whole multiples of the width, so every unit is read as one access.
    const size_t chunk = kMaxMemoryChunk / width * width;
    std::vector<uint8_t> out;
    out.reserve(count);
    while (out.size() < count) {
        // The last chunk is whatever remains, so it is a multiple of the width only if `count` is;
        // checkMemoryRead() tests that.
        const size_t n = std::min(chunk, count - out.size());
        std::vector<uint8_t> req{ServiceGetRamBlock};
        putLe32(req, static_cast<uint32_t>(address + out.size()));
        putLe16(req, static_cast<uint16_t>(n));
        req.push_back(width);
        std::vector<uint8_t> reply;
        try {
            reply = request(req);
        } catch (const RefusedError& e) {
            // Other refusals keep their own text; only this status is reworded to name the address
            // of the failing chunk.
            if (e.status() != SvInvalidRequest) {
                throw;
            }
            // The memory service refuses a range it cannot read as an invalid request.
            throw RefusedError("address " + hex(static_cast<uint32_t>(address + out.size()), 8) +
                                   " is not readable on this target (the read of " +
                                   std::to_string(n) + " bytes from it was refused)",
                               e.status());
        }
        // The length must match exactly. A short chunk would shift the data after it, and an empty
        // one would leave out.size() unchanged and repeat the loop without end.
        if (reply.size() != n + 2) {
            throw Error("the target returned " + std::to_string(reply.size() - 2) +
                        " bytes of memory, " + std::to_string(n) + " were asked for");
        }
        out.insert(out.end(), reply.begin() + 2, reply.end());
        if (progress) {
            // Called after each chunk with the bytes read so far; in the last call both numbers
            // are equal.
            progress(out.size(), count);
        }
    }
    return out;
}

// Checks a read as the user asked for it, without touching the link, and reports a UsageError
// where readMemory() would throw a plain Error. Alignment is tested only here.
void checkMemoryRead(uint64_t address, uint64_t count, unsigned width) {
    if (count > kMaxMemoryRead) {
        throw UsageError("mem read reads at most 1 MiB at a time");
    }
    // Also keeps a width of 0 away from the remainders below.
    if (width != 1 && width != 2 && width != 4 && width != 8) {
        throw UsageError("--width must be 1, 2, 4 or 8");
    }
    // With width 4 the address 0x20000002 leaves a remainder of 2 and is refused; a count of 0
    // passes.
    if (address % width != 0 || count % width != 0) {
        throw UsageError("with --width " + std::to_string(width) +
                         " the address and the count must be multiples of it");
    }
}

}  // namespace tolk
