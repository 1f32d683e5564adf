#include "ReopeningTransport.h"

#include "Error.h"

namespace tolk {

Transport& ReopeningTransport::open() {
    if (!inner_) {
        inner_ = openTransport(port_, baud_);
        ++generation_;
    }
    return *inner_;
}

void ReopeningTransport::write(const std::vector<uint8_t>& bytes) {
    Transport& link = open();
    try {
        link.write(bytes);
    } catch (const Error&) {
        inner_.reset();
        throw;
    }
}

size_t ReopeningTransport::read(uint8_t* buffer, size_t size, std::chrono::milliseconds timeout) {
    Transport& link = open();
    try {
        return link.read(buffer, size, timeout);
    } catch (const Error&) {
        inner_.reset();
        throw;
    }
}

}  // namespace tolk
