/*
 * Formats each event once and copies the text into the queue of every subscriber it is meant for.
 * The hub's lock is held while queues are filled or closed, and each queue has its own lock, taken
 * second. A subscriber's callback therefore runs under the hub's lock and must not call back into
 * the hub, or it would deadlock.
 */
#include "EventHub.h"

#include <algorithm>

namespace tolk {

bool EventQueue::pop(std::string& event, std::chrono::milliseconds wait) {
    std::unique_lock<std::mutex> lock(mutex_);
    ready_.wait_for(lock, wait, [&] { return closed_ || !events_.empty(); });
    // Closing wins over delivery: events still queued when the queue closes are never handed out.
    // A wait of zero makes this a plain poll.
    if (closed_ || events_.empty()) {
        return false;
    }
    event = std::move(events_.front());
    events_.pop_front();
    return true;
}

bool EventQueue::closed() {
    std::lock_guard<std::mutex> lock(mutex_);
    return closed_;
}

void EventQueue::push(const std::string& event) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (events_.size() >= kLimit) {
            events_.pop_front();
        }
        events_.push_back(event);
    }
    // Both wake-ups come after the queue's lock is released, so a callback may call pop() or
    // closed() directly.
    ready_.notify_one();
    notify();
}

void EventQueue::notify() {
    if (notify_) {
        notify_();
    }
}

void EventQueue::close() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        closed_ = true;
    }
    ready_.notify_all();
    notify();
}

std::string EventHub::format(const std::string& kind, const nlohmann::json& data) {
    // dump() escapes line breaks inside strings, so the data stays on one line.
    return "event: " + kind +
           "\ndata: " + data.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) +
           "\n\n";
}

std::shared_ptr<EventQueue> EventHub::subscribe(std::function<void()> notify,
                                                const std::string& tab) {
    auto queue = std::make_shared<EventQueue>();
    queue->notify_ = std::move(notify);
    queue->tab_ = tab;
    std::lock_guard<std::mutex> lock(mutex_);
    // The caller still gets a usable queue, but it is not registered, and its pop() returns false
    // at once.
    if (closed_) {
        queue->close();
        return queue;
    }
    // Replay and registration share one lock, so a concurrent sticky publish arrives exactly once,
    // by replay or by push. Kinds replay in the map's key order, not in the order they were
    // published.
    for (const auto& [kind, event] : sticky_) {
        queue->push(event);
    }
    queues_.push_back(queue);
    return queue;
}

void EventHub::unsubscribe(const std::shared_ptr<EventQueue>& queue) {
    std::lock_guard<std::mutex> lock(mutex_);
    queues_.erase(std::remove(queues_.begin(), queues_.end(), queue), queues_.end());
}

size_t EventHub::subscribers() {
    std::lock_guard<std::mutex> lock(mutex_);
    return queues_.size();
}

std::set<std::string> EventHub::tabs() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::set<std::string> out;
    for (const auto& queue : queues_) {
        out.insert(queue->tab_);
    }
    return out;
}

void EventHub::publishTo(const std::string& tab, const std::string& kind,
                         const nlohmann::json& data) {
    const std::string event = format(kind, data);
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& queue : queues_) {
        if (queue->tab_ == tab) {
            queue->push(event);
        }
    }
}

void EventHub::publish(const std::string& kind, const nlohmann::json& data, bool sticky) {
    const std::string event = format(kind, data);
    std::lock_guard<std::mutex> lock(mutex_);
    if (sticky) {
        // Only the latest event of a kind is kept, already formatted.
        sticky_[kind] = event;
    }
    for (const auto& queue : queues_) {
        queue->push(event);
    }
}

void EventHub::close() {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
    for (const auto& queue : queues_) {
        queue->close();
    }
    queues_.clear();
}

}  // namespace tolk
