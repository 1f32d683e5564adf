#include "HttpGate.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <httplib.h>

#include <algorithm>
#include <asio.hpp>
#include <cctype>
#include <cerrno>
#include <nlohmann/json.hpp>
#include <set>

#include "Error.h"
#include "EventHub.h"
#include "QueryText.h"

namespace tolk {

namespace {

using asio::ip::tcp;

// A connection's request as the loop has read it, up to the worker that answers it.
struct Connection {
    Connection(asio::io_context& io, tcp::socket s) : socket(std::move(s)), deadline(io) {}

    tcp::socket socket;
    asio::steady_timer deadline;
    std::string in;  // bytes read and not yet answered
    char chunk[4096];
    uint64_t round = 0;    // the request being waited for, so a stale time-out is ignored
    bool working = false;  // a worker answers it: the loop leaves the socket alone
    bool refusing = false;
    bool closed = false;
    bool continued = false;  // "100 Continue" sent for this request
    unsigned answered = 0;

    // An event stream.
    std::shared_ptr<EventQueue> queue;
    std::shared_ptr<EventHub> streamHub;  // the hub its stream reads; null: the pages'
    std::string out;                      // events to send
    std::string sending;                  // in flight
    bool writing = false;
};

using ConnectionPtr = std::shared_ptr<Connection>;

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::string trimmed(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t");
    const size_t last = text.find_last_not_of(" \t\r");
    return first == std::string::npos ? "" : text.substr(first, last - first + 1);
}

// What the loop needs of a request head; the HTTP library reads the rest.
struct Head {
    std::string method;
    std::string path;  // without the query
    std::string query;
    std::string host;
    bool hasLength = false;
    std::string length;
    bool chunked = false;  // any Transfer-Encoding
    bool expectsContinue = false;
    size_t expectLine = std::string::npos;  // where its line begins
    size_t expectLineSize = 0;
};

Head parseHead(const std::string& head) {
    Head h;
    size_t lineEnd = head.find("\r\n");
    const std::string requestLine = head.substr(0, lineEnd);
    const size_t space = requestLine.find(' ');
    h.method = requestLine.substr(0, space);
    if (space != std::string::npos) {
        const size_t end = requestLine.find(' ', space + 1);
        h.path = requestLine.substr(space + 1, end == std::string::npos ? end : end - space - 1);
        const size_t question = h.path.find('?');
        h.query = question == std::string::npos ? "" : h.path.substr(question + 1);
        h.path = h.path.substr(0, question);
    }
    bool hostSeen = false;
    bool lengthSeen = false;
    for (size_t at = lineEnd + 2; at < head.size();) {
        const size_t end = head.find("\r\n", at);
        if (end == std::string::npos || end == at) {
            break;
        }
        const std::string line = head.substr(at, end - at);
        const size_t colon = line.find(':');
        if (colon != std::string::npos) {
            const std::string name = lower(trimmed(line.substr(0, colon)));
            const std::string value = trimmed(line.substr(colon + 1));
            // The first of each, as the HTTP library takes them.
            if (name == "host" && !hostSeen) {
                h.host = value;
                hostSeen = true;
            } else if (name == "content-length" && !lengthSeen) {
                h.hasLength = true;
                h.length = value;
                lengthSeen = true;
            } else if (name == "transfer-encoding") {
                h.chunked = true;
            } else if (name == "expect" && lower(value) == "100-continue") {
                h.expectsContinue = true;
                h.expectLine = at;
                h.expectLineSize = end + 2 - at;
            }
        }
        at = end + 2;
    }
    return h;
}

// The request bytes handed to the HTTP library, and the answer written back to the
// client with a time limit; what the library does not read is left for the next
// request on the connection.
class GateStream : public httplib::Stream {
  public:
    GateStream(int fd, std::string in) : fd_(fd), in_(std::move(in)) {}

    bool is_readable() const override { return at_ < in_.size(); }
    bool is_writable() const override {
        pollfd p{fd_, POLLOUT, 0};
        return ::poll(&p, 1, static_cast<int>(kWriteMs)) == 1 && (p.revents & POLLOUT) != 0;
    }

    // The loop has read the whole request; nothing more is waited for here.
    ssize_t read(char* ptr, size_t size) override {
        const size_t n = std::min(size, in_.size() - at_);
        std::copy_n(in_.data() + at_, n, ptr);
        at_ += n;
        return static_cast<ssize_t>(n);
    }

    ssize_t write(const char* ptr, size_t size) override {
        const auto deadline = std::chrono::steady_clock::now() + HttpGate::kWriteTimeout;
        size_t done = 0;
        while (done < size) {
            const ssize_t n = ::send(fd_, ptr + done, size - done, MSG_NOSIGNAL);
            if (n > 0) {
                done += static_cast<size_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now());
                pollfd p{fd_, POLLOUT, 0};
                if (left.count() > 0 && ::poll(&p, 1, static_cast<int>(left.count())) == 1) {
                    continue;
                }
            }
            failed_ = true;
            return -1;
        }
        return static_cast<ssize_t>(size);
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        address(::getpeername, ip, port);
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        address(::getsockname, ip, port);
    }
    socket_t socket() const override { return fd_; }

    std::string leftover() const { return in_.substr(at_); }
    bool failed() const { return failed_; }

  private:
    static constexpr long kWriteMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(HttpGate::kWriteTimeout).count();

    template <typename F>
    void address(F get, std::string& ip, int& port) const {
        sockaddr_storage a{};
        socklen_t len = sizeof(a);
        ip.clear();
        port = 0;
        if (get(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
            return;
        }
        char text[INET6_ADDRSTRLEN] = {};
        if (a.ss_family == AF_INET) {
            const auto* v4 = reinterpret_cast<const sockaddr_in*>(&a);
            ::inet_ntop(AF_INET, &v4->sin_addr, text, sizeof(text));
            port = ntohs(v4->sin_port);
        } else if (a.ss_family == AF_INET6) {
            const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&a);
            ::inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof(text));
            port = ntohs(v6->sin6_port);
        }
        ip = text;
    }

    int fd_;
    std::string in_;
    size_t at_ = 0;
    bool failed_ = false;
};

const char* reason(int status) {
    switch (status) {
        case 408:
            return "Request Timeout";
        case 411:
            return "Length Required";
        case 431:
            return "Request Header Fields Too Large";
        case 503:
            return "Service Unavailable";
        default:
            return "Error";
    }
}

}  // namespace

struct HttpGate::Impl {
    Impl(EventHub& h, size_t body, Hooks k)
        : hub(h), maxBody(body), hooks(std::move(k)), acceptor(io), pingTimer(io) {}

    EventHub& hub;
    const size_t maxBody;
    const Hooks hooks;
    asio::io_context io;
    tcp::acceptor acceptor;
    asio::steady_timer pingTimer;
    httplib::ThreadPool workers{kWorkers};
    // Loop thread only.
    std::set<ConnectionPtr> connections;
    size_t streams = 0;

    void accept() {
        acceptor.async_accept([this](const asio::error_code& ec, tcp::socket socket) {
            if (ec == asio::error::operation_aborted || !acceptor.is_open()) {
                return;
            }
            if (!ec) {
                if (connections.size() >= kMaxConnections) {
                    asio::error_code ignored;
                    socket.close(ignored);
                } else {
                    asio::error_code ignored;
                    socket.set_option(tcp::no_delay(true), ignored);
                    auto c = std::make_shared<Connection>(io, std::move(socket));
                    connections.insert(c);
                    awaitRequest(c);
                }
            }
            accept();
        });
    }

    void awaitRequest(const ConnectionPtr& c) {
        const uint64_t round = ++c->round;
        c->continued = false;
        c->deadline.expires_after(kRequestTimeout);
        c->deadline.async_wait([this, c, round](const asio::error_code& ec) {
            if (ec || c->closed || c->working || c->refusing || c->queue || c->round != round) {
                return;
            }
            if (c->in.empty()) {
                close(c);  // an idle connection, kept alive long enough
            } else {
                refuse(c, 408,
                       "the request did not arrive whole within " +
                           std::to_string(kRequestTimeout.count()) + " s");
            }
        });
        examine(c);
    }

    void readMore(const ConnectionPtr& c) {
        c->socket.async_read_some(asio::buffer(c->chunk),
                                  [this, c](const asio::error_code& ec, size_t n) {
                                      if (c->closed) {
                                          return;
                                      }
                                      if (ec) {
                                          close(c);
                                          return;
                                      }
                                      c->in.append(c->chunk, n);
                                      examine(c);
                                  });
    }

    // Decides what the bytes so far call for: more reading, a refusal, a stream or a
    // worker's answer.
    void examine(const ConnectionPtr& c) {
        const size_t headEnd = c->in.find("\r\n\r\n");
        if (headEnd == std::string::npos || headEnd + 4 > kMaxHeadBytes) {
            if (c->in.size() > kMaxHeadBytes) {
                refuse(c, 431,
                       "the request head exceeds " + std::to_string(kMaxHeadBytes / 1024) + " KiB");
            } else {
                readMore(c);
            }
            return;
        }
        const size_t headSize = headEnd + 4;
        Head head = parseHead(c->in.substr(0, headSize));
        if (head.chunked) {
            refuse(c, 411, "a request body must come with its Content-Length");
            return;
        }
        if (head.method == "GET" && (head.path == "/api/v1/events" || head.path == "/api/events") &&
            hooks.streamAllowed(head.host, head.query)) {
            openStream(c, nullptr, head.query);
            return;
        }
        if (head.method == "GET" && hooks.streamHub) {
            if (std::shared_ptr<EventHub> own = hooks.streamHub(head.path, head.query, head.host)) {
                openStream(c, std::move(own), head.query);
                return;
            }
        }
        // A body above the bound, or a length that is no number, is not read: the
        // library refuses the request on its head, and the connection ends, since what
        // follows cannot be told from a next request.
        const bool digits = !head.length.empty() &&
                            head.length.find_first_not_of("0123456789") == std::string::npos;
        const bool readable = !head.hasLength || (digits && head.length.size() <= 9 &&
                                                  std::stoul(head.length) <= maxBody);
        const size_t body = readable && head.hasLength ? std::stoul(head.length) : 0;
        if (readable && head.expectsContinue) {
            // The library would answer "100 Continue" itself when it reads the head,
            // too late for a body read here.
            c->in.erase(head.expectLine, head.expectLineSize);
            if (body > 0 && !c->continued) {
                c->continued = true;
                static const std::string kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
                asio::async_write(c->socket, asio::buffer(kContinue),
                                  [this, c](const asio::error_code& ec, size_t) {
                                      if (ec) {
                                          close(c);
                                      } else if (!c->closed) {
                                          examine(c);
                                      }
                                  });
                return;
            }
            examine(c);
            return;
        }
        if (readable && c->in.size() < headSize + body) {
            readMore(c);
            return;
        }
        answer(c, !readable);
    }

    void answer(const ConnectionPtr& c, bool thenClose) {
        c->working = true;
        c->deadline.cancel();
        workers.enqueue([this, c, thenClose] {
            GateStream stream(c->socket.native_handle(), std::move(c->in));
            const bool keep = hooks.serve(stream) && !stream.failed() && !thenClose;
            std::string leftover = stream.leftover();
            asio::post(io, [this, c, keep, leftover = std::move(leftover)]() mutable {
                c->working = false;
                if (c->closed) {
                    asio::error_code ignored;
                    c->socket.close(ignored);
                    return;
                }
                // Kept alive for a while, a page's requests go on one connection.
                if (!keep || ++c->answered >= 100) {
                    close(c);
                    return;
                }
                c->in = std::move(leftover);
                awaitRequest(c);
            });
        });
    }

    void refuse(const ConnectionPtr& c, int status, const std::string& why) {
        const std::string body = nlohmann::json{{"error", why}}.dump();
        auto text = std::make_shared<std::string>(
            "HTTP/1.1 " + std::to_string(status) + " " + reason(status) +
            "\r\nContent-Type: application/json\r\nCache-Control: no-store\r\n"
            "Content-Length: " +
            std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
        c->refusing = true;  // no further reading or request time-out
        c->deadline.cancel();
        // The refusal is written or given up on within the write time-out.
        c->deadline.expires_after(kWriteTimeout);
        c->deadline.async_wait([this, c](const asio::error_code& ec) {
            if (!ec) {
                close(c);
            }
        });
        asio::async_write(c->socket, asio::buffer(*text),
                          [this, c, text](const asio::error_code&, size_t) {
                              asio::error_code ignored;
                              c->socket.shutdown(tcp::socket::shutdown_send, ignored);
                              close(c);
                          });
    }

    // `own`: a hub of the stream's own (a client's watch); null: the pages' hub.
    void openStream(const ConnectionPtr& c, std::shared_ptr<EventHub> own,
                    const std::string& query) {
        if (streams >= kMaxStreams) {
            refuse(c, 503,
                   std::to_string(kMaxStreams) +
                       " pages are open, as many as this dashboard serves live updates to; "
                       "close one");
            return;
        }
        ++streams;
        c->deadline.cancel();
        c->in.clear();
        // The body ends with the connection, so no chunked framing is needed.
        c->out =
            "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-store\r\n"
            "X-Content-Type-Options: nosniff\r\nX-Frame-Options: DENY\r\n"
            "Referrer-Policy: no-referrer\r\nConnection: close\r\n\r\n";
        std::weak_ptr<Connection> weak = c;
        c->streamHub = std::move(own);
        EventHub& source = c->streamHub ? *c->streamHub : hub;
        // A page names its tab in the query, for the events meant for that tab alone.
        const std::string tab = c->streamHub ? "" : queryParameter(query, "tab");
        c->queue = source.subscribe(
            [this, weak] {
                asio::post(io, [this, weak] {
                    if (auto stream = weak.lock()) {
                        flush(stream);
                    }
                });
            },
            isTabName(tab) ? tab : "");
        flush(c);
        drainInput(c);
    }

    // What a page sends on its stream is read and dropped, so that its going away is
    // seen at once.
    void drainInput(const ConnectionPtr& c) {
        c->socket.async_read_some(asio::buffer(c->chunk),
                                  [this, c](const asio::error_code& ec, size_t) {
                                      if (c->closed) {
                                          return;
                                      }
                                      if (ec) {
                                          close(c);
                                      } else {
                                          drainInput(c);
                                      }
                                  });
    }

    void flush(const ConnectionPtr& c) {
        if (c->closed || !c->queue) {
            return;
        }
        std::string event;
        while (c->queue->pop(event, std::chrono::milliseconds(0))) {
            c->out += event;
        }
        if (c->queue->closed()) {
            close(c);
            return;
        }
        if (c->out.size() > kMaxStreamBacklog) {
            close(c);  // the page takes nothing
            return;
        }
        writeMore(c);
    }

    void writeMore(const ConnectionPtr& c) {
        if (c->writing || c->out.empty() || c->closed) {
            return;
        }
        c->sending.swap(c->out);
        c->out.clear();
        c->writing = true;
        asio::async_write(c->socket, asio::buffer(c->sending),
                          [this, c](const asio::error_code& ec, size_t) {
                              c->writing = false;
                              c->sending.clear();
                              if (ec) {
                                  close(c);
                              } else {
                                  writeMore(c);
                              }
                          });
    }

    void ping() {
        pingTimer.expires_after(kPingInterval);
        pingTimer.async_wait([this](const asio::error_code& ec) {
            if (ec) {
                return;
            }
            for (const ConnectionPtr& c : connections) {
                if (c->queue) {
                    c->out += ": ping\n\n";
                    writeMore(c);
                }
            }
            ping();
        });
    }

    void close(const ConnectionPtr& c) {
        if (c->closed) {
            return;
        }
        c->closed = true;
        asio::error_code ignored;
        c->deadline.cancel();
        if (!c->working) {
            c->socket.close(ignored);
        }
        if (c->queue) {
            (c->streamHub ? *c->streamHub : hub).unsubscribe(c->queue);
            c->queue.reset();
            c->streamHub.reset();
            --streams;
        }
        connections.erase(c);
    }

    void shutdown() {
        asio::error_code ignored;
        acceptor.close(ignored);
        pingTimer.cancel();
        const std::set<ConnectionPtr> all = connections;
        for (const ConnectionPtr& c : all) {
            // One that a worker answers is left to it; the worker's end closes it.
            if (!c->working) {
                close(c);
            }
        }
        io.stop();
    }
};

HttpGate::HttpGate(EventHub& hub, size_t maxBody, Hooks hooks)
    : impl_(std::make_unique<Impl>(hub, maxBody, std::move(hooks))) {}

HttpGate::~HttpGate() {
    // The workers first: each still holds the connection it answers.
    impl_->workers.shutdown();
}

int HttpGate::bind(const std::string& host, int port) {
    const std::string where = host + ":" + std::to_string(port);
    asio::error_code ec;
    tcp::resolver resolver(impl_->io);
    const auto found = resolver.resolve(host, std::to_string(port), tcp::resolver::passive, ec);
    if (ec || found.empty()) {
        throw Error("cannot listen on " + where + " (address in use or not on this machine?)");
    }
    const tcp::endpoint endpoint = found.begin()->endpoint();
    tcp::acceptor& a = impl_->acceptor;
    // SO_REUSEADDR lets a restart bind at once and still refuses an address that
    // another socket listens on; no SO_REUSEPORT, with which a second server would
    // bind as well and the kernel would split the connections between the two.
    a.open(endpoint.protocol(), ec);
    if (!ec) {
        a.set_option(tcp::acceptor::reuse_address(true), ec);
    }
    if (!ec) {
        a.bind(endpoint, ec);
    }
    if (!ec) {
        a.listen(asio::socket_base::max_listen_connections, ec);
    }
    if (ec) {
        throw Error("cannot listen on " + where + " (address in use or not on this machine?)");
    }
    return a.local_endpoint().port();
}

void HttpGate::run() {
    impl_->accept();
    impl_->ping();
    impl_->io.run();
}

void HttpGate::stop() {
    asio::post(impl_->io, [this] { impl_->shutdown(); });
}

}  // namespace tolk
