// A client together with the model description of the image it talks to: name-based
// access. Before the first name-based request it checks, with the model-identifier
// service, that the target carries the described model, and refuses otherwise.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "Client.h"
#include "Description.h"

namespace tolk {

class Session {
  public:
    // Neither is owned.
    Session(Client& client, const Description& model) : client_(client), model_(model) {}

    // Throws Error unless the target's model identifier equals the description's.
    void requireModel();

    // The block object's address on the target: the table of tables (its address is
    // in the device information) leads to the parameter table, whose rows pair
    // parameter IDs with block objects. Read once and kept.
    uint64_t blockAddress(const Block& block);

    // The address of a block field's value (for an input: of the signal it points to).
    uint64_t valueAddress(const Named& named);

    // The present value of a block field or a port.
    Value readValue(const Named& named);

    Client& client() { return client_; }
    const Description& model() const { return model_; }

  private:
    uint64_t readPointer(uint64_t address);

    Client& client_;
    const Description& model_;
    bool checked_ = false;
    bool tableRead_ = false;
    std::map<uint16_t, uint64_t> objects_;  // parameter ID -> block object address
};

}  // namespace tolk
