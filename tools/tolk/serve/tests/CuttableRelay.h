// A TCP relay between the server and a simulator whose connection can be cut while
// the simulator runs on, as a pulled cable or a serial adapter that drops out does:
// the server has to open the link again and finds the target as it left it. Each
// new client is relayed to the target anew.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

namespace serve_test {

class CuttableRelay {
  public:
    // Relays to the target on 127.0.0.1:targetPort from a port the kernel picks.
    explicit CuttableRelay(uint16_t targetPort);
    ~CuttableRelay();
    CuttableRelay(const CuttableRelay&) = delete;
    CuttableRelay& operator=(const CuttableRelay&) = delete;

    uint16_t port() const { return port_; }
    // Closes the connection under way on both sides; the next client is relayed.
    void cut();
    // Clients relayed so far.
    unsigned connections() const { return connections_; }

  private:
    void run();

    uint16_t targetPort_;
    int listen_ = -1;
    int wake_[2] = {-1, -1};  // a byte: 'c' cuts, 's' stops
    uint16_t port_ = 0;
    std::atomic<unsigned> connections_{0};
    std::thread thread_;
};

}  // namespace serve_test
