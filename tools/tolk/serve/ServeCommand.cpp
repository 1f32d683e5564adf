/*
 * Starts the dashboard server and keeps it running until SIGINT or SIGTERM. runServe() parses the
 * address, builds the link, dashboard and server on top of one another, binds, and checks that no
 * other server holds the link before it starts the dashboard. A separate thread waits for the
 * signal and stops the server, after which run() returns and the dashboard and the record are
 * cleared up.
 */
#include "ServeCommand.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <iostream>
#include <thread>

#include "Client.h"
#include "Dashboard.h"
#include "DashboardServer.h"
#include "DashboardSets.h"
#include "Description.h"
#include "Error.h"
#include "EventHub.h"
#include "Guard.h"
#include "ReopeningTransport.h"
#include "ServerRecord.h"

namespace tolk {

// Splits at the last colon, so "[::1]:8080" gives the host "::1", without its brackets, and the
// port 8080.
std::pair<std::string, int> parseListen(const std::string& listen) {
    const size_t colon = listen.rfind(':');
    const std::string bad =
        "bad --listen '" + listen + "': HOST:PORT expected, e.g. 127.0.0.1:8080";
    if (colon == std::string::npos || colon == 0 || colon + 1 == listen.size()) {
        throw UsageError(bad);
    }
    std::string host = listen.substr(0, colon);
    const std::string portText = listen.substr(colon + 1);
    // Five digits at most keep std::stoi from overflowing; 99999 still gets through and is refused
    // by the range check below.
    if (portText.find_first_not_of("0123456789") != std::string::npos || portText.size() > 5) {
        throw UsageError(bad);
    }
    const int port = std::stoi(portText);
    if (port > 65535) {
        throw UsageError(bad);
    }
    if (host.front() == '[') {
        // "[]" has no address inside and is refused by the size.
        if (host.back() != ']' || host.size() < 3) {
            throw UsageError(bad);
        }
        host = host.substr(1, host.size() - 2);
    } else if (host.find(':') != std::string::npos) {
        // In "::1:8080" the last colon could belong to the address, so the brackets are required.
        throw UsageError(bad + " (an IPv6 address goes in brackets)");
    }
    return {host, port};
}

int runServe(const ServeOptions& options, const Description& model) {
    const auto [host, port] = parseListen(options.listen);

    // Every thread started from here on leaves SIGINT and SIGTERM to the waiter below.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    ::signal(SIGPIPE, SIG_IGN);

    ReopeningTransport link(options.port, options.baud);
    Client client(link, std::chrono::milliseconds(options.timeoutMs));
    EventHub hub;
    Dashboard dashboard(link, client, model, hub);
    // The same token from one start to the next; without a place to keep it, one for
    // this run.
    std::string token;
    // Failing to keep a token is no reason not to serve: a fresh one is made and a warning
    // printed.
    try {
        token = keptToken(options.newToken);
    } catch (const Error& e) {
        std::cerr << "tolk serve: " << e.what() << "; the token lasts for this run only"
                  << std::endl;
        token = makeToken();
    }
    DashboardSets sets(
        dashboard, hub,
        SetFolder(options.setsFolder.empty() ? SetFolder::defaultPath() : options.setsFolder));
    DashboardServer server(dashboard, hub, sets, token);
    const int bound = server.bind(host, port);
    // This must come before the run writes its own record, which names the same link.
    if (const std::optional<ServerRecord> holder = serverHolding(options.port)) {
        throw Error(options.port + " is held by tolk serve (pid " + std::to_string(holder->pid) +
                    ") at " + holder->url + "; open that one, or go through it: tolk --port " +
                    holder->url + " ...");
    }

    // sigwait takes a signal that is blocked, and stop() then runs in an ordinary thread, free of
    // the limits on what a signal handler may call.
    std::thread waiter([&server, stopSignals] {
        int received = 0;
        sigwait(&stopSignals, &received);
        server.stop();
    });
    waiter.detach();

    dashboard.start();
    const bool wildcard = host == "0.0.0.0" || host == "::";
    const std::string shown = wildcard                              ? "127.0.0.1"
                              : host.find(':') != std::string::npos ? "[" + host + "]"
                                                                    : host;
    // Uses the port that bind() returned, since the one asked for may be 0.
    const std::string url = "http://" + shown + ":" + std::to_string(bound);
    // The command line and scripts find the token here; a server that cannot write it
    // still serves the URL it prints.
    std::string record;
    // The path stays empty when writing fails, and the end of the run then has no record to
    // remove.
    try {
        record =
            writeServerRecord(bound, {url, token, options.port, static_cast<long>(::getpid())});
    } catch (const Error& e) {
        std::cerr << "tolk serve: " << e.what() << "; clients need --token" << std::endl;
    }
    std::cout << "dashboard for " << model.image << " on " << link.describe() << ": " << url
              << "/?token=" << token << std::endl;
    std::cerr << "tolk serve: open the URL above in a browser; tolk --port " << url
              << " ... goes through this server; Ctrl-C ends" << std::endl;
    // Blocks until the waiter calls stop(); the dashboard is stopped only after that, when
    // requests are no longer being served.
    server.run();
    dashboard.stop();
    if (!record.empty()) {
        removeServerRecord(record);
    }
    return 0;
}

}  // namespace tolk
