/*
 * Runs a thread for each watch of another client, polling its signals and publishing the samples
 * on a hub of its own. open() starts a watch and returns the hub to stream from, or nullptr;
 * check() then repeats the parse to give the reason as an exception. A watch ends when its reader
 * has gone or stop() is called, and its finished thread is joined by the next open() or by stop().
 */
#include "ClientWatch.h"

#include "DashboardJson.h"
#include "QueryText.h"

namespace tolk {

ClientWatches::~ClientWatches() {
    stop();
}

ClientWatches::Request ClientWatches::parse(const std::string& query) {
    Request r;
    r.signals = api_.watchSignals(queryParameter(query, "signals"));
    const std::string interval = queryParameter(query, "intervalMs");
    if (!interval.empty()) {
        // At most seven digits are let through, so stol cannot overflow; a sign or a space fails
        // the digit test.
        if (interval.size() > 7 || interval.find_first_not_of("0123456789") != std::string::npos ||
            std::stol(interval) < 1 || std::stol(interval) > 3600000) {
            throw RequestError("\"intervalMs\" must be an integer from 1 to 3600000");
        }
        r.interval = std::chrono::milliseconds(std::stol(interval));
    }
    return r;
}

void ClientWatches::check(const std::string& query) {
    // Throws by itself for a bad query; a good one leaves only the limit as the reason.
    parse(query);
    throw ConflictError(std::to_string(kMaxWatches) +
                        " watches of other clients run already; end one first");
}

std::shared_ptr<EventHub> ClientWatches::open(const std::string& query) {
    Request request;
    try {
        request = parse(query);
    } catch (const Error&) {
        return nullptr;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    // Finished watches are cleared first, so they do not count towards the limit.
    reap();
    if (stopping_ || watches_.size() >= kMaxWatches) {
        return nullptr;
    }
    auto watch = std::make_unique<Watch>();
    watch->hub = std::make_shared<EventHub>();
    Watch& w = *watch;
    // The thread keeps a reference to the Watch, which stays valid because moving the unique_ptr
    // does not move the object.
    w.thread = std::thread([this, &w, request] { run(w, request); });
    watches_.push_back(std::move(watch));
    return w.hub;
}

void ClientWatches::run(Watch& w, Request request) {
    auto session = api_.newSession();
    const auto opened = std::chrono::steady_clock::now();
    auto next = opened;
    for (;;) {
        // The stream subscribes as soon as it is open; once it has gone, so has the
        // watch.
        const bool unread = w.hub->subscribers() == 0;
        // A new watch has five seconds to get its first subscriber.
        if (stopping_ ||
            (unread && std::chrono::steady_clock::now() - opened > std::chrono::seconds(5))) {
            break;
        }
        // Sleeps at most 50 ms at a time, so stop() is not held up by a long interval.
        while (!stopping_ && std::chrono::steady_clock::now() < next) {
            std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
                next - std::chrono::steady_clock::now(), std::chrono::milliseconds(50)));
        }
        // Missed polls are not made up: with 500 ms and a first poll of 1200 ms, the next due time
        // is 1200, not 1000.
        next = std::max(next + request.interval, std::chrono::steady_clock::now());
        if (unread) {
            continue;
        }
        try {
            w.hub->publish("sample", api_.poll(*session, request.signals));
        } catch (const Error& e) {
            w.hub->publish("error", {{"error", e.what()}, {"kind", errorKind(e)}});
        }
    }
    w.hub->close();
    // Set last, so reap() joins only a thread that has nothing left to do.
    w.done = true;
}

void ClientWatches::reap() {
    for (auto it = watches_.begin(); it != watches_.end();) {
        if ((*it)->done) {
            (*it)->thread.join();
            it = watches_.erase(it);
        } else {
            ++it;
        }
    }
}

void ClientWatches::stop() {
    // Set before the lock is taken: an open() that comes later sees it and starts nothing, and one
    // already under way has its watch in the list by the time of the swap.
    stopping_ = true;
    std::list<std::unique_ptr<Watch>> all;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        all.swap(watches_);
    }
    for (auto& w : all) {
        if (w->thread.joinable()) {
            w->thread.join();
        }
    }
}

}  // namespace tolk
