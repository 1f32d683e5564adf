// A simulator on a TCP port and `tolk serve` on it, both as the separate programs a
// user starts, for tests that talk HTTP to the server. Every wait is bounded.
#pragma once

#include <httplib.h>

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "Subprocess.h"

namespace serve_test {

struct Image {
    const char* name;
    const char* simulator;
};

extern const Image kF051;
extern const Image kF072;

// The simulator's description, written to a file as the build does beside each image.
std::string descriptionFile(const Image& image);

// The first line on `fd` that starts with `prefix`, within 60 s ("" and a test
// failure when none comes).
std::string lineStartingWith(int fd, const std::string& prefix);

// The port a simulator started with `--serial tcp:0` announces on `stderrFd`.
uint16_t announcedPort(int stderrFd);

class Simulator {
  public:
    // On 127.0.0.1:port; with 0 the simulator takes a free port the system picks. As
    // fast as it goes, or in real time (the firmware's time and the line's 115200 baud
    // kept to the clock).
    Simulator(const Image& image, uint16_t port = 0, bool realTime = false);
    // Neither program ends on its own; both are stopped with SIGTERM.
    ~Simulator() { child_->terminate(); }
    uint16_t port() const { return port_; }

  private:
    uint16_t port_;
    std::unique_ptr<tools::Subprocess> child_;
};

class Server {
  public:
    // `tolk --port tcp:127.0.0.1:PORT --model DESCRIPTION serve` on a free port.
    Server(uint16_t targetPort, const std::string& description);
    // The same on any --port form (exec:COMMAND, ...).
    // `serveArgs` follow serve's own --listen.
    Server(const std::string& targetPort, const std::string& description,
           const std::vector<std::string>& serveArgs = {});
    ~Server() { child_->terminate(); }

    uint16_t port() const { return port_; }
    pid_t pid() const { return child_->pid(); }
    const std::string& token() const { return token_; }
    const std::string& url() const { return url_; }

    // A new HTTP client for this server (one per thread).
    std::unique_ptr<httplib::Client> client() const;

    struct Reply {
        int status = 0;  // 0: no answer at all
        nlohmann::json body;
        std::string text;
    };
    Reply get(const std::string& path) const;
    // With the token unless `token` says otherwise.
    Reply post(const std::string& path, const nlohmann::json& body,
               const std::string* token = nullptr) const;

    // Sends `request` as it stands on a connection of its own and reads the response
    // (its head and as much body as Content-Length says) within `wait`.
    Reply raw(const std::string& request,
              std::chrono::milliseconds wait = std::chrono::seconds(30)) const;

  private:
    std::unique_ptr<tools::Subprocess> child_;
    uint16_t port_ = 0;
    std::string token_;
    std::string url_;
};

Server::Reply toReply(const httplib::Result& result);

}  // namespace serve_test
