// The HTTP side of `tolk serve`: the page's files, the JSON API over Dashboard and
// the server-sent event stream, behind the HttpGate that holds the connections and
// their limits. Every request must name this machine in its Host
// header; every POST (all of them change the target or what the server does with
// it) must carry the start-up token in X-Tolk-Token and a JSON body of at most
// kMaxBody bytes. A refused request changes nothing.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "Dashboard.h"
#include "EventHub.h"
#include "HttpGate.h"

namespace httplib {
class Stream;
}

namespace tolk {

class DashboardServer {
  public:
    static constexpr size_t kMaxBody = 64 * 1024;

    // Neither is owned.
    DashboardServer(Dashboard& dashboard, EventHub& hub, std::string token);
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
    bool serve(httplib::Stream& stream);
    bool hostAllowed(const std::string& host) const;

    Dashboard& dashboard_;
    EventHub& hub_;
    const std::string token_;
    std::string machineName_;
    std::vector<std::string> machineAddresses_;  // as the server started
    int port_ = 0;
    std::unique_ptr<Routes> server_;
    HttpGate gate_;
};

}  // namespace tolk
