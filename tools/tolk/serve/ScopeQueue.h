// Who has the target's one scope. A capture the server runs (from a page or the
// API) and a client's lease for a capture of its own (the command line through the
// server) each take a turn; whoever comes while another has it waits in line, and
// says so. A lease lapses when its client has sent nothing for kLeaseIdle, so a
// vanished client never keeps the scope.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

namespace tolk {

class ScopeQueue {
  public:
    static constexpr std::chrono::seconds kLeaseIdle{10};

    explicit ScopeQueue(std::chrono::milliseconds leaseIdle = kLeaseIdle) : leaseIdle_(leaseIdle) {}

    // Waits up to `wait` for the scope and takes it for `who` ("a capture from a
    // page"); returns the turn's number. `waiting` is told once, with what holds the
    // scope, when it has to wait; `stop` is asked while it waits, and true ends the
    // wait with InterruptedError. ConflictError "the scope is taken: ..." when the
    // wait ends without a turn.
    uint64_t take(const std::string& who, std::chrono::milliseconds wait, bool lease,
                  const std::function<void(const std::string& holder)>& waiting = {},
                  const std::function<bool()>& stop = {});
    void give(uint64_t turn);
    // For one who takes turn after turn (the page's Normal run): returns once nobody
    // waits for the scope, or one who waited has it, or after `limit`; so those in line
    // get their turn between two of its own.
    void letOthersFirst(std::chrono::milliseconds limit);
    // Ends every wait with InterruptedError, now and from now on: the server stops.
    void close();

    // Whether a write to the scope may go out for a client showing `lease` (0: none):
    // when nobody has the scope, or that lease has it, which then counts as seen.
    bool mayWrite(uint64_t lease);

  private:
    bool freeLocked(std::chrono::steady_clock::time_point now);

    const std::chrono::milliseconds leaseIdle_;
    std::mutex mutex_;
    std::condition_variable changed_;
    uint64_t turn_ = 0;  // 0: nobody has the scope
    uint64_t next_ = 1;
    size_t waiters_ = 0;  // in take(), waiting for a turn
    std::string who_;
    bool lease_ = false;
    std::chrono::steady_clock::time_point seen_;
    bool closed_ = false;
};

// A turn given back when it goes out of scope.
class ScopeTurn {
  public:
    ScopeTurn(ScopeQueue& queue, uint64_t turn) : queue_(queue), turn_(turn) {}
    ~ScopeTurn() { queue_.give(turn_); }
    ScopeTurn(const ScopeTurn&) = delete;
    ScopeTurn& operator=(const ScopeTurn&) = delete;

  private:
    ScopeQueue& queue_;
    uint64_t turn_;
};

}  // namespace tolk
