// The tool's reply path against a target that sends anything: the receiver, the
// choice of the reply among stale ones and noise, and the decoders of the device
// information, the state, the identifier, the scope status image and a memory read.
// Input: byte 0 the chunk size the link hands out per read (1 to 256), byte 1 the
// record size for the scope upload, byte 2 bit 0 a ring capture; then, for each
// request in turn, one length byte and that many bytes the target answers with.
// Every failure must be a tool Error, and what is returned keeps its promises.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "Client.h"
#include "Error.h"
#include "FuzzCheck.h"
#include "Scope.h"

namespace {

using tolk_fuzz::check;

// A link that, after each request, makes the next block of the input readable; a
// waiting read with nothing left ends at once with the time-out it would reach.
class FuzzLink : public tolk::Transport {
  public:
    FuzzLink(const uint8_t* data, size_t size, size_t chunk)
        : data_(data), size_(size), chunk_(chunk) {}

    void write(const std::vector<uint8_t>&) override {
        if (at_ < size_) {
            const size_t n = std::min<size_t>(data_[at_], size_ - at_ - 1);
            pending_.insert(pending_.end(), data_ + at_ + 1, data_ + at_ + 1 + n);
            at_ += 1 + n;
        }
    }

    size_t read(uint8_t* buffer, size_t size, std::chrono::milliseconds timeout) override {
        if (pending_.empty()) {
            if (timeout.count() > 0) {
                throw tolk::TimeoutError("no more input");
            }
            return 0;
        }
        size_t n = 0;
        while (n < size && n < chunk_ && !pending_.empty()) {
            buffer[n++] = pending_.front();
            pending_.pop_front();
        }
        return n;
    }

    std::string describe() const override { return "fuzz"; }

  private:
    const uint8_t* data_;
    size_t size_;
    size_t chunk_;
    size_t at_ = 0;
    std::deque<uint8_t> pending_;
};

constexpr uint32_t kCapacity = 3000;  // the described scope buffer

template <typename F>
void guarded(F&& step) {
    try {
        step();
    } catch (const tolk::Error&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) {
        return 0;
    }
    const size_t chunk = size_t{data[0]} + 1;
    const size_t recordSize = data[1] == 0 ? 1 : data[1];
    const bool ring = (data[2] & 1) != 0;
    FuzzLink link(data + 3, size - 3, chunk);
    tolk::Client client(link, std::chrono::milliseconds(1000));

    guarded([&] {
        const tolk::DeviceInfo info = client.deviceInfo();
        check(info.serviceStamp.size() == 13 && info.appStamp.size() == 13);
        check(tolk::formatStamp(info.appStamp).size() <= 17);
    });
    guarded([&] { client.targetState(); });
    guarded([&] { client.modelIdentifier(); });
    guarded([&] {
        const tolk::ScopeStatus status = tolk::parseScopeStatus(client.readParameter(20));
        const tolk::RecordOrder order = tolk::orderRecords(status, recordSize, ring, kCapacity);
        check(order.bytesNeeded <= kCapacity);
        const std::vector<uint8_t> buffer = client.readMemory(status.buffer, order.bytesNeeded);
        check(buffer.size() == order.bytesNeeded);
    });
    guarded([&] {
        const size_t count = data[1];
        const uint8_t width = static_cast<uint8_t>(1u << (data[2] >> 6));
        const std::vector<uint8_t> bytes = client.readMemory(0x20000000u, count, width);
        check(bytes.size() == count);
    });
    return 0;
}
