// The stub's Connection in a firmware process: the firmware end of the relay link
// (RelayLink.h). Does not own the descriptor, which every firmware process of the
// run inherits.
#pragma once

#include "stub/Connection.h"

namespace gdbserver {

class LinkConnection : public Connection {
  public:
    explicit LinkConnection(int fd) : fd_(fd) {}
    Event receive(std::string& bytes, int timeoutMs) override;
    void send(std::string_view bytes) override;

  private:
    int fd_;
};

}  // namespace gdbserver
