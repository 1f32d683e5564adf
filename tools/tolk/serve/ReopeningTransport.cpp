/*
 * Passes reads and writes to an inner transport that open() creates when there is none; an Error
 * in either discards it, so the next call opens a new one unless stopped_ holds a reason not to.
 */
#include "ReopeningTransport.h"

#include "Error.h"

namespace tolk {

Transport& ReopeningTransport::open() {
    if (!stopped_.empty()) {
        throw Error(stopped_);
    }
    if (!inner_) {
        // If opening throws, inner_ stays empty and the generation does not change.
        inner_ = openTransport(port_, baud_);
        ++generation_;
    }
    return *inner_;
}

void ReopeningTransport::write(const std::vector<uint8_t>& bytes) {
    Transport& link = open();
    try {
        link.write(bytes);
    } catch (const TargetStoppedError& e) {
        stopped_ = std::string(e.what()) + "; it is not started again (restart tolk serve)";
        inner_.reset();
        throw Error(stopped_);
    } catch (const Error&) {
        inner_.reset();
        throw;
    }
}

size_t ReopeningTransport::read(uint8_t* buffer, size_t size, std::chrono::milliseconds timeout) {
    Transport& link = open();
    try {
        return link.read(buffer, size, timeout);
    } catch (const TargetStoppedError& e) {
        stopped_ = std::string(e.what()) + "; it is not started again (restart tolk serve)";
        inner_.reset();
        throw Error(stopped_);
    } catch (const Error&) {
        inner_.reset();
        throw;
    }
}

}  // namespace tolk
