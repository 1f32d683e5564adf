// The board process's side of the debugger connection: listens on the loopback
// interface, takes one client at a time (a second one is closed at once), and moves
// bytes between the client's TCP connection and the relay link to the firmware
// processes (RelayLink.h). Nothing here blocks; poll() moves whatever is ready and
// is called often (with every look at the host's input).
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace gdbserver {

class ClientRelay {
  public:
    ClientRelay() = default;
    ~ClientRelay();
    ClientRelay(const ClientRelay&) = delete;
    ClientRelay& operator=(const ClientRelay&) = delete;

    // Listens on 127.0.0.1:`port` (0: a free port) and opens the link; false with
    // `error` set.
    bool open(uint16_t port, std::string& error);
    uint16_t port() const { return port_; }
    // The firmware processes' end of the link.
    int firmwareEnd() const { return firmwareEnd_; }

    void poll();
    // What poll() reads: the listener, the client and the link's end, for a caller
    // that waits for any of them to be ready.
    std::vector<int> descriptors() const;

  private:
    void accept();
    void dropClient();
    void toFirmware(char kind, const char* data, size_t size);
    void flush();

    int listener_ = -1;
    int client_ = -1;
    int boardEnd_ = -1;
    int firmwareEnd_ = -1;
    uint16_t port_ = 0;
    std::deque<std::string> toFirmware_;  // datagrams the link did not take yet
    std::string toClient_;
};

}  // namespace gdbserver
