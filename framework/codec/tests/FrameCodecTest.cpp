#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FrameCodec.h"

namespace {

using framecodec::ReplyReceiver;
using Bytes = std::vector<uint8_t>;

// Feeds bytes and returns the data of every complete frame, with "CRC" marking a
// frame that failed its check.
std::vector<Bytes> receiveAll(ReplyReceiver& rx, const Bytes& wire, int* crcErrors = nullptr) {
    std::vector<Bytes> frames;
    for (uint8_t b : wire) {
        switch (rx.feed(b)) {
            case ReplyReceiver::Event::Frame:
                frames.push_back(rx.data());
                break;
            case ReplyReceiver::Event::CrcError:
                if (crcErrors != nullptr) {
                    ++*crcErrors;
                }
                break;
            case ReplyReceiver::Event::None:
                break;
        }
    }
    return frames;
}

TEST(FrameCodecCrc, NineDigits_GiveFB) {
    const std::string digits = "123456789";
    EXPECT_EQ(framecodec::crc8(reinterpret_cast<const uint8_t*>(digits.data()), digits.size()),
              0xFB);
}

struct EncodeCase {
    Bytes data;
    Bytes wire;
};

class FrameCodecEncode : public testing::TestWithParam<EncodeCase> {};

TEST_P(FrameCodecEncode, MatchesWireBytes) {
    EXPECT_EQ(framecodec::encodeFrame(GetParam().data), GetParam().wire);
}

INSTANTIATE_TEST_SUITE_P(
    Requests, FrameCodecEncode,
    testing::Values(
        // Read target state.
        EncodeCase{{0x01}, {0x55, 0x01, 0x01, 0x00, 0x01, 0x54}},
        // A 0x02 data byte is followed by a stuffing 0x00.
        EncodeCase{{0x02, 0x05}, {0x55, 0x01, 0x02, 0x00, 0x00, 0x02, 0x00, 0x05, 0xB5}},
        // CRC 0x55 goes out as its complement 0xAA.
        EncodeCase{{0x02, 0x25}, {0x55, 0x01, 0x02, 0x00, 0x00, 0x02, 0x00, 0x25, 0xAA}},
        // CRC 0x02 goes out as 0xFD; the 0x55 data byte is stuffed, the CRC never.
        EncodeCase{{0x02, 0x55}, {0x55, 0x01, 0x02, 0x00, 0x00, 0x02, 0x00, 0x55, 0x00, 0xFD}}));

TEST(FrameCodecEncode, EmptyData_IsRejected) {
    EXPECT_THROW(framecodec::encodeFrame({}), std::invalid_argument);
}

TEST(FrameCodecReceive, ReplyFrames_GiveTheirData) {
    ReplyReceiver rx;
    const Bytes wire = {
        0x55, 0x01, 0x03, 0x00, 0x01, 0x00, 0x01, 0x9B,        // 01 00 01
        0x55, 0x01, 0x02, 0x00, 0x00, 0x02, 0x00, 0x00, 0xAE,  // 02 00, stuffed 02
        0x55, 0x01, 0x02, 0x00, 0x00, 0x02, 0x00, 0x22, 0x40,  // 02 22
        0x55, 0x01, 0x02, 0x00, 0x00, 0x01, 0x13, 0xE8,        // 01 13
        0x55, 0x01, 0x02, 0x00, 0x00, 0x00, 0x15, 0xEF,        // 00 15
    };
    EXPECT_EQ(receiveAll(rx, wire),
              (std::vector<Bytes>{
                  {0x01, 0x00, 0x01}, {0x02, 0x00}, {0x02, 0x22}, {0x01, 0x13}, {0x00, 0x15}}));
}

TEST(FrameCodecReceive, EncodedFramesRoundTrip_WithEveryStuffedValue) {
    Bytes data;
    for (int i = 0; i < 255; ++i) {
        data.push_back(static_cast<uint8_t>(i % 3 == 0 ? 0x55 : (i % 3 == 1 ? 0x02 : i)));
    }
    ReplyReceiver rx;
    EXPECT_EQ(receiveAll(rx, framecodec::encodeFrame(data)), std::vector<Bytes>{data});
}

TEST(FrameCodecReceive, WrongCrc_IsReportedWithBothValues) {
    ReplyReceiver rx;
    int errors = 0;
    auto frames = receiveAll(rx, {0x55, 0x01, 0x03, 0x00, 0x01, 0x00, 0x01, 0x9C}, &errors);
    EXPECT_TRUE(frames.empty());
    EXPECT_EQ(errors, 1);
    EXPECT_EQ(rx.receivedCrc(), 0x9C);
    EXPECT_EQ(rx.expectedCrc(), 0x9B);
}

TEST(FrameCodecReceive, NoiseAndForeignFrames_AreSkipped) {
    const Bytes reply = {0x55, 0x01, 0x03, 0x00, 0x01, 0x00, 0x01, 0x9B};
    const std::vector<Bytes> prefixes = {
        {0x13, 0x00, 0xFF},                    // noise before the frame
        {0x55, 0x00},                          // a stuffed 0x55 seen out of context
        {0x55, 0x02, 0x00, 0x01, 0x00, 0x01},  // a frame for node 2 (its address stuffed)
        {0x55, 0x01, 0x00, 0x00},              // length 0
        {0x55, 0x01, 0x05, 0x00},              // a frame cut short: the next 0x55 restarts
        // Cut off right after its start, after a 0x55 or 0x02 data byte, after a 0x55
        // length byte: two unstuffed 0x55 in a row, the second starts the frame.
        {0x55},
        {0x13, 0x55, 0x55, 0x55},
        {0x55, 0x01, 0x05, 0x00, 0x55},
        {0x55, 0x01, 0x05, 0x00, 0x02},
        {0x55, 0x01, 0x55},
        // A scope stream frame whose channel bytes hold a 0x55.
        {0x02, 0x01, 0x07, 0x00, 0x55, 0x02, 0x11, 0x22, 0x55, 0x66, 0x77, 0x0C},
    };
    for (const Bytes& prefix : prefixes) {
        ReplyReceiver rx;
        Bytes wire = prefix;
        wire.insert(wire.end(), reply.begin(), reply.end());
        EXPECT_EQ(receiveAll(rx, wire), (std::vector<Bytes>{{0x01, 0x00, 0x01}}))
            << "prefix of " << prefix.size() << " bytes";
    }
}

TEST(FrameCodecReceive, ByteAfterStuffedValueNotZero_DropsFrame) {
    ReplyReceiver rx;
    // 0x02 inside the data followed by 0x07: the frame is dropped, the next one counts.
    Bytes wire = {0x55, 0x01, 0x02, 0x00, 0x02, 0x07, 0x00};
    const Bytes reply = {0x55, 0x01, 0x03, 0x00, 0x01, 0x00, 0x01, 0x9B};
    wire.insert(wire.end(), reply.begin(), reply.end());
    EXPECT_EQ(receiveAll(rx, wire), (std::vector<Bytes>{{0x01, 0x00, 0x01}}));
}

TEST(FrameCodecDecode, Stream_GivesEveryFrameWithItsCheckAndEnd) {
    const Bytes stream = {
        0x13,                                            // noise
        0x55, 0x01, 0x03, 0x00, 0x01, 0x00, 0x01, 0x9B,  // 01 00 01
        0x55, 0x01, 0x02, 0x00, 0x00, 0x01, 0x13, 0xE9,  // 01 13 with a wrong CRC
        0x55, 0x01, 0x02, 0x00,                          // cut short
    };
    const std::vector<framecodec::DecodedFrame> frames = framecodec::decodeFrames(stream);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].data, (Bytes{0x01, 0x00, 0x01}));
    EXPECT_TRUE(frames[0].crcOk);
    EXPECT_EQ(frames[0].end, 9u);
    EXPECT_EQ(frames[1].data, (Bytes{0x01, 0x13}));
    EXPECT_FALSE(frames[1].crcOk);
    EXPECT_EQ(frames[1].end, 17u);
}

}  // namespace
