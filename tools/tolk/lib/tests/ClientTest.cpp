/*
 * Runs Client against a scripted far end, with no device or real waiting for bytes. ScriptedLink
 * decodes each request the client writes, asks the test's function for an answer and queues those
 * bytes for the next reads. Tests then check the returned value or the error, and often `written`,
 * which shows what went out and how often. The last test needs no link and feeds
 * decodeDeviceInfo() directly.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <functional>
#include <string>

#include "Client.h"
#include "Error.h"
#include "FrameCodec.h"

namespace {

using namespace tolk;
using framecodec::encodeFrame;
using framecodec::ReplyReceiver;
using Bytes = std::vector<uint8_t>;

// A link whose far end is a function from request data to the wire bytes of the answer.
class ScriptedLink : public Transport {
  public:
    explicit ScriptedLink(std::function<Bytes(const Bytes&)> answer) : answer_(std::move(answer)) {}

    // The answer is queued before write() returns, so a following read() finds it at once. The
    // receiver keeps its state between calls, and the answer function gets only the frame's data,
    // with the service number at index 0.
    void write(const Bytes& bytes) override {
        written.push_back(bytes);
        for (uint8_t b : bytes) {
            if (rx_.feed(b) == ReplyReceiver::Event::Frame) {
                Bytes reply = answer_(rx_.data());
                pending_.insert(pending_.end(), reply.begin(), reply.end());
            }
        }
    }

    // Never waits: an empty queue returns 0 immediately, whatever timeout was asked for. Giving up
    // after the time limit is therefore left to the client under test.
    size_t read(uint8_t* buffer, size_t size, std::chrono::milliseconds) override {
        size_t n = 0;
        while (n < size && !pending_.empty()) {
            buffer[n++] = pending_.front();
            pending_.pop_front();
        }
        return n;
    }

    std::string describe() const override { return "scripted"; }

    // One entry per write() call. The tests count entries as requests, which relies on the client
    // sending a frame in a single write.
    std::vector<Bytes> written;

  private:
    std::function<Bytes(const Bytes&)> answer_;
    ReplyReceiver rx_;
    std::deque<uint8_t> pending_;
};

// The fallback text matches none of the expected fragments, so a call that fails to throw fails
// the test too. Exceptions other than Error pass through to the test framework.
std::string messageOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const Error& e) {
        return e.what();
    }
    return "(no error)";
}

// Both directions are spelled out as literal bytes. With encodeFrame() on both sides, a mistake in
// the codec could cancel itself out.
TEST(TolkClient, ReadTargetState_SendsWireBytesAndDecodesReply) {
    ScriptedLink link(
        [](const Bytes&) { return Bytes{0x55, 0x01, 0x03, 0x00, 0x01, 0x00, 0x01, 0x9B}; });
    Client client(link, std::chrono::milliseconds(100));
    EXPECT_EQ(client.targetState(), 1);
    ASSERT_EQ(link.written.size(), 1u);
    EXPECT_EQ(link.written[0], (Bytes{0x55, 0x01, 0x01, 0x00, 0x01, 0x54}));
}

TEST(TolkClient, FailedReplies_SayWhatWentWrong) {
    struct Case {
        Bytes wire;
        const char* expected;
    };
    // The first reply is the valid one of the previous test with its last byte raised from 0x9B to
    // 0x9C. The empty one stands for a silent target.
    const Case cases[] = {
        {{0x55, 0x01, 0x03, 0x00, 0x01, 0x00, 0x01, 0x9C}, "failed its CRC check"},
        {framecodec::encodeFrame({0x02, 0x22}), "not one of 0 to 5 (SvInvalidState, 0x22)"},
        {framecodec::encodeFrame({0x02, 0x13}), "SvChecksumError"},
        {framecodec::encodeFrame({0x05, 0x00}), "a reply to service 5 came instead"},
        {{}, "no reply from the target within 5 ms"},
    };
    // Each case gets a new link and client, so no queued bytes or first-request state carry over.
    for (const Case& c : cases) {
        ScriptedLink link([&](const Bytes&) { return c.wire; });
        Client client(link, std::chrono::milliseconds(5));
        const std::string message = messageOf([&] { client.setTargetState(2); });
        EXPECT_NE(message.find(c.expected), std::string::npos) << message;
    }
}

TEST(TolkClient, Timeout_IsItsOwnErrorType) {
    ScriptedLink link([](const Bytes&) { return Bytes{}; });
    Client client(link, std::chrono::milliseconds(1));
    EXPECT_THROW(client.modelIdentifier(), TimeoutError);
}

// A target still busy with an interrupted client's request loses the first request of
// the next client; the client sends it once more, and only its first request.
TEST(TolkClient, FirstRequestUnanswered_IsSentOnceMoreThenNeverAgain) {
    int requests = 0;
    ScriptedLink link([&](const Bytes&) {
        // Request 1 is lost, request 2 is its repeat and gets state 4. Request 3 belongs to the
        // second call and is lost as well, but now the client must time out without a fourth.
        return ++requests == 1 || requests == 3 ? Bytes{}
                                                : framecodec::encodeFrame({0x01, 0x00, 0x04});
    });
    Client client(link, std::chrono::milliseconds(20));
    EXPECT_EQ(client.targetState(), 4);
    EXPECT_EQ(link.written.size(), 2u);
    EXPECT_THROW(client.targetState(), TimeoutError);
    EXPECT_EQ(link.written.size(), 3u);
}

TEST(TolkClient, LateReplyToAnotherService_IsSkipped) {
    ScriptedLink link([](const Bytes&) {
        // One request yields two frames, the stale one for service 0x11 first. The single entry in
        // `written` shows that skipping it did not cause a repeat.
        Bytes wire = framecodec::encodeFrame({0x11, 0x00, 0xAA, 0xBB});
        Bytes reply = framecodec::encodeFrame({0x01, 0x00, 0x02});
        wire.insert(wire.end(), reply.begin(), reply.end());
        return wire;
    });
    Client client(link, std::chrono::milliseconds(100));
    EXPECT_EQ(client.targetState(), 2);
    EXPECT_EQ(link.written.size(), 1u);
}

TEST(TolkClient, UnreadableMemory_NamesTheAddress) {
    ScriptedLink link([](const Bytes&) { return framecodec::encodeFrame({0x09, 0x14}); });
    Client client(link, std::chrono::milliseconds(100));
    // The reply holds just the service and an error code, so the address in the message has to
    // come from the request.
    const std::string message = messageOf([&] { client.readMemory(0x10, 4); });
    EXPECT_NE(message.find("address 0x00000010 is not readable on this target"), std::string::npos)
        << message;
}

TEST(TolkClient, ReadMemory_SplitsIntoRequestsOfAtMost253Bytes) {
    Bytes memory(1000);
    for (size_t i = 0; i < memory.size(); ++i) {
        // As 7 is odd, the pattern runs through all 256 byte values before repeating, so a
        // 253-byte piece put in the wrong place shows up in the comparison.
        memory[i] = static_cast<uint8_t>(i * 7);
    }
    const uint32_t base = 0x20000000;
    std::vector<std::pair<uint32_t, uint16_t>> requests;
    ScriptedLink link([&](const Bytes& req) {
        uint32_t address;
        uint16_t count;
        // The address starts at byte 1 and the count at byte 5, both unaligned, hence memcpy.
        std::memcpy(&address, &req[1], 4);
        std::memcpy(&count, &req[5], 2);
        requests.emplace_back(address, count);
        // The vector starts zeroed, so byte 1 already holds the success status; the memory
        // contents follow from byte 2.
        Bytes reply(2 + count);
        reply[0] = 0x09;
        std::copy_n(memory.begin() + (address - base), count, reply.begin() + 2);
        return encodeFrame(reply);
    });
    Client client(link, std::chrono::milliseconds(100));
    Bytes got = client.readMemory(base + 10, 600, 1);
    EXPECT_EQ(got, Bytes(memory.begin() + 10, memory.begin() + 610));
    // 600 = 253 + 253 + 94, and each address is the previous one plus its count: 10, 263, 516.
    EXPECT_EQ(requests, (std::vector<std::pair<uint32_t, uint16_t>>{
                            {base + 10, 253}, {base + 263, 253}, {base + 516, 94}}));
    // With width 4 every request stays a whole number of units.
    requests.clear();
    client.readMemory(base, 300, 4);
    // 253 is not a multiple of 4, so the request shrinks to 252, which is 63 units.
    EXPECT_EQ(requests[0].second, 252);
}

TEST(TolkClient, DeviceInfo_DecodesEveryField) {
    // Two stamps of 13 characters each, without separators. Day and hour are padded with a blank,
    // so " 5" is the fifth and " 959" is 9:59.
    const std::string stamps = "Mar 520241432Dec312023 959";
    Bytes info = {0x00, 0x00, 0x06, 0x00, 0x01, 0x00, 0xFF, 0x00, 0x53, 0x03};
    for (char c : stamps) {
        info.push_back(static_cast<uint8_t>(c));
    }
    // Multi-byte fields are little-endian: 34 12 is 0x1234. With 10 bytes before the stamps, 26 in
    // them and 11 here, the block has 47.
    for (uint8_t b : {0x05, 0x34, 0x12, 0x78, 0x56, 0x34, 0x12, 0xE0, 0x40, 0x45, 0x00}) {
        info.push_back(b);
    }
    ASSERT_EQ(info.size(), 47u);
    DeviceInfo d = decodeDeviceInfo(info);
    EXPECT_EQ(d.processorCode, 0x0353);
    EXPECT_EQ(processorName(d.processorCode), "STM32F072");
    EXPECT_EQ(formatStamp(d.serviceStamp), "Mar  5 2024 14:32");
    EXPECT_EQ(d.appStamp, "Dec312023 959");
    EXPECT_EQ(d.targetState, 5);
    EXPECT_EQ(d.statusWord, 0x1234);
    EXPECT_EQ(d.statusValue, 0x12345678u);
    EXPECT_EQ(d.tableAddress, 0x004540E0u);
    // One byte short must be refused as a whole, not decoded in part.
    info.pop_back();
    EXPECT_THROW(decodeDeviceInfo(info), Error);
}

}  // namespace
