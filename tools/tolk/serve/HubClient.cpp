/*
 * Runs the command line's work through a server over HTTP: it checks the URL, finds a token and
 * keeps one httplib client for the life of the object. The POST calls go through post(), which
 * takes the mutex, adds the token and any lease, and turns an answer other than 200 into an
 * exception. leaseScope() sets the lease that later posts carry; releaseScope(), which the
 * destructor calls too, clears it. The mutex is not recursive, so no caller of post() may hold it.
 */
#include "HubClient.h"

#include <httplib.h>

#include <nlohmann/json.hpp>

#include "Client.h"
#include "Error.h"
#include "ServerRecord.h"
#include "ServiceHex.h"

namespace tolk {

using nlohmann::json;

namespace {

// The failure the server reports, as the error type the same failure has on a link
// of one's own.
[[noreturn]] void throwServerError(int status, const std::string& body) {
    // A body that is not JSON gives a discarded value instead of an exception, so is_object() is
    // false and the message for status 502 becomes "the server answered 502".
    const json j = json::parse(body, nullptr, false);
    const std::string message = j.is_object() && j.value("error", json()).is_string()
                                    ? j.at("error").get<std::string>()
                                    : "the server answered " + std::to_string(status);
    // A missing or unknown kind ends in the plain Error below.
    const std::string kind = j.is_object() ? j.value("kind", std::string()) : std::string();
    if (kind == "refused") {
        throw RefusedError(message, static_cast<uint8_t>(j.value("status", 0)));
    }
    if (kind == "timeout") {
        throw TimeoutError(message);
    }
    if (kind == "usage") {
        throw UsageError(message);
    }
    throw Error(message);
}

}  // namespace

bool isServerUrl(const std::string& port) {
    return port.rfind("http://", 0) == 0;
}

HubClient::HubClient(const std::string& url, std::string token, std::chrono::milliseconds timeout)
    : url_(url), token_(std::move(token)), timeout_(timeout) {
    const std::string rest = url.substr(7);
    const size_t colon = rest.rfind(':');
    const size_t slash = rest.find('/');
    const std::string portText =
        colon == std::string::npos
            ? ""
            : rest.substr(colon + 1,
                          slash == std::string::npos ? std::string::npos : slash - colon - 1);
    // Nothing but a single slash may follow the port, and five digits at most keep std::stoi below
    // from overflowing.
    if (!isServerUrl(url) || colon == std::string::npos || portText.empty() ||
        portText.find_first_not_of("0123456789") != std::string::npos || portText.size() > 5 ||
        (slash != std::string::npos && slash + 1 != rest.size())) {
        throw UsageError("bad --port '" + url + "': a server is named http://HOST:PORT");
    }
    url_ = "http://" + rest.substr(0, slash);
    // Without a record the token stays empty, which post() looks at when the server answers 403.
    if (token_.empty()) {
        if (const std::optional<ServerRecord> r = readServerRecord(std::stoi(portText))) {
            token_ = r->token;
        }
    }
    http_ = std::make_unique<httplib::Client>(url_);
    http_->set_connection_timeout(std::chrono::seconds(5));
    http_->set_keep_alive(true);
    // One small request after another: waiting to fill a segment would cost each one
    // a delayed acknowledgement.
    http_->set_tcp_nodelay(true);
}

// An exception leaving a destructor would end the program, so a failed release is dropped here.
HubClient::~HubClient() {
    try {
        releaseScope();
    } catch (const Error&) {
    }
}

std::string HubClient::post(const std::string& path, const std::string& body,
                            std::chrono::milliseconds wait) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The answer may take the whole `wait`, as in the scope's queue, so reading goes on 5 seconds
    // longer to let the server's own verdict arrive first.
    http_->set_read_timeout(wait + std::chrono::seconds(5));
    httplib::Headers headers{{"X-Tolk-Token", token_}, {"X-Tolk-Client", "the command line"}};
    if (lease_ != 0) {
        headers.emplace("X-Tolk-Lease", std::to_string(lease_));
    }
    auto r = http_->Post("/api/v1" + path, headers, body, "application/json");
    if (!r) {
        throw Error("the tolk server at " + url_ + " does not answer (" +
                    httplib::to_string(r.error()) + "); is tolk serve running there?");
    }
    if (r->status != 200) {
        if (r->status == 403 && token_.empty()) {
            throw Error("the tolk server at " + url_ +
                        " wants its token: give --token, or run tolk as the user who started it");
        }
        throwServerError(r->status, r->body);
    }
    return r->body;
}

// The bytes travel as hex both ways. With a timeout of 1000 ms, post() gets 3000 ms and adds its 5
// seconds, so the read gives up after 8.
std::vector<uint8_t> HubClient::request(const std::vector<uint8_t>& data) {
    // The server's own time-out applies on the link; this one only bounds the wait for
    // a server that has stopped answering.
    const json reply =
        json::parse(post("/link/request", json{{"data", hexOfBytes(data)}}.dump(), timeout_ * 3),
                    nullptr, false);
    if (!reply.is_object() || !reply.value("data", json()).is_string()) {
        throw Error("the tolk server at " + url_ + " gave no reply data");
    }
    const std::optional<std::vector<uint8_t>> bytes =
        bytesOfHex(reply.at("data").get<std::string>());
    if (!bytes) {
        throw Error("the tolk server at " + url_ + " gave no reply data");
    }
    return *bytes;
}

std::string HubClient::descriptionText() {
    // This is a GET, so it cannot use post() and must take the lock itself.
    std::lock_guard<std::mutex> lock(mutex_);
    http_->set_read_timeout(std::chrono::seconds(30));
    auto r = http_->Get(
        "/api/v1/description",
        httplib::Headers{{"X-Tolk-Token", token_}, {"X-Tolk-Client", "the command line"}});
    if (!r) {
        throw Error("the tolk server at " + url_ + " does not answer (" +
                    httplib::to_string(r.error()) + "); is tolk serve running there?");
    }
    if (r->status != 200) {
        throwServerError(r->status, r->body);
    }
    return r->body;
}

// Asks first with waitMs 0, to learn at once who holds the scope, and only then queues with waitMs
// 600000.
void HubClient::leaseScope(const std::function<void(const std::string& holder)>& waiting) {
    constexpr auto kQueue = std::chrono::minutes(10);
    json reply;
    try {
        reply = json::parse(post("/scope/lease", json{{"waitMs", 0}}.dump(), timeout_));
    } catch (const Error& e) {
        // Taken: say so, then wait in the queue.
        if (std::string(e.what()).find("the scope is taken") == std::string::npos) {
            // The text looked for is how ScopeQueue::take begins its ConflictError; an error
            // worded otherwise ends the call instead of leading to the queue.
            throw;
        }
        waiting(e.what());
        reply = json::parse(post("/scope/lease",
                                 json{{"waitMs", std::chrono::milliseconds(kQueue).count()}}.dump(),
                                 kQueue));
    }
    // A reply without a lease leaves 0, which means none: no header is sent and there is nothing
    // to release.
    lease_ = reply.value("lease", uint64_t{0});
}

void HubClient::announce(const std::string& text) {
    try {
        post("/activity", json{{"text", text}}.dump(), timeout_);
    } catch (const Error&) {
    }
}

void HubClient::releaseScope() {
    if (lease_ == 0) {
        return;
    }
    const uint64_t lease = lease_;
    post("/scope/release", json{{"lease", lease}}.dump(), timeout_);
    // Cleared only once the post has succeeded, so after a failure the destructor tries again.
    lease_ = 0;
}

}  // namespace tolk
