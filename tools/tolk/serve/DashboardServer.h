// The HTTP side of `tolk serve`: the page's files, the JSON API over Dashboard and
// The HTTP side of `tolk serve`: the page's files, the JSON API over Dashboard and
// ClientApi, and the server-sent event streams, behind the HttpGate that holds the
// connections and their limits. Every request must name this machine in its Host
// header; every POST (all of them change the target or what the server does with
// it) must carry the start-up token in X-Tolk-Token and a JSON body of at most
// kMaxBody bytes; on an address beyond loopback the API's reads need the token too.
// A refused request changes nothing.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "ClientWatch.h"
#include "Dashboard.h"
#include "DashboardSets.h"
#include "EventHub.h"
#include "HttpGate.h"

namespace httplib {
class Stream;
}

namespace tolk {

class DashboardServer {
  public:
    static constexpr size_t kMaxBody = 64 * 1024;
    // Of the gate's workers, at most this many serve requests that last.
    static constexpr int kMaxLongRequests = HttpGate::kWorkers / 2;

    // Neither is owned.
    DashboardServer(Dashboard& dashboard, EventHub& hub, DashboardSets& sets, std::string token);
    ~DashboardServer();

    // Binds to HOST:PORT (PORT 0: any free one) and returns the port. Throws Error
    // when the address cannot be bound.
    int bind(const std::string& host, int port);
    // Serves until stop().
    void run();
    // From any thread: ends the event streams and the server.
    void stop();

  private:
    class Routes;
    void routes();
    // The API's endpoints under `prefix`.
    void routesUnder(const std::string& prefix);
    // The parameter sets' endpoints under `prefix`.
    void setRoutesUnder(const std::string& prefix);
    bool serve(httplib::Stream& stream);
    bool hostAllowed(const std::string& host) const;
    // Whether the gate opens the pages' event stream for this Host and query.
    bool streamAllowed(const std::string& host, const std::string& query) const;
    // The hub of a client's watch stream the gate opens, or null when it is none.
    std::shared_ptr<EventHub> watchStream(const std::string& path, const std::string& query,
                                          const std::string& host);
    // Holds one of the few workers that a request which lasts (a client's watch
    // stream, a capture answered when done, a wait for the scope) may take, so that
    // the others stay free for the pages; ConflictError when all are taken.
    std::shared_ptr<void> longRequest();

    Dashboard& dashboard_;
    EventHub& hub_;
    DashboardSets& sets_;
    const std::string token_;
    std::string machineName_;
    std::vector<std::string> machineAddresses_;  // as the server started
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    bool readsNeedToken_ = false;  // listening beyond loopback
    std::atomic<int> longRequests_{0};
    ClientWatches watches_;
    std::unique_ptr<Routes> server_;
    HttpGate gate_;
};

}  // namespace tolk
