// The command line's side of a server that holds the link: the server's API calls
// it needs to run every subcommand through it. Requests go out as
// /api/v1/link/request and come back as the reply's data or the Error, RefusedError
// or TimeoutError the server met, in the server's words.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace httplib {
class Client;
}

namespace tolk {

class HubClient {
  public:
    // `url` is http://HOST:PORT; without `token`, the one the server on that port
    // wrote to its record. Throws UsageError for a URL of another form.
    HubClient(const std::string& url, std::string token, std::chrono::milliseconds timeout);
    ~HubClient();

    std::vector<uint8_t> request(const std::vector<uint8_t>& data);
    // The model description the server was started with.
    std::string descriptionText();

    // Takes the scope for a capture of this client's own, waiting in the server's
    // queue while another capture runs; `waiting` is told once, with the server's
    // words for what holds it.
    void leaseScope(const std::function<void(const std::string& holder)>& waiting);
    void releaseScope();

    // Tells the server's pages what this client did; a failure to is not one of the
    // command's.
    void announce(const std::string& text);

    const std::string& url() const { return url_; }

  private:
    std::string post(const std::string& path, const std::string& body,
                     std::chrono::milliseconds wait);

    std::string url_;
    std::string token_;
    std::chrono::milliseconds timeout_;
    std::mutex mutex_;  // one request at a time on the one connection
    std::unique_ptr<httplib::Client> http_;
    uint64_t lease_ = 0;
};

// True for a --port that names a server instead of a link.
bool isServerUrl(const std::string& port);

}  // namespace tolk
