/*
 * Hands out one numbered turn at a time under a mutex, with turn_ at 0 while the scope is free.
 * take() waits until freeLocked() finds it free, give() and close() wake those waiting, and
 * mayWrite() both checks a lease and keeps it alive.
 */
#include "ScopeQueue.h"

#include "DashboardJson.h"
#include "Interrupt.h"

namespace tolk {

bool ScopeQueue::freeLocked(std::chrono::steady_clock::time_point now) {
    // The caller holds the mutex. Only a lease can lapse; any other turn lasts until give().
    if (turn_ != 0 && lease_ && now - seen_ > leaseIdle_) {
        turn_ = 0;  // its client has gone quiet
    }
    return turn_ == 0;
}

uint64_t ScopeQueue::take(const std::string& who, std::chrono::milliseconds wait, bool lease,
                          const std::function<void(const std::string& holder)>& waiting,
                          const std::function<bool()>& stop) {
    std::unique_lock<std::mutex> lock(mutex_);
    const auto deadline = std::chrono::steady_clock::now() + wait;
    bool told = false;
    // Counts this caller in waiters_ once, however often the loop runs, and takes it off again on
    // a return or an exception.
    struct Waiter {
        size_t& count;
        bool counted = false;
        void start() {
            if (!counted) {
                ++count;
                counted = true;
            }
        }
        ~Waiter() {
            if (counted) {
                --count;
            }
        }
    } waiter{waiters_};
    while (!freeLocked(std::chrono::steady_clock::now())) {
        waiter.start();
        if (closed_) {
            throw InterruptedError();
        }
        const std::string holder = who_;
        // With a wait of 0 a taken scope ends here, before `waiting` is called.
        if (std::chrono::steady_clock::now() >= deadline) {
            throw ConflictError("the scope is taken: " + holder + " is running");
        }
        if (!told && waiting) {
            told = true;
            lock.unlock();
            waiting(holder);
            lock.lock();
            // The scope may have changed hands while the lock was open, so look again.
            continue;
        }
        if (stop && stop()) {
            throw InterruptedError();
        }
        // Woken when a turn ends; a lease that lapses ends without a word.
        changed_.wait_until(lock, std::min(deadline, std::chrono::steady_clock::now() +
                                                         std::chrono::milliseconds(100)));
    }
    turn_ = next_++;
    who_ = who;
    lease_ = lease;
    seen_ = std::chrono::steady_clock::now();
    changed_.notify_all();  // one letting others first sees its turn taken
    return turn_;
}

void ScopeQueue::give(uint64_t turn) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Numbers are not reused: if lease 3 lapsed and turn 4 began, give(3) leaves turn 4 alone.
        if (turn_ != turn) {
            return;  // lapsed already
        }
        turn_ = 0;
    }
    changed_.notify_all();
}

void ScopeQueue::letOthersFirst(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, limit, [&] { return closed_ || waiters_ == 0 || turn_ != 0; });
}

void ScopeQueue::close() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        closed_ = true;
    }
    changed_.notify_all();
}

bool ScopeQueue::mayWrite(uint64_t lease) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto now = std::chrono::steady_clock::now();
    if (freeLocked(now)) {
        return true;
    }
    if (lease_ && lease != 0 && lease == turn_) {
        // Each write restarts the idle time: with the default 10 seconds, a lease that writes at 8
        // s lasts until 18 s.
        seen_ = now;
        return true;
    }
    return false;
}

}  // namespace tolk
