// The dashboard's connections, in one event loop: it accepts them, reads each request
// (its head and its body) within a size bound and a time limit, keeps the event
// streams and writes every event to them, and hands each request that has arrived
// whole to a few workers, which answer it through the HTTP library. No client holds a
// thread while it sends slowly, reads nothing or keeps a stream open, so none can
// starve the others.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace httplib {
class Stream;
}

namespace tolk {

class EventHub;

class HttpGate {
  public:
    // A request head (request line and headers) above this is refused with 431.
    static constexpr size_t kMaxHeadBytes = 8 * 1024;
    // A request must have arrived whole (head and body) this long after the
    // connection opened or the previous answer went out; else 408 and the end of the
    // connection (an idle one just ends).
    static constexpr std::chrono::seconds kRequestTimeout{5};
    // Open event streams; a page beyond them is answered 503.
    static constexpr size_t kMaxStreams = 64;
    // Connections of any kind; one beyond them is closed as it comes.
    static constexpr size_t kMaxConnections = 512;
    // Threads that answer requests (while one waits for the target, the others go on).
    static constexpr size_t kWorkers = 8;
    // An answer that the client does not take within this ends its connection.
    static constexpr std::chrono::seconds kWriteTimeout{5};
    // A comment line on every stream this often finds pages that have gone away.
    static constexpr std::chrono::seconds kPingInterval{10};
    // Events that a stream's page has not taken, above which the stream ends.
    static constexpr size_t kMaxStreamBacklog = 1024 * 1024;

    struct Hooks {
        // Answers the one request at the start of the stream's bytes (the HTTP
        // library does); false when the connection must end after it.
        std::function<bool(httplib::Stream&)> serve;
        // Whether GET /api/v1/events (or /api/events) with this Host header and query
        // opens a stream here; when it does not, the request goes to `serve`, which
        // refuses it.
        std::function<bool(const std::string& host, const std::string& query)> streamAllowed;
        // For any other GET: a hub of the request's own whose events its stream carries
        // (a client's watch), or null to hand the request to `serve`. The stream ends
        // when that hub closes or the client goes away.
        std::function<std::shared_ptr<EventHub>(const std::string& path, const std::string& query,
                                                const std::string& host)>
            streamHub;
    };

    // Bodies above maxBody are not read: the request goes to `serve` at once with its
    // head alone, to be refused there, and the connection ends after the answer.
    HttpGate(EventHub& hub, size_t maxBody, Hooks hooks);
    ~HttpGate();
    HttpGate(const HttpGate&) = delete;
    HttpGate& operator=(const HttpGate&) = delete;

    // Binds to HOST:PORT (PORT 0: any free one) and returns the port. Throws Error
    // when the address cannot be bound.
    int bind(const std::string& host, int port);
    // Serves in this thread until stop().
    void run();
    // From any thread.
    void stop();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace tolk
