// The services of the target, one request and one reply at a time. Every failure
// becomes an Error whose message names the service and, for an error reply, the
// status code by name.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Error.h"
#include "Transport.h"
#include "WireServices.h"
#include "WireStatus.h"

namespace tolk {

// "SvInvalidRequest" for 0x14, ...; "unknown status 0xNN" for others.
std::string statusName(uint8_t status);
// What a status means to the user, with its name and code:
// "the target knows no such ID (SvIdNotFound, 0x40)".
std::string statusText(uint8_t status);

// A request the target answered with an error status; the status is kept so that
// callers can put it in their own terms.
class RefusedError : public Error {
  public:
    RefusedError(const std::string& message, uint8_t status) : Error(message), status_(status) {}
    uint8_t status() const { return status_; }

  private:
    uint8_t status_;
};
std::string serviceName(uint8_t service);

struct DeviceInfo {
    uint16_t format = 0;  // 6
    uint16_t appVersion = 0;
    uint16_t maxDataLength = 0;
    uint16_t processorCode = 0;
    std::string serviceStamp;  // 13 characters
    std::string appStamp;
    uint8_t targetState = 0;
    uint16_t statusWord = 0;
    uint32_t statusValue = 0;
    uint32_t tableAddress = 0;
};

// "STM32F051" for 0x0351, "STM32F072" for 0x0353, "unknown" otherwise.
std::string processorName(uint16_t code);
// "Mar  5 2024 14:32" from the 13-character stamp; the stamp itself if it is not one.
std::string formatStamp(const std::string& stamp);
// Decodes the 47 data bytes of a device-information reply.
DeviceInfo decodeDeviceInfo(const std::vector<uint8_t>& reply);

// Puts one request on a link that another process holds and returns the reply's
// data, throwing as Client::request does.
using RequestFn = std::function<std::vector<uint8_t>(const std::vector<uint8_t>& data)>;

class Client {
  public:
    // The client does not own the transport.
    Client(Transport& link, std::chrono::milliseconds timeout, uint8_t node = 1)
        : link_(&link), timeout_(timeout), node_(node) {}
    // A client whose requests `forward` puts on the link (the command line through
    // a server that holds it).
    Client(RequestFn forward, std::chrono::milliseconds timeout)
        : forward_(std::move(forward)), timeout_(timeout), node_(1) {}

    // Sends the request and returns the reply's data bytes after checking that it
    // answers this service with status 0. Throws TimeoutError, RefusedError or Error. Safe to
    // call from several threads: one request is on the link at a time, the others wait.
    //
    // Input waiting before the request is dropped, and a complete reply to another
    // service (a late answer to a request an earlier client gave up on) is skipped.
    // The first request of a client is sent a second time when no reply comes: a
    // target that was still busy with an interrupted client's request, or had a
    // frame of it half received, has lost the first one. The target's own receiver
    // restarts at the frame start of the new request.
    std::vector<uint8_t> request(const std::vector<uint8_t>& data);

    // Reads and drops what the target still sends until the line has been quiet for
    // `quiet`, or `limit` has passed. Waits for a request of another thread to end.
    void drain(std::chrono::milliseconds quiet, std::chrono::milliseconds limit);

    DeviceInfo deviceInfo();
    uint8_t targetState();
    void setTargetState(uint8_t state);
    uint32_t modelIdentifier();
    std::vector<uint8_t> readParameter(uint16_t parameterId);
    void writeParameter(uint16_t parameterId, const std::vector<uint8_t>& image);
    // inport: selector 0; outport: selector 1.
    std::vector<uint8_t> readIo(uint16_t id, bool outport);
    // Reads up to kMaxMemoryRead bytes in requests of at most 253 bytes each (Error
    // above that); `progress`, when given, is called with the bytes read so far after
    // every request.
    std::vector<uint8_t> readMemory(
        uint64_t address, size_t count, uint8_t width = 1,
        const std::function<void(size_t done, size_t total)>& progress = {});

    std::chrono::milliseconds timeout() const { return timeout_; }

    // While one lives, the requests of every other thread wait before they go out, up
    // to kPriorityWait each, so that a transfer of many requests (a capture's upload)
    // has the link to itself instead of sharing it request by request with pollers.
    // One at a time; made and ended on the thread whose requests it favours.
    class Priority {
      public:
        explicit Priority(Client& client);
        ~Priority();
        Priority(const Priority&) = delete;
        Priority& operator=(const Priority&) = delete;

      private:
        Client& client_;
    };
    static constexpr std::chrono::seconds kPriorityWait{5};

  private:
    void waitForPriority();

    std::vector<uint8_t> exchange(const std::vector<uint8_t>& data);

    Transport* link_ = nullptr;
    RequestFn forward_;
    bool answered_ = false;
    std::chrono::milliseconds timeout_;
    uint8_t node_;
    // Held from sending a request until its reply or failure, retry and drain included.
    std::recursive_mutex mutex_;
    std::mutex priorityMutex_;
    std::condition_variable priorityEnded_;
    std::optional<std::thread::id> preferred_;  // guarded by priorityMutex_
};

// The most bytes one memory read can return: the reply carries two more in 255.
constexpr size_t kMaxMemoryChunk = 253;
// The most bytes readMemory takes on at once: far more than the RAM of any of the
// targets, and a bound on what a wrong size (from a command line or a reply) can make
// the tool allocate.
constexpr size_t kMaxMemoryRead = size_t{1} << 20;

// The command line's rules for a memory read: at most kMaxMemoryRead bytes, a width
// of 1, 2, 4 or 8 and an address and count that are multiples of it. Throws
// UsageError.
void checkMemoryRead(uint64_t address, uint64_t count, unsigned width);

}  // namespace tolk
