// The watches of the server's other clients, one of each client's own: its signals
// polled at its interval on a thread of its own, each poll published to a hub of its
// own that the client's event stream reads. A watch ends when its stream closes or
// the server stops.
#pragma once

#include <atomic>
#include <chrono>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "ClientApi.h"
#include "EventHub.h"

namespace tolk {

class ClientWatches {
  public:
    // At most this many run at once; the pages' own watch is not one of them.
    static constexpr size_t kMaxWatches = 16;

    explicit ClientWatches(ClientApi& api) : api_(api) {}
    ~ClientWatches();
    ClientWatches(const ClientWatches&) = delete;
    ClientWatches& operator=(const ClientWatches&) = delete;

    // For "signals=A,B&intervalMs=N" (URL-encoded): the hub of a new watch, or null
    // when the query is not a valid watch or too many run; check() then says why.
    std::shared_ptr<EventHub> open(const std::string& query);
    // Throws RequestError or ConflictError for a query open() does not take.
    void check(const std::string& query);
    // Ends every watch and waits for their threads.
    void stop();

  private:
    struct Watch {
        std::shared_ptr<EventHub> hub;
        std::thread thread;
        std::atomic<bool> done{false};
    };
    struct Request {
        std::vector<Named> signals;
        std::chrono::milliseconds interval{500};
    };
    Request parse(const std::string& query);
    void run(Watch& watch, Request request);
    void reap();  // joins the threads of watches that have ended

    ClientApi& api_;
    std::mutex mutex_;
    std::list<std::unique_ptr<Watch>> watches_;
    std::atomic<bool> stopping_{false};
};

}  // namespace tolk
