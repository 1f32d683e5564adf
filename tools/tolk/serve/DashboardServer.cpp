#include "DashboardServer.h"

#include <unistd.h>

#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <thread>

#include "Assets.h"
#include "Guard.h"
#include "JsonInput.h"
#include "QueryText.h"

namespace tolk {

using nlohmann::json;

namespace {

void reply(httplib::Response& res, int status, const json& body) {
    res.status = status;
    res.set_header("Cache-Control", "no-store");
    res.set_content(body.dump(-1, ' ', false, json::error_handler_t::replace), "application/json");
}

// Every refusal says why in words and, for a program, of which kind it is.
void refuse(httplib::Response& res, int status, const std::string& why,
            const char* kind = "request") {
    reply(res, status, {{"error", why}, {"kind", kind}});
}

void refuse(httplib::Response& res, int status, const std::exception& e) {
    json body{{"error", e.what()}, {"kind", errorKind(e)}};
    if (const auto* refused = dynamic_cast<const RefusedError*>(&e)) {
        body["status"] = refused->status();
    }
    reply(res, status, body);
}

// The body is read after the pre-routing checks, so its type is checked here.
class UnsupportedType : public RequestError {
  public:
    using RequestError::RequestError;
};

// A parameter set written only in part: 422 with the report.
class LoadRefused : public RefusedError {
  public:
    explicit LoadRefused(json outcome)
        : RefusedError(outcome.value("refused", json::array()).size() == 1
                           ? "1 parameter was refused"
                           : std::to_string(outcome.value("refused", json::array()).size()) +
                                 " parameters were refused",
                       0),
          report(std::move(outcome)) {}
    json report;
};

// "application/json", in any case, with parameters (a charset) or none; a type that
// merely begins so ("application/jsonp") is another type.
bool isJsonType(const std::string& contentType) {
    std::string type = contentType.substr(0, contentType.find(';'));
    while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) {
        type.pop_back();
    }
    std::transform(type.begin(), type.end(), type.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return type == "application/json";
}

std::string bodyTooLarge() {
    return "the request body exceeds " + std::to_string(DashboardServer::kMaxBody / 1024) + " KiB";
}

json parseBody(const httplib::Request& req) {
    if (req.body.empty()) {
        return json::object();
    }
    if (!isJsonType(req.get_header_value("Content-Type"))) {
        throw UnsupportedType("the body must be JSON (Content-Type: application/json)");
    }
    try {
        return parseJsonText(req.body, "the body");
    } catch (const Error& e) {
        throw RequestError(e.what());
    }
}

// Runs one API call and turns its outcome into a status: 400 for a bad request or value, 409
// when it cannot be served now, 422 when the target refused it with an error reply,
// 504 when the target did not answer, 502 for any other failure on the link.
template <typename F>
httplib::Server::Handler api(F call) {
    return [call](const httplib::Request& req, httplib::Response& res) {
        try {
            reply(res, 200, call(req));
        } catch (const UnsupportedType& e) {
            refuse(res, 415, e);
        } catch (const NotFoundError& e) {
            refuse(res, 404, e);
        } catch (const StorageError& e) {
            refuse(res, 500, e.what(), "storage");
        } catch (const RequestError& e) {
            refuse(res, 400, e);
        } catch (const UsageError& e) {
            refuse(res, 400, e);  // a value that does not fit its field
        } catch (const ConflictError& e) {
            refuse(res, 409, e);
        } catch (const TimeoutError& e) {
            refuse(res, 504, e);
        } catch (const LoadRefused& e) {
            reply(res, 422, {{"error", e.what()}, {"kind", "refused"}, {"report", e.report}});
        } catch (const RefusedError& e) {
            refuse(res, 422, e);
        } catch (const Error& e) {
            refuse(res, 502, e);
        } catch (const json::exception& e) {
            refuse(res, 400, "bad request: " + jsonErrorText(e));
        }
    };
}

// Who asks, for the pages' log: the X-Tolk-Client header the command line and the
// Python client send, kept to a short printable name.
std::string clientName(const httplib::Request& req) {
    std::string name = req.get_header_value("X-Tolk-Client");
    if (name.empty() || name.size() > 40 ||
        std::any_of(name.begin(), name.end(),
                    [](unsigned char c) { return c < 0x20 || c > 0x7E; })) {
        return "another client";
    }
    return name;
}

// The page's tab that asks (X-Tolk-Tab), "" for none or a name that is none.
std::string tabOf(const httplib::Request& req) {
    const std::string tab = req.get_header_value("X-Tolk-Tab");
    return isTabName(tab) ? tab : "";
}

// A query parameter, "" when absent.
std::string query(const httplib::Request& req, const char* name) {
    return req.has_param(name) ? req.get_param_value(name) : std::string();
}

}  // namespace

// The library's request handling without its listening loop: the gate hands it one
// request at a time.
class DashboardServer::Routes : public httplib::Server {
  public:
    // False when the connection must end after the answer.
    bool serveOne(httplib::Stream& stream) {
        bool closeAfter = false;
        return process_request(stream, false, closeAfter, nullptr) && !closeAfter;
    }
};

DashboardServer::DashboardServer(Dashboard& dashboard, EventHub& hub, DashboardSets& sets,
                                 std::string token)
    : dashboard_(dashboard),
      hub_(hub),
      sets_(sets),
      token_(std::move(token)),
      watches_(dashboard.clients()),
      server_(std::make_unique<Routes>()),
      gate_(hub, kMaxBody,
            {[this](httplib::Stream& stream) { return serve(stream); },
             [this](const std::string& host, const std::string& query) {
                 return streamAllowed(host, query);
             },
             [this](const std::string& path, const std::string& query, const std::string& host) {
                 return watchStream(path, query, host);
             }}) {
    char name[256] = {};
    if (::gethostname(name, sizeof(name) - 1) == 0) {
        machineName_ = name;
    }
    machineAddresses_ = machineAddresses();
    server_->set_payload_max_length(kMaxBody);
    routes();
}

DashboardServer::~DashboardServer() = default;

int DashboardServer::bind(const std::string& host, int port) {
    readsNeedToken_ = !(host == "localhost" || host == "::1" || host.rfind("127.", 0) == 0);
    port_ = gate_.bind(host, port);
    return port_;
}

void DashboardServer::run() {
    gate_.run();
}

void DashboardServer::stop() {
    stopping_ = true;
    watches_.stop();
    dashboard_.scope().close();  // requests waiting for the scope end now
    hub_.close();
    gate_.stop();
}

bool DashboardServer::serve(httplib::Stream& stream) {
    return server_->serveOne(stream);
}

bool DashboardServer::streamAllowed(const std::string& host, const std::string& query) const {
    if (!hostAllowed(host)) {
        return false;
    }
    if (!readsNeedToken_) {
        return true;
    }
    // The page's token, as ?token=TOKEN among the query's parameters.
    size_t at = 0;
    while (at <= query.size()) {
        const size_t end = std::min(query.find('&', at), query.size());
        if (query.compare(at, 6, "token=") == 0 &&
            tokensEqual(query.substr(at + 6, end - at - 6), token_)) {
            return true;
        }
        at = end + 1;
    }
    return false;
}

std::shared_ptr<EventHub> DashboardServer::watchStream(const std::string& path,
                                                       const std::string& query,
                                                       const std::string& host) {
    if ((path != "/api/v1/watch/stream" && path != "/api/watch/stream") ||
        !streamAllowed(host, query)) {
        return nullptr;
    }
    return watches_.open(query);
}

std::shared_ptr<void> DashboardServer::longRequest() {
    if (++longRequests_ > kMaxLongRequests) {
        --longRequests_;
        throw ConflictError("the server already serves " + std::to_string(kMaxLongRequests) +
                            " requests that last (watch streams, captures, waits for the scope); "
                            "try again when one has ended");
    }
    return std::shared_ptr<void>(nullptr, [this](void*) { --longRequests_; });
}

bool DashboardServer::hostAllowed(const std::string& host) const {
    return tolk::hostAllowed(host, static_cast<uint16_t>(port_), machineName_, machineAddresses_);
}

void DashboardServer::routesUnder(const std::string& p) {
    Dashboard* d = &dashboard_;
    ClientApi* c = &dashboard_.clients();
    auto get = [this, &p](const char* path, auto call) {
        server_->Get(p + path, api([call](const httplib::Request& req) { return call(req); }));
    };
    auto post = [this, &p](const char* path, auto call) {
        server_->Post(p + path, api([call](const httplib::Request& req) { return call(req); }));
    };
    get("/model", [d](const httplib::Request&) { return d->model(); });
    get("/target", [d](const httplib::Request&) { return d->target(); });
    get("/values", [d](const httplib::Request&) { return d->values(); });
    get("/info", [c](const httplib::Request&) { return c->info(); });
    get("/state", [c](const httplib::Request&) { return c->state(); });
    get("/param", [c](const httplib::Request& req) { return c->getParameter(query(req, "name")); });
    get("/params", [c](const httplib::Request&) { return c->saveParameters(); });
    get("/io", [c](const httplib::Request& req) { return c->io(query(req, "name")); });
    get("/memory", [c](const httplib::Request& req) {
        return c->memory(query(req, "address"), query(req, "count"), query(req, "width"));
    });
    get("/scope/capture", [d](const httplib::Request&) { return d->capture(); });
    server_->Get(p + "/description", [c](const httplib::Request&, httplib::Response& res) {
        res.set_header("Cache-Control", "no-store");
        res.set_content(c->descriptionText(), "application/json");
    });
    server_->Get(p + "/scope/capture.csv", [this](const httplib::Request&, httplib::Response& res) {
        try {
            res.set_header("Cache-Control", "no-store");
            res.set_header("Content-Disposition", "attachment; filename=\"capture.csv\"");
            res.set_content(dashboard_.captureCsv(), "text/csv; charset=utf-8");
        } catch (const Error& e) {
            refuse(res, 409, e);
        }
    });

    // The page writes {"value"} or {"raw"}; other clients may use the command line's
    // text forms, and whole blocks.
    post("/param", [d, c](const httplib::Request& req) {
        const json body = parseBody(req);
        const bool text = body.is_object() && (body.contains("text") || body.contains("values"));
        if (!text) {
            return d->setParameter(body, tabOf(req));
        }
        d->takeStartupValues();
        json answer = c->setParameterText(body);
        d->changedByAClient();
        return answer;
    });
    get("/restart", [d](const httplib::Request&) { return d->restart(); });
    post("/restart/restore",
         [d](const httplib::Request& req) { return d->restore(parseBody(req), tabOf(req)); });
    post("/state", [d](const httplib::Request& req) {
        return d->setTargetState(parseBody(req), tabOf(req));
    });
    post("/watch", [d](const httplib::Request& req) { return d->setWatch(parseBody(req)); });
    get("/watch", [d](const httplib::Request&) { return d->polledWatch(); });
    post("/scope/arm",
         [d](const httplib::Request& req) { return d->armScope(parseBody(req), tabOf(req)); });
    post("/scope/stop", [d](const httplib::Request& req) {
        parseBody(req);
        return d->stopScope();
    });
    post("/scope/force", [d](const httplib::Request& req) {
        parseBody(req);
        return d->forceScope();
    });
    post("/scope/capture", [this](const httplib::Request& req) {
        const auto held = longRequest();
        const json body = parseBody(req);
        return dashboard_.captureFor(body, "a capture from " + clientName(req));
    });
    post("/scope/lease", [this](const httplib::Request& req) {
        const json body = parseBody(req);
        const auto wait = integerMember(body, "waitMs", 0, 3600000, 600000);
        const auto held = wait > 0 ? longRequest() : nullptr;
        return json{{"lease", dashboard_.scope().lease(std::chrono::milliseconds(wait),
                                                       "a capture from " + clientName(req))}};
    });
    post("/scope/release", [this](const httplib::Request& req) {
        const json body = parseBody(req);
        dashboard_.scope().release(
            static_cast<uint64_t>(integerMember(body, "lease", 0, INT64_MAX)));
        return json{{"released", true}};
    });
    post("/activity", [this](const httplib::Request& req) {
        const json body = parseBody(req);
        std::string text = stringMember(body, "text");
        if (text.size() > 300) {
            text = text.substr(0, 300) + "...";
        }
        for (char& ch : text) {
            ch = static_cast<unsigned char>(ch) < 0x20 ? ' ' : ch;
        }
        hub_.publish("activity", {{"text", clientName(req) + ": " + text}});
        return json{{"told", true}};
    });
    post("/link/request", [c, d](const httplib::Request& req) {
        const std::string lease = req.get_header_value("X-Tolk-Lease");
        const bool number = !lease.empty() && lease.size() < 19 &&
                            lease.find_first_not_of("0123456789") == std::string::npos;
        d->takeStartupValues();
        json answer = c->linkRequest(parseBody(req), number ? std::stoull(lease) : 0);
        d->changedByAClient();  // any service may have changed the target
        return answer;
    });
    post("/params", [c, d](const httplib::Request& req) {
        bool refused = false;
        d->takeStartupValues();
        json report = c->loadParameters(parseBody(req), clientName(req), tabOf(req), refused);
        d->changedByAClient();
        if (refused) {
            // Written as far as it went; the status says not all of it was.
            throw LoadRefused(report);
        }
        return report;
    });

    // A watch of one client's own: the gate opens its stream (watches_.open); a query
    // it does not take comes here to be refused with the reason.
    server_->Get(p + "/watch/stream", [this](const httplib::Request& req, httplib::Response& res) {
        try {
            watches_.check(
                req.target.substr(std::min(req.target.find('?'), req.target.size() - 1) + 1));
        } catch (const ConflictError& e) {
            refuse(res, 409, e);
        } catch (const Error& e) {
            refuse(res, 400, e);
        }
    });
}

void DashboardServer::setRoutesUnder(const std::string& p) {
    DashboardSets* sets = &sets_;
    server_->Get(p + "/sets", api([sets](const httplib::Request&) { return sets->list(); }));
    // A kept set as its file, for the page to download.
    server_->Get(p + "/sets/file", [sets](const httplib::Request& req, httplib::Response& res) {
        try {
            const std::string name = SetFolder::checkedName(query(req, "name"));
            res.set_header("Cache-Control", "no-store");
            res.set_header("Content-Disposition", "attachment; filename=\"" + name + ".json\"");
            res.set_content(sets->file(name), "application/json");
        } catch (const NotFoundError& e) {
            refuse(res, 404, e);
        } catch (const RequestError& e) {
            refuse(res, 400, e);
        } catch (const Error& e) {
            refuse(res, 500, e.what(), "storage");  // a file that cannot be read
        }
    });
    server_->Post(p + "/sets/save", api([sets](const httplib::Request& req) {
                      return sets->save(parseBody(req), clientName(req), tabOf(req));
                  }));
    server_->Post(p + "/sets/load", api([sets](const httplib::Request& req) {
                      bool refused = false;
                      json report =
                          sets->load(parseBody(req), clientName(req), tabOf(req), refused);
                      if (refused) {
                          throw LoadRefused(report);
                      }
                      return report;
                  }));
    server_->Post(p + "/sets/diff",
                  api([sets](const httplib::Request& req) { return sets->diff(parseBody(req)); }));
}

void DashboardServer::routes() {
    // The library's own refusals (a body above the bound, no such route) get a text too.
    server_->set_error_handler([](const httplib::Request& req, httplib::Response& res) {
        if (!res.body.empty()) {
            return;
        }
        if (res.status == 413) {
            refuse(res, 413, bodyTooLarge());
        } else {
            refuse(res, res.status, "no such request: " + req.method + " " + req.path);
        }
    });
    server_->set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
        res.set_header("X-Content-Type-Options", "nosniff");
        res.set_header("X-Frame-Options", "DENY");
        // The token is in the page's URL; no request may carry it elsewhere.
        res.set_header("Referrer-Policy", "no-referrer");
        if (!hostAllowed(req.get_header_value("Host"))) {
            refuse(res, 403,
                   "this dashboard answers only requests addressed to this machine (Host '" +
                       req.get_header_value("Host") + "')",
                   "forbidden");
            return httplib::Server::HandlerResponse::Handled;
        }
        if (req.method == "GET" || req.method == "HEAD") {
            // Reads are free on loopback, where only this machine's users can ask; a
            // server open to a network wants the token for them too (in the header,
            // or for an event stream, which cannot set one, in the query).
            const bool tokenGiven = tokensEqual(req.get_header_value("X-Tolk-Token"), token_) ||
                                    tokensEqual(query(req, "token"), token_);
            if (readsNeedToken_ && req.path.rfind("/api/", 0) == 0 && !tokenGiven) {
                refuse(res, 403,
                       "this server listens beyond this machine: reads need the token too; open "
                       "the dashboard through the URL that tolk serve printed",
                       "forbidden");
                return httplib::Server::HandlerResponse::Handled;
            }
            return httplib::Server::HandlerResponse::Unhandled;
        }
        if (req.method != "POST") {
            refuse(res, 405, "only GET and POST are served");
            return httplib::Server::HandlerResponse::Handled;
        }
        if (!tokensEqual(req.get_header_value("X-Tolk-Token"), token_)) {
            refuse(res, 403,
                   "missing or wrong token: open the dashboard through the URL that tolk serve "
                   "printed",
                   "forbidden");
            return httplib::Server::HandlerResponse::Handled;
        }
        // Refused on its announced length, before a byte of it is read; the connection
        // ends, since the body that would follow cannot be told from a next request.
        const std::string length = req.get_header_value("Content-Length");
        if (length.find_first_not_of("0123456789") != std::string::npos ||
            (req.has_header("Content-Length") && length.empty())) {
            res.set_header("Connection", "close");
            refuse(res, 400, "Content-Length must be a decimal number");
            return httplib::Server::HandlerResponse::Handled;
        }
        if (length.size() > 9 || (!length.empty() && std::stoul(length) > kMaxBody)) {
            res.set_header("Connection", "close");
            refuse(res, 413, bodyTooLarge());
            return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });

    // Every endpoint under /api/v1; the unversioned paths are the same, for pages
    // opened before the version was in the path.
    for (const char* prefix : {"/api/v1", "/api"}) {
        routesUnder(prefix);
        setRoutesUnder(prefix);
    }
    // GET /api/v1/events (and /api/events) is served by the gate, which holds every
    // stream in its loop; one it does not open (a Host refused, a read beyond loopback
    // without the token) comes here, and is refused above.

    // Registered last: the API routes above match first.
    server_->Get(R"(/|/[A-Za-z0-9_./-]+)", [](const httplib::Request& req, httplib::Response& res) {
        const Asset* asset = findAsset(req.path == "/" ? "/index.html" : req.path);
        if (asset == nullptr || req.path.rfind("/api/", 0) == 0) {
            refuse(res, 404, "no such file: " + req.path);
            return;
        }
        res.set_header("Cache-Control", "no-cache");
        if (req.path == "/" || req.path == "/index.html") {
            // The page loads its own files and talks to its own server, nothing else.
            res.set_header("Content-Security-Policy",
                           "default-src 'self'; img-src 'self' data: blob:; "
                           "style-src 'self' 'unsafe-inline'; frame-ancestors 'none'");
        }
        res.set_content(reinterpret_cast<const char*>(asset->data), asset->size,
                        asset->contentType);
    });
}

}  // namespace tolk
