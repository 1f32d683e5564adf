/*
 * Follows a scope capture from its configuration to its CSV text, on byte arrays instead of a
 * device. A ScopeConfig becomes the image to send, a status image is decoded, and orderRecords
 * turns the status into record offsets, which decodeCapture uses to cut the uploaded buffer into
 * rows for writeCsv. Refusals are tested along the way, since sizes reported by the target decide
 * how much is read. The last part checks the numeric options of a capture request.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>

#include "CaptureCsv.h"
#include "Error.h"
#include "Scope.h"
#include "ScopeRun.h"

namespace {

using namespace tolk;
using Bytes = std::vector<uint8_t>;

// The channel and the trigger share one address. The level 0x0102 has two different bytes, so a
// swapped byte order shows up in the image as 01 02 instead of 02 01.
ScopeConfig oneChannel(uint8_t flags) {
    ScopeConfig c;
    c.state = ScopeRingCapture;
    c.channels = {ScopeSource::address(0x20000010, 2)};
    c.trigger = ScopeSource::address(0x20000010, 0);
    c.triggerFlags = flags;
    c.triggerLevel = 0x0102;
    c.triggerDelay = 0;
    c.triggerEdge = 1;
    return c;
}

// The size adds up as 4 header bytes, 6 for the channel, 1 for the flags, 5 for the trigger
// reference, 2 for the level, 4 for the delay and 1 for the edge: 23.
TEST(TolkScopeImage, WideLayoutOneChannel_Is23Bytes) {
    const Bytes expected = {0x01, 0x01, 0x00, 0x00,              // state, C, prescaler
                            0x00, 0x10, 0x00, 0x00, 0x20, 0x02,  // channel 0
                            0x82, 0x00, 0x10, 0x00, 0x00, 0x20,  // flags, trigger
                            0x02, 0x01,                          // 2-byte level
                            0x00, 0x00, 0x00, 0x00, 0x01};       // delay, edge
    EXPECT_EQ(buildScopeImage(oneChannel(0x82)), expected);
}

// Without bit 0x80 in the flags the 2-byte level sits in a 4-byte field padded with zeros, which
// makes 25 bytes instead of 23. The field starts at 4 + 6 + 6 = 16.
TEST(TolkScopeImage, CompactLayout_Has4ByteLevelField) {
    Bytes image = buildScopeImage(oneChannel(0x02));
    ASSERT_EQ(image.size(), 25u);
    EXPECT_EQ(Bytes(image.begin() + 16, image.begin() + 20), (Bytes{0x02, 0x01, 0x00, 0x00}));
}

TEST(TolkScopeImage, ElementAndPortReferences_PutIdsInPlace) {
    ScopeConfig c = oneChannel(triggerFlagsFor(ValueType::FiP16));
    c.channels = {ScopeSource::element(10, 4, 2), ScopeSource::port(true, 18, 1),
                  ScopeSource::port(false, 17, 2)};
    // Setting the start byte appends one more byte at the very end, the final + 1 in the size
    // below.
    c.startByte = 0;
    Bytes image = buildScopeImage(c);
    ASSERT_EQ(image.size(), 4u + 18 + 6 + 2 + 5 + 1);
    // A reference is a kind byte, two 16-bit little-endian numbers and the size. For element(10,
    // 4, 2) the second argument comes first: 1, then 4, then 10, then size 2. Ports leave the
    // first number 0, and their kind is 3 or 2 depending on the flag.
    EXPECT_EQ(Bytes(image.begin() + 4, image.begin() + 22),
              (Bytes{1, 4, 0, 10, 0, 2, 3, 0, 0, 18, 0, 1, 2, 0, 0, 17, 0, 2}));
    EXPECT_EQ(image.back(), 0);
}

TEST(TolkScopeImage, ConfigurationBeyondLimits_IsRefused) {
    ScopeConfig none = oneChannel(0x82);
    none.channels.clear();
    EXPECT_THROW(buildScopeImage(none), Error);
    ScopeConfig nine = oneChannel(0x82);
    // One-byte channels keep the record small, so the number of channels is what gets refused
    // here.
    nine.channels.assign(9, ScopeSource::address(0, 1));
    EXPECT_THROW(buildScopeImage(nine), Error);
    ScopeConfig wide = oneChannel(0x82);
    // Two channels are an accepted count, but together they make a record of 256 bytes.
    wide.channels.assign(2, ScopeSource::address(0, 128));
    EXPECT_THROW(buildScopeImage(wide), Error);
    ScopeConfig empty = oneChannel(0x82);
    empty.channels[0].size = 0;
    EXPECT_THROW(buildScopeImage(empty), Error);
    EXPECT_THROW(buildScopeImage(oneChannel(0x83)), Error);  // 3-byte trigger
}

TEST(TolkScopeStatus, Decodes29ByteImage_AndRefusesOthers) {
    // The fields are little-endian: B8 0B 00 00 is 0x0BB8 = 3000, and F4 FF FF FF read as signed
    // is -12.
    Bytes image = {0x00, 0x01, 0x02, 0x00, 0xB8, 0x0B, 0x00, 0x00, 0x00, 0x10,
                   0x00, 0x20, 0xF4, 0xFF, 0xFF, 0xFF, 0x10, 0x00, 0x00, 0x00,
                   0xB8, 0x0B, 0x00, 0x00, 0xB8, 0x0B, 0x00, 0x00, 0x83};
    ScopeStatus s = parseScopeStatus(image);
    EXPECT_EQ(s.channelCount, 1);
    EXPECT_EQ(s.prescaler, 2);
    EXPECT_EQ(s.writeIndex, 3000u);
    EXPECT_EQ(s.buffer, 0x20001000u);
    EXPECT_EQ(s.triggerDelay, -12);
    EXPECT_EQ(s.triggerPosition, 16);
    EXPECT_EQ(s.usedLength, 3000u);
    // The length is still 29 here, so the refusal comes from the last byte alone; below, that byte
    // is restored and the image is cut to 28 bytes instead.
    image.back() = 0x00;
    EXPECT_THROW(parseScopeStatus(image), Error);
    image.back() = 0x83;
    image.pop_back();
    EXPECT_THROW(parseScopeStatus(image), Error);
}

// The capacity matches the 3000 bytes the tests pass as the described buffer, so a test that wants
// a mismatch has to overwrite it.
ScopeStatus status(uint32_t writeIndex, int32_t triggerPosition, uint32_t usedLength) {
    ScopeStatus s;
    s.writeIndex = writeIndex;
    s.triggerPosition = triggerPosition;
    s.usedLength = usedLength;
    s.bufferCapacity = 3000;
    return s;
}

TEST(TolkScopeOrder, Linear_RunsFromZeroToWriteIndex) {
    RecordOrder o = orderRecords(status(2996, 0, 2996), 7, false, 3000);
    // 2996 / 7 gives 428 whole records, and the last one starts at 427 * 7 = 2989.
    ASSERT_EQ(o.offsets.size(), 428u);
    EXPECT_EQ(o.offsets.front(), 0u);
    EXPECT_EQ(o.offsets.back(), 2989u);
    EXPECT_EQ(o.bytesNeeded, 2996u);
    EXPECT_FALSE(o.triggerIndex);
}

// One ring status and what must come of it. The trigger index is the distance from the first
// offset to the trigger position, modulo 3000, in 4-byte records: for 2000 and 100 it is (100 -
// 2000 + 3000) / 4 = 275.
struct RingCase {
    uint32_t writeIndex;
    int32_t triggerPosition;
    size_t firstOffset;
    size_t triggerIndex;
};

class TolkScopeRing : public testing::TestWithParam<RingCase> {};

TEST_P(TolkScopeRing, OldestAtWriteIndex_TriggerAtItsPosition) {
    const RingCase& c = GetParam();
    RecordOrder o = orderRecords(status(c.writeIndex, c.triggerPosition, 3000), 4, true, 3000);
    ASSERT_EQ(o.offsets.size(), 750u);
    EXPECT_EQ(o.bytesNeeded, 3000u);
    EXPECT_EQ(o.offsets.front(), c.firstOffset);
    // This must stop the test on failure, because the next lines dereference the optional.
    ASSERT_TRUE(o.triggerIndex);
    EXPECT_EQ(*o.triggerIndex, c.triggerIndex);
    EXPECT_EQ(o.offsets[*o.triggerIndex], static_cast<size_t>(c.triggerPosition));
    // Every record once, in ring order.
    for (size_t i = 1; i < o.offsets.size(); ++i) {
        EXPECT_EQ(o.offsets[i], (o.offsets[i - 1] + 4) % 3000);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Positions, TolkScopeRing,
    testing::Values(RingCase{960, 1000, 960, 10},   // 40 bytes kept before the trigger
                    RingCase{3000, 0, 0, 0},        // ring refilled once, trigger oldest
                    RingCase{1000, 1000, 1000, 0},  // delay 0
                    RingCase{2000, 100, 2000, 275}  // trigger position behind the wrap
                    ));

TEST(TolkScopeOrder, InconsistentStatus_IsRefused) {
    // The write index lies past the 3000 bytes in use. The next two lines refuse a ring with no
    // used bytes and a record size of zero.
    EXPECT_THROW(orderRecords(status(3004, 0, 3000), 4, false, 3000), Error);
    EXPECT_THROW(orderRecords(status(10, 0, 0), 4, true, 3000), Error);
    EXPECT_THROW(orderRecords(status(10, 0, 3000), 0, true, 3000), Error);
    EXPECT_THROW(orderRecords(status(10, 0, 3000), 4, true, 3000), Error);  // not a record start
}

// The status's sizes are bounded by the buffer the description gives the target,
// whatever the status says of itself.
TEST(TolkScopeOrder, BufferAboveTheDescription_IsRefusedBeforeAnythingIsSized) {
    for (bool ring : {false, true}) {
        // With 1-byte records any length is a whole number of records, so the refusal can't come
        // from a bad multiple.
        ScopeStatus huge = status(0xFFFFFFFFu, 0, 0xFFFFFFFFu);
        huge.bufferCapacity = 0xFFFFFFFFu;
        EXPECT_THROW(orderRecords(huge, 1, ring, 3000), Error) << ring;
        // Here the claimed capacity is one byte too large while the other numbers fit; the last
        // check shows that exactly 3000 is accepted.
        ScopeStatus oneMore = status(3000, 0, 3000);
        oneMore.bufferCapacity = 3001;
        EXPECT_THROW(orderRecords(oneMore, 4, ring, 3000), Error) << ring;
        EXPECT_EQ(orderRecords(status(3000, 0, 3000), 4, ring, 3000).bytesNeeded, 3000u) << ring;
    }
}

TEST(TolkCsv, TimeColumnAndScaledValues) {
    // Two records of a FiP16 and a Bool channel, oldest first, the trigger second.
    const Bytes buffer = {0x00, 0x40, 0x01, 0x00, 0xC0, 0x00};
    RecordOrder order;
    order.offsets = {0, 3};
    // Prescaler 2 at 10000 Hz means one record per three samples, 0.0003 s apart. The -1 places
    // the first row one record before the trigger, so its time is -0.0003 and the trigger's is 0.
    Capture c =
        decodeCapture(buffer, order, {{"sine.out", ValueType::FiP16}, {"ledA", ValueType::Bool}},
                      (2 + 1) / 10000.0, -1);
    std::ostringstream out;
    writeCsv(out, c);
    EXPECT_EQ(out.str(), "time_s,sine.out,ledA\n-0.0003,0.5,1\n0,-0.5,0\n");
}

TEST(TolkCsv, RecordBeyondUpload_IsRefused) {
    RecordOrder order;
    // The second record would span bytes 2 and 3, but the upload ends after byte 2.
    order.offsets = {0, 2};
    EXPECT_THROW(decodeCapture(Bytes(3), order, {{"x", ValueType::Int16}}, 1e-4, 0), Error);
}

}  // namespace

namespace {

// The capture's numeric options, checked in the library as well as on the command
// line: not-a-number and infinities never pass a range test.
TEST(TolkCaptureRequest, NumbersOutsideTheirRange_AreRefused) {
    auto ring = [] {
        tolk::CaptureRequest r;
        r.channels = {"a"};
        r.trigger = "a";
        return r;
    };
    const double inf = std::numeric_limits<double>::infinity();
    for (double pre : {std::nan(""), inf, -inf, -0.01, 1.01}) {
        tolk::CaptureRequest r = ring();
        r.preTrigger = pre;
        EXPECT_THROW(tolk::checkCaptureRequest(r), tolk::UsageError) << pre;
    }
    for (int ms : {0, -1, 3600001}) {
        tolk::CaptureRequest r = ring();
        r.captureTimeoutMs = ms;
        EXPECT_THROW(tolk::checkCaptureRequest(r), tolk::UsageError) << ms;
    }
    tolk::CaptureRequest wait = ring();
    wait.triggerWaitMs = -1;
    EXPECT_THROW(tolk::checkCaptureRequest(wait), tolk::UsageError);
    // The accepted ends of the ranges: a full pre-trigger share, the shortest time-out and no
    // trigger wait.
    tolk::CaptureRequest ok = ring();
    ok.preTrigger = 1.0;
    ok.captureTimeoutMs = 1;
    ok.triggerWaitMs = 0;
    EXPECT_NO_THROW(tolk::checkCaptureRequest(ok));
    // A time-out set in the request is returned as it is, whatever the record count and rate would
    // lead to.
    EXPECT_EQ(tolk::captureTimeoutMs(ok, 1000, 10000), 1);
}

}  // namespace
