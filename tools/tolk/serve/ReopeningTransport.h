// A link to the target that outlives losing it: when the underlying transport fails
// it is dropped, and the next request opens it again. A person unplugs a board or
// restarts a simulator and the dashboard carries on once the target is back. A program
// of an exec: link that was told to end (TargetStoppedError) is not started again: every
// later request fails with the reason.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "Transport.h"

namespace tolk {

class ReopeningTransport : public Transport {
  public:
    // Nothing is opened until the first request.
    ReopeningTransport(std::string port, unsigned baud) : port_(std::move(port)), baud_(baud) {}

    // Both open the transport when there is none; a failure drops it and rethrows.
    void write(const std::vector<uint8_t>& bytes) override;
    size_t read(uint8_t* buffer, size_t size, std::chrono::milliseconds timeout) override;
    std::string describe() const override { return port_; }

    // Counts successful openings. What was learnt from the target under an older
    // generation (addresses, the identifier check) may describe another target now.
    uint64_t generation() const { return generation_.load(); }

  private:
    Transport& open();

    const std::string port_;
    const unsigned baud_;
    std::unique_ptr<Transport> inner_;
    std::string stopped_;  // why the exec: program is not started again; empty while it may be
    std::atomic<uint64_t> generation_{0};
};

}  // namespace tolk
