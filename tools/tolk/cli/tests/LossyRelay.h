// A TCP relay between the tool and a target that loses one request on the way, as a
// target reset in the middle of that request does, and shows the target's state back
// at 1 afterwards, as the restarted firmware does. Everything else passes unchanged,
// so the tool talks to the real target through it.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

namespace tolktest {

class LossyRelay {
  public:
    // Relays one client to the target on 127.0.0.1:targetPort. The `nth` request
    // (counted from 1) of service `service` never reaches the target; when
    // `restart` is set, the target's state is set to 1 in its place (and the reply
    // to that is kept from the client).
    LossyRelay(uint16_t targetPort, uint8_t service, unsigned nth, bool restart);
    ~LossyRelay();
    LossyRelay(const LossyRelay&) = delete;
    LossyRelay& operator=(const LossyRelay&) = delete;

    // The port the relay listens on (the kernel picked it).
    uint16_t port() const { return port_; }
    // Whether the request has been dropped yet.
    bool dropped() const { return dropped_; }

  private:
    void run();

    uint16_t targetPort_;
    uint8_t service_;
    unsigned nth_;
    bool restart_;
    int listen_ = -1;
    int wake_[2] = {-1, -1};
    uint16_t port_ = 0;
    std::atomic<bool> dropped_{false};
    std::thread thread_;
};

}  // namespace tolktest
