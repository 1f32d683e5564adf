#include "simulator/SerialEndpoint.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "LoopbackPort.h"

namespace {

using simulator::SerialEndpoint;

const std::vector<uint8_t> kRequest{0x55, 0x01, 0x01, 0x00, 0x01, 0x54};
// Bytes a cooked terminal would turn into signals, flow control or line-end changes.
const std::vector<uint8_t> kControlBytes{0x03, 0x11, 0x13, 0x0D, 0x0A, 0x7F, 0x04, 0x1A};

// Services the endpoint until `done` holds, waiting on its descriptors in between;
// gives up after a few seconds so a fault fails the test instead of hanging it.
bool serviceUntil(SerialEndpoint& endpoint, std::vector<uint8_t>& received,
                  const std::function<bool()>& done) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
        endpoint.service(received);
        if (done()) {
            return true;
        }
        std::vector<pollfd> fds = endpoint.waitDescriptors();
        ::poll(fds.data(), fds.size(), 10);
    }
    return false;
}

// Reads exactly n bytes from fd, bounded in time.
std::vector<uint8_t> readBytes(int fd, size_t n) {
    std::vector<uint8_t> out;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (out.size() < n && std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) {
            continue;
        }
        uint8_t buffer[256];
        ssize_t r = ::read(fd, buffer, std::min(sizeof buffer, n - out.size()));
        if (r <= 0) {
            break;
        }
        out.insert(out.end(), buffer, buffer + r);
    }
    return out;
}

bool writeAll(int fd, const std::vector<uint8_t>& bytes) {
    return ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
}

TEST(PtyEndpoint, BytesPassBothWaysUnchanged_AndAClientMayReconnect) {
    simulator::Options options;
    options.serial = simulator::SerialKind::Pty;
    std::string error;
    auto endpoint = simulator::openSerialEndpoint(options, error);
    ASSERT_NE(endpoint, nullptr) << error;
    std::string line = endpoint->announcement();
    ASSERT_EQ(line.rfind("serial: /dev/pts/", 0), 0u) << line;
    std::string path = line.substr(8);

    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        int slave = ::open(path.c_str(), O_RDWR | O_NOCTTY);
        ASSERT_GE(slave, 0);
        std::vector<uint8_t> sent = kRequest;
        sent.insert(sent.end(), kControlBytes.begin(), kControlBytes.end());
        ASSERT_TRUE(writeAll(slave, sent));
        std::vector<uint8_t> received;
        ASSERT_TRUE(
            serviceUntil(*endpoint, received, [&] { return received.size() >= sent.size(); }));
        EXPECT_EQ(received, sent);

        endpoint->send(kControlBytes.data(), kControlBytes.size());
        EXPECT_EQ(readBytes(slave, kControlBytes.size()), kControlBytes);
        ::close(slave);
    }
}

// On a port the system picks, read back from the announcement.
std::unique_ptr<SerialEndpoint> openTcp(uint16_t& port) {
    simulator::Options options;
    options.serial = simulator::SerialKind::Tcp;
    options.tcpPort = 0;
    std::string error;
    auto endpoint = simulator::openSerialEndpoint(options, error);
    EXPECT_NE(endpoint, nullptr) << error;
    if (endpoint != nullptr) {
        const std::string text = endpoint->announcement();
        port = static_cast<uint16_t>(std::stoi(text.substr(text.rfind(':') + 1)));
    }
    return endpoint;
}

TEST(TcpEndpoint, OneClientAtATime_AndTheNextAfterItLeft) {
    uint16_t port = 0;
    auto endpoint = openTcp(port);
    ASSERT_NE(endpoint, nullptr);
    EXPECT_EQ(endpoint->announcement(), "serial: tcp 127.0.0.1:" + std::to_string(port));
    EXPECT_NE(port, 0);

    // Target bytes with no client attached are lost on the line, not kept for later.
    const uint8_t stale[] = {0xEE, 0xEE};
    endpoint->send(stale, sizeof stale);

    int first = tools::connectLoopback(port);
    ASSERT_GE(first, 0);
    ASSERT_TRUE(writeAll(first, kRequest));
    std::vector<uint8_t> received;
    ASSERT_TRUE(
        serviceUntil(*endpoint, received, [&] { return received.size() >= kRequest.size(); }));
    EXPECT_EQ(received, kRequest);
    endpoint->send(kControlBytes.data(), kControlBytes.size());
    EXPECT_EQ(readBytes(first, kControlBytes.size()), kControlBytes);

    // A second client while the first is attached is turned away: it sees the end of
    // the stream, and what it sent never reaches the target.
    int second = tools::connectLoopback(port);
    ASSERT_GE(second, 0);
    writeAll(second, {0x99});
    received.clear();
    uint8_t byte;
    bool refused = false;
    ASSERT_TRUE(serviceUntil(*endpoint, received, [&] {
        pollfd p{second, POLLIN, 0};
        if (::poll(&p, 1, 0) > 0) {
            refused = ::recv(second, &byte, 1, 0) <= 0;
            return true;
        }
        return false;
    }));
    EXPECT_TRUE(refused);
    EXPECT_TRUE(received.empty());
    ::close(second);

    ::close(first);
    received.clear();
    int third = -1;
    // The next client is served once the first has gone.
    ASSERT_TRUE(serviceUntil(*endpoint, received, [&] {
        if (third < 0) {
            third = tools::connectLoopback(port);
            writeAll(third, kRequest);
        }
        return received.size() >= kRequest.size();
    }));
    EXPECT_EQ(received, kRequest);
    endpoint->send(kRequest.data(), kRequest.size());
    EXPECT_EQ(readBytes(third, kRequest.size()), kRequest);
    ::close(third);
}

// Connects and sends far more than the line carries, without blocking; the caller
// then pauses the input, as the runner does, and the bytes stay with the sockets.
int connectAndFlood(SerialEndpoint& endpoint, uint16_t port) {
    int fd = tools::connectLoopback(port);
    std::vector<uint8_t> received;
    if (fd < 0 || !serviceUntil(endpoint, received, [&] { return endpoint.takeNewHost(); })) {
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    const std::vector<uint8_t> junk(1 << 16, 0x13);
    for (int i = 0; i < 64 && ::send(fd, junk.data(), junk.size(), MSG_NOSIGNAL) > 0; ++i) {
    }
    endpoint.service(received);
    endpoint.setInputPaused(true);
    endpoint.service(received);
    return fd;
}

// While the input is paused, a new client is attached in place of the one that
// flooded, whether that one has left (its close is still stuck behind its bytes) or
// is still there; nothing of the flood reaches the new client's input.
TEST(TcpEndpoint, FloodingClient_NextClientIsAcceptedAtOnce) {
    for (const bool floodLeaves : {true, false}) {
        SCOPED_TRACE(floodLeaves);
        uint16_t port = 0;
        auto endpoint = openTcp(port);
        ASSERT_NE(endpoint, nullptr);
        int flood = connectAndFlood(*endpoint, port);
        ASSERT_GE(flood, 0);
        if (floodLeaves) {
            ::close(flood);
        }
        int next = tools::connectLoopback(port);
        ASSERT_GE(next, 0);
        ASSERT_TRUE(writeAll(next, kRequest));
        std::vector<uint8_t> received;
        ASSERT_TRUE(serviceUntil(*endpoint, received, [&] { return endpoint->takeNewHost(); }));
        endpoint->setInputPaused(false);
        received.clear();
        ASSERT_TRUE(
            serviceUntil(*endpoint, received, [&] { return received.size() >= kRequest.size(); }));
        EXPECT_EQ(received, kRequest);
        endpoint->send(kRequest.data(), kRequest.size());
        EXPECT_EQ(readBytes(next, kRequest.size()), kRequest);
        ::close(next);
        if (!floodLeaves) {
            ::close(flood);
        }
    }
}

TEST(TcpEndpoint, PortInUse_IsReportedAsAnError) {
    uint16_t port = 0;
    auto first = openTcp(port);
    ASSERT_NE(first, nullptr);
    simulator::Options options;
    options.serial = simulator::SerialKind::Tcp;
    options.tcpPort = port;
    std::string error;
    EXPECT_EQ(simulator::openSerialEndpoint(options, error), nullptr);
    EXPECT_NE(error.find(std::to_string(port)), std::string::npos) << error;
}

class StdioEndpointTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(::pipe(in_), 0);
        ASSERT_EQ(::pipe(out_), 0);
        endpoint_ = simulator::openStdioEndpoint(in_[0], out_[1]);
    }
    void TearDown() override {
        for (int fd : {in_[0], in_[1], out_[0], out_[1]}) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
    }
    int in_[2] = {-1, -1};
    int out_[2] = {-1, -1};
    std::unique_ptr<SerialEndpoint> endpoint_;
};

TEST_F(StdioEndpointTest, BytesPassThroughPipes_AndTheEndOfInputIsSeen) {
    ASSERT_TRUE(writeAll(in_[1], kRequest));
    std::vector<uint8_t> received;
    ASSERT_TRUE(
        serviceUntil(*endpoint_, received, [&] { return received.size() >= kRequest.size(); }));
    EXPECT_EQ(received, kRequest);
    EXPECT_FALSE(endpoint_->inputEnded());

    endpoint_->send(kControlBytes.data(), kControlBytes.size());
    EXPECT_EQ(readBytes(out_[0], kControlBytes.size()), kControlBytes);

    ::close(in_[1]);
    in_[1] = -1;
    ASSERT_TRUE(serviceUntil(*endpoint_, received, [&] { return endpoint_->inputEnded(); }));
    EXPECT_EQ(received.size(), kRequest.size());
}

// A host that sends faster than the simulated line is held back, not buffered without
// bound: while paused, its bytes stay in the pipe, and none is lost when reading resumes.
TEST_F(StdioEndpointTest, PausedInput_StaysWithTheHostUntilResumed) {
    ASSERT_TRUE(writeAll(in_[1], kRequest));
    std::vector<uint8_t> received;
    endpoint_->setInputPaused(true);
    for (int i = 0; i < 100; ++i) {
        endpoint_->service(received);
    }
    EXPECT_TRUE(received.empty());
    ::close(in_[1]);
    in_[1] = -1;
    for (int i = 0; i < 100; ++i) {
        endpoint_->service(received);
    }
    EXPECT_FALSE(endpoint_->inputEnded());

    endpoint_->setInputPaused(false);
    ASSERT_TRUE(serviceUntil(*endpoint_, received, [&] { return endpoint_->inputEnded(); }));
    EXPECT_EQ(received, kRequest);
}

TEST_F(StdioEndpointTest, HostNotReading_NeverBlocksAndCountsWhatIsDropped) {
    std::vector<uint8_t> lots(SerialEndpoint::kMaxPending + 200000, 0xA5);
    endpoint_->send(lots.data(), lots.size());  // returns although nobody reads
    EXPECT_LE(endpoint_->pendingBytes(), SerialEndpoint::kMaxPending);
    EXPECT_GT(endpoint_->droppedBytes(), 0u);
    // Every byte is either in the pipe, still queued, or counted as dropped.
    size_t inPipe = lots.size() - endpoint_->pendingBytes() - endpoint_->droppedBytes();
    EXPECT_LE(inPipe, static_cast<size_t>(::fcntl(out_[1], F_GETPIPE_SZ)));
}

}  // namespace
