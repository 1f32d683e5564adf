// A Session that is made anew whenever the link has been reopened, since what it
// learnt (the identifier check, block addresses) may not hold for the target now.
#pragma once

#include <cstdint>
#include <memory>

#include "Client.h"
#include "Description.h"
#include "ReopeningTransport.h"
#include "Session.h"

namespace tolk {

class SessionSlot {
  public:
    SessionSlot(Client& client, const Description& model, const ReopeningTransport& link)
        : client_(client), model_(model), link_(link) {}
    Session& get();
    // Throws ConflictError unless the target carries the described model; asks the
    // target once per opening of the link. The session returned belongs to the link as
    // it is after the check (which may have opened it).
    Session& verified();

  private:
    Client& client_;
    const Description& model_;
    const ReopeningTransport& link_;
    uint64_t generation_ = ~0ull;
    std::unique_ptr<Session> session_;
    bool verified_ = false;
};

}  // namespace tolk
