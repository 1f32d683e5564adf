#include "DashboardServer.h"

#include <unistd.h>

#include <httplib.h>

#include <algorithm>
#include <cctype>

#include "Assets.h"
#include "Guard.h"
#include "JsonInput.h"

namespace tolk {

using nlohmann::json;

namespace {

void reply(httplib::Response& res, int status, const json& body) {
    res.status = status;
    res.set_header("Cache-Control", "no-store");
    res.set_content(body.dump(-1, ' ', false, json::error_handler_t::replace), "application/json");
}

void refuse(httplib::Response& res, int status, const std::string& why) {
    reply(res, status, {{"error", why}});
}

// The body is read after the pre-routing checks, so its type is checked here.
class UnsupportedType : public RequestError {
  public:
    using RequestError::RequestError;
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
            refuse(res, 415, e.what());
        } catch (const RequestError& e) {
            refuse(res, 400, e.what());
        } catch (const UsageError& e) {
            refuse(res, 400, e.what());  // a value that does not fit its field
        } catch (const ConflictError& e) {
            refuse(res, 409, e.what());
        } catch (const TimeoutError& e) {
            refuse(res, 504, e.what());
        } catch (const RefusedError& e) {
            refuse(res, 422, e.what());
        } catch (const Error& e) {
            refuse(res, 502, e.what());
        } catch (const json::exception& e) {
            refuse(res, 400, "bad request: " + jsonErrorText(e));
        }
    };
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

DashboardServer::DashboardServer(Dashboard& dashboard, EventHub& hub, std::string token)
    : dashboard_(dashboard),
      hub_(hub),
      token_(std::move(token)),
      server_(std::make_unique<Routes>()),
      gate_(hub, kMaxBody,
            {[this](httplib::Stream& stream) { return serve(stream); },
             [this](const std::string& host) { return hostAllowed(host); }}) {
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
    port_ = gate_.bind(host, port);
    return port_;
}

void DashboardServer::run() {
    gate_.run();
}

void DashboardServer::stop() {
    hub_.close();
    gate_.stop();
}

bool DashboardServer::serve(httplib::Stream& stream) {
    return server_->serveOne(stream);
}

bool DashboardServer::hostAllowed(const std::string& host) const {
    return tolk::hostAllowed(host, static_cast<uint16_t>(port_), machineName_, machineAddresses_);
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
                       req.get_header_value("Host") + "')");
            return httplib::Server::HandlerResponse::Handled;
        }
        if (req.method == "GET" || req.method == "HEAD") {
            return httplib::Server::HandlerResponse::Unhandled;
        }
        if (req.method != "POST") {
            refuse(res, 405, "only GET and POST are served");
            return httplib::Server::HandlerResponse::Handled;
        }
        if (!tokensEqual(req.get_header_value("X-Tolk-Token"), token_)) {
            refuse(res, 403,
                   "missing or wrong token: open the dashboard through the URL that tolk serve "
                   "printed");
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

    server_->Get("/api/model", api([this](const httplib::Request&) { return dashboard_.model(); }));
    server_->Get("/api/target",
                 api([this](const httplib::Request&) { return dashboard_.target(); }));
    server_->Get("/api/values",
                 api([this](const httplib::Request&) { return dashboard_.values(); }));
    server_->Get("/api/scope/capture",
                 api([this](const httplib::Request&) { return dashboard_.capture(); }));
    server_->Get("/api/scope/capture.csv", [this](const httplib::Request&, httplib::Response& res) {
        try {
            res.set_header("Cache-Control", "no-store");
            res.set_header("Content-Disposition", "attachment; filename=\"capture.csv\"");
            res.set_content(dashboard_.captureCsv(), "text/csv; charset=utf-8");
        } catch (const Error& e) {
            refuse(res, 409, e.what());
        }
    });
    server_->Post("/api/param", api([this](const httplib::Request& req) {
                      return dashboard_.setParameter(parseBody(req));
                  }));
    server_->Post("/api/state", api([this](const httplib::Request& req) {
                      return dashboard_.setTargetState(parseBody(req));
                  }));
    server_->Post("/api/watch", api([this](const httplib::Request& req) {
                      return dashboard_.setWatch(parseBody(req));
                  }));
    server_->Post("/api/scope/arm", api([this](const httplib::Request& req) {
                      return dashboard_.armScope(parseBody(req));
                  }));
    server_->Post("/api/scope/stop", api([this](const httplib::Request& req) {
                      parseBody(req);
                      return dashboard_.stopScope();
                  }));

    // GET /api/events is served by the gate, which holds every stream in its loop;
    // one with a Host that is refused comes here, and is refused above.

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
