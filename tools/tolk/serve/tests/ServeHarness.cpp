/*
 * Starts the simulator and the server as child processes, learns where they listen from what they
 * print, and then speaks HTTP to the server. Both constructors block in lineStartingWith until the
 * child's announcement arrives, so a test can send requests as soon as its objects exist. The
 * server's line also carries the token, which post adds to its requests. Requests made through
 * httplib end in toReply, while raw fills the same Reply from a plain socket, so tests check both
 * in one way.
 */
#include "ServeHarness.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>

#include "LoopbackPort.h"

namespace serve_test {

const Image kF051{"firmware_f051", TOLK_SIM_F051};
const Image kF072{"firmware_f072", TOLK_SIM_F072};

std::string lineStartingWith(int fd, const std::string& prefix) {
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        // Waits of at most a second bring the loop back to the deadline even when the child prints
        // nothing.
        if (::poll(&p, 1, 1000) <= 0) {
            continue;
        }
        char c;
        // One byte a read takes nothing beyond the newline, so a later call on the same descriptor
        // starts at the next line. A result of 0 means the child closed its end, and waiting
        // longer would bring nothing.
        if (::read(fd, &c, 1) != 1) {
            break;
        }
        if (c != '\n') {
            text += c;
        } else if (text.rfind(prefix, 0) == 0) {
            return text;
        } else {
            text.clear();
        }
    }
    // The failure is recorded without ending the test, so callers must cope with the empty string.
    // The text shown is the unfinished last line, since complete lines that did not match were
    // cleared.
    ADD_FAILURE() << "no line starting with '" << prefix << "' came: " << text;
    return "";
}

namespace {

// The servers the tests start keep their token and their records in a folder of the
// test run's own, never in the configuration of the user who runs the tests.
class ConfigHome : public testing::Environment {
  public:
    void SetUp() override {
        const std::string home = testing::TempDir() + "/serve_config_" + std::to_string(::getpid());
        std::filesystem::create_directories(home);
        ::setenv("XDG_CONFIG_HOME", home.c_str(), 1);
    }
};

// The initialiser does the work: it registers the environment before main runs, so SetUp sets the
// variable ahead of the first test and the child processes inherit it. GoogleTest owns the object
// and deletes it.
[[maybe_unused]] testing::Environment* const kConfigHome =
    testing::AddGlobalTestEnvironment(new ConfigHome);

}  // namespace

std::string descriptionFile(const Image& image) {
    const std::string path =
        testing::TempDir() + "/serve_" + image.name + "_" + std::to_string(::getpid()) + ".json";
    // The stream is a temporary, closed at the end of this statement, so the file is complete
    // before its path is handed out.
    std::ofstream(path) << tools::runProgram({image.simulator, "--describe"}, 30000);
    return path;
}

uint16_t announcedPort(int stderrFd) {
    const std::string line = lineStartingWith(stderrFd, "serial: tcp 127.0.0.1:");
    return line.empty() ? 0 : static_cast<uint16_t>(std::stoi(line.substr(line.rfind(':') + 1)));
}

Simulator::Simulator(const Image& image, uint16_t port, bool realTime) {
    child_ = std::make_unique<tools::Subprocess>(
        std::vector<std::string>{image.simulator, "--speed", realTime ? "realtime" : "max",
                                 "--serial", "tcp:" + std::to_string(port)});
    // With port 0 the system picks one; the announcement names the port taken.
    port_ = announcedPort(child_->stderrFd());
}

Server::Server(uint16_t targetPort, const std::string& description)
    : Server("tcp:127.0.0.1:" + std::to_string(targetPort), description) {}

Server::Server(const std::string& targetPort, const std::string& description,
               const std::vector<std::string>& serveArgs) {
    // A long reply time-out: sanitizer builds of the simulator answer slowly.
    std::vector<std::string> argv{TOLK_EXE,    "--port", targetPort, "--model",  description,
                                  "--timeout", "20000",  "serve",    "--listen", "127.0.0.1:0"};
    argv.insert(argv.end(), serveArgs.begin(), serveArgs.end());
    child_ = std::make_unique<tools::Subprocess>(argv);
    child_->closeStdin();
    const std::string line = lineStartingWith(child_->stdoutFd(), "dashboard for ");
    std::smatch m;
    // Group 1 is the whole URL, group 2 the port and group 3 the token in hex. Without a match the
    // port stays 0 and the token empty, and the test goes on with a recorded failure.
    if (std::regex_search(line, m,
                          std::regex(R"((http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]+)))"))) {
        url_ = m[1];
        port_ = static_cast<uint16_t>(std::stoi(m[2]));
        token_ = m[3];
    } else {
        ADD_FAILURE() << "no URL in: " << line;
    }
}

std::unique_ptr<httplib::Client> Server::client() const {
    auto c = std::make_unique<httplib::Client>("127.0.0.1", port_);
    c->set_read_timeout(std::chrono::seconds(120));
    c->set_connection_timeout(std::chrono::seconds(10));
    return c;
}

Server::Reply toReply(const httplib::Result& result) {
    Server::Reply r;
    // No response at all leaves status 0, which no HTTP answer has.
    if (!result) {
        return r;
    }
    r.status = result->status;
    r.text = result->body;
    // With exceptions off, a body that is no JSON, such as the CSV download, becomes a discarded
    // value instead of a throw; the text is kept either way.
    r.body = nlohmann::json::parse(result->body, nullptr, false);
    return r;
}

Server::Reply Server::get(const std::string& path) const {
    return toReply(client()->Get(path));
}

Server::Reply Server::post(const std::string& path, const nlohmann::json& body,
                           const std::string* token) const {
    httplib::Headers headers{{"X-Tolk-Token", token != nullptr ? *token : token_}};
    return toReply(client()->Post(path, headers, body.dump(), "application/json"));
}

Server::Reply Server::raw(const std::string& request, std::chrono::milliseconds wait) const {
    Reply r;
    const int fd = tools::connectLoopback(port_);
    if (fd < 0) {
        return r;
    }
    const auto deadline = std::chrono::steady_clock::now() + wait;
    std::string text;
    size_t headEnd = std::string::npos, wanted = std::string::npos;
    // MSG_NOSIGNAL turns a connection closed by the server into a failed send; a SIGPIPE would end
    // the whole test program.
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
        static_cast<ssize_t>(request.size())) {
        while (std::chrono::steady_clock::now() < deadline &&
               (wanted == std::string::npos || text.size() < wanted)) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) {
                continue;
            }
            char chunk[4096];
            const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0) {
                break;
            }
            text.append(chunk, static_cast<size_t>(n));
            // The whole text is searched again after each chunk, because the blank line that ends
            // the head may be split between two of them.
            headEnd = text.find("\r\n\r\n");
            if (headEnd != std::string::npos) {
                std::smatch m;
                const std::string head = text.substr(0, headEnd);
                // A head ending at 100 with Content-Length 20 gives 100 + 4 + 20 = 124 bytes to
                // wait for. Without that header the loop reads until the server closes or the time
                // is up.
                wanted = std::regex_search(
                             head, m, std::regex(R"(Content-Length: (\d+))", std::regex::icase))
                             ? headEnd + 4 + std::stoul(m[1])
                             : std::string::npos;
            }
        }
    }
    ::close(fd);
    std::smatch m;
    if (std::regex_search(text, m, std::regex(R"(^HTTP/1\.1 (\d{3}))"))) {
        r.status = std::stoi(m[1]);
    }
    if (headEnd != std::string::npos) {
        r.text = text.substr(headEnd + 4);
        r.body = nlohmann::json::parse(r.text, nullptr, false);
    }
    return r;
}

}  // namespace serve_test
