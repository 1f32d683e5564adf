/*
 * Checks the link protocol byte by byte: CRC, framing and stuffing, receive and transmit states,
 * timeout and the scope's stream frames. Tests put bytes into a buffer-backed serial channel, run
 * communicate() directly or through exchange(), and compare what was sent. A request or reply is
 * 0x55, node address, length low byte first, data and CRC, with 0x00 stuffed after a 0x55 or 0x02
 * before the CRC. Stream frames start with 0x02 and are not stuffed. The protocol, channel and
 * scope are shared, so SetUp() restarts the link, and channel limits last across exchanges within
 * a test.
 */
#include "Tolk.h"

#include <gtest/gtest.h>

#include "CRC8CCITT.h"
#include "FrameCodec.h"
#include "LinkHarness.h"
#include "Services.h"
#include "TableStruct.h"
#include "TestModel.h"

namespace {

using link_test::Bytes;
using link_test::exchange;
using link_test::protocol;
using link_test::serial;

class TolkTest : public ::testing::Test {
  protected:
    void SetUp() override { link_test::startLink(); }
};

// The table's definition: entry i is the remainder of i times x^8 modulo the
// polynomial x^8 + x^2 + x + 1, worked out bit by bit.
uint8_t tableEntryByDefinition(unsigned i) {
    unsigned remainder = i;
    for (int bit = 0; bit < 8; ++bit) {
        // 0x107 includes the x^8 term, so the XOR also clears the bit shifted out and the
        // remainder stays below 256. For i = 1, seven shifts give 0x80 and the eighth gives 0x100
        // ^ 0x107 = 0x07.
        remainder = (remainder & 0x80) != 0 ? (remainder << 1) ^ 0x107 : remainder << 1;
    }
    return static_cast<uint8_t>(remainder);
}

TEST(Crc8Ccitt, MatchesTheCheckValueAndTheTable) {
    uint8_t crc = crc8ccitt_init();
    for (uint8_t digit = '1'; digit <= '9'; ++digit) {
        crc = crc8ccitt_addValue(crc, digit);
    }
    // Pins the start value as well as the table, because the table check below says nothing about
    // crc8ccitt_init().
    EXPECT_EQ(crc, 0xFB);
    EXPECT_EQ(CRC_TABLE[1], 0x07);
    for (unsigned i = 0; i < 256; ++i) {
        EXPECT_EQ(CRC_TABLE[i], tableEntryByDefinition(i)) << i;
    }
}

TEST(SerialGeneric, Defaults_ReceiveNothingAndSendNothing) {
    SerialInterface s;
    initSerialGeneric(&s);
    EXPECT_EQ(s.isReceiveDataAvailable(&s), 0);
    EXPECT_EQ(s.isSendReady(&s), 0);
    EXPECT_EQ(s.receiveSerial(&s), 0);
    EXPECT_EQ(s.getTxFifoFree(&s), 0);
    // Nothing to compare here: the default send and flush just have to return.
    s.sendSerial(&s, 0x55);
    s.flush(&s);
}

TEST(TolkInit, SetsTheObjectUpAndLeavesServicesAndSerialAlone) {
    TolkProtocol p{};
    ServiceHandler table[kServiceCount] = {};
    SerialInterface s;
    // services, serial and the two states get values beforehand. initTolk() must keep the first
    // two, so they may be set before it, and must reset the states.
    p.services = table;
    p.serial = &s;
    p.rxState = RxData;
    p.txActive = 1;
    uint8_t buffer[16];
    initTolk(&p, buffer, sizeof(buffer), 7);
    EXPECT_EQ(p.communicate, &communicate);
    EXPECT_EQ(p.enableSend, &enableSend);
    EXPECT_EQ(p.setupRxTimeout, &setupRxTimeout);
    EXPECT_EQ(p.updateRxTimeout, &updateRxTimeout);
    EXPECT_EQ(p.resetRxTimeout, &resetRxTimeout);
    EXPECT_EQ(p.maxDataLength, 16);
    EXPECT_EQ(p.data, buffer);
    EXPECT_EQ(p.nodeAddress, 7);
    EXPECT_EQ(p.rxTimeoutReload, 0xFFFF);
    EXPECT_EQ(p.rxTimeoutCounter, 0xFFFF);
    EXPECT_EQ(p.rxState, RxHunt);
    EXPECT_EQ(p.txActive, 0);
    EXPECT_EQ(p.services, table);
    EXPECT_EQ(p.serial, &s);
}

TEST(TolkInit, UnlinkedProtocol_TouchesNoSerialOperation) {
    TolkProtocol p{};
    uint8_t buffer[8];
    initTolk(&p, buffer, sizeof(buffer), 1);
    // serial is still null at this point, so communicate() has to return without using it.
    p.communicate(&p);
    SerialInterface s;
    initSerialGeneric(&s);
    linkSerial(&p, &s);
    EXPECT_EQ(p.serial, &s);
}

// Request and reply bytes exactly as they appear on the wire (node address 1,
// target state 1).
struct WireCase {
    const char* name;
    Bytes request;
    Bytes reply;
};

class TolkWire : public TolkTest, public ::testing::WithParamInterface<WireCase> {};

TEST_P(TolkWire, RequestDrawsExactlyThisReply) {
    EXPECT_EQ(exchange(GetParam().request), GetParam().reply);
}

// In SetStateWithStuffedServiceId the length is 02, stuffed 00, then 00; the data are 02, stuffed
// 00, then 05; B5 is the CRC. The CRC is not stuffed but replaced: 55 goes out as AA and 02 as FD.
// An unstuffed 55 can therefore only be a new start, and the cases that cut a frame short rely on
// this. An empty reply means that the frame was dropped without an answer.
INSTANTIATE_TEST_SUITE_P(
    Frames, TolkWire,
    ::testing::Values(
        WireCase{"ReadTargetState",
                 {0x55, 0x01, 0x01, 0x00, 0x01, 0x54},
                 {0x55, 0x01, 0x03, 0x00, 0x01, 0x00, 0x01, 0x9B}},
        WireCase{"SetStateWithStuffedServiceId",
                 {0x55, 0x01, 0x02, 0x00, 0x00, 0x02, 0x00, 0x05, 0xB5},
                 {0x55, 0x01, 0x02, 0x00, 0x00, 0x02, 0x00, 0x00, 0xAE}},
        WireCase{"CrcOf55SentAsAA",
                 {0x55, 0x01, 0x02, 0x00, 0x00, 0x02, 0x00, 0x25, 0xAA},
                 {0x55, 0x01, 0x02, 0x00, 0x00, 0x02, 0x00, 0x22, 0x40}},
        WireCase{"CrcOf02SentAsFD",
                 {0x55, 0x01, 0x02, 0x00, 0x00, 0x02, 0x00, 0x55, 0x00, 0xFD},
                 {0x55, 0x01, 0x02, 0x00, 0x00, 0x02, 0x00, 0x22, 0x40}},
        WireCase{"WrongCrc_ChecksumError",
                 {0x55, 0x01, 0x01, 0x00, 0x01, 0x44},
                 {0x55, 0x01, 0x02, 0x00, 0x00, 0x01, 0x13, 0xE8}},
        WireCase{"ServiceAboveTable_NotAvailable",
                 {0x55, 0x01, 0x01, 0x00, 0x1B, 0x12},
                 {0x55, 0x01, 0x02, 0x00, 0x00, 0x1B, 0x21, 0xA3}},
        WireCase{"EmptySlot_NotAvailable",
                 {0x55, 0x01, 0x01, 0x00, 0x04, 0x4F},
                 {0x55, 0x01, 0x02, 0x00, 0x00, 0x04, 0x21, 0x37}},
        WireCase{"LengthAboveBuffer_BufferTooSmallForService0",
                 {0x55, 0x01, 0x00, 0x01, 0x33},
                 {0x55, 0x01, 0x02, 0x00, 0x00, 0x00, 0x15, 0xEF}},
        WireCase{"LengthZero_NoReply", {0x55, 0x01, 0x00, 0x00}, {}},
        WireCase{"OtherAddress_NoReply", {0x55, 0x02, 0x01, 0x00, 0x01, 0x54}, {}},
        WireCase{"AddressZero_DropsThenValidRequestAnswered",
                 {0x55, 0x00, 0x55, 0x01, 0x01, 0x00, 0x01, 0x54},
                 {0x55, 0x01, 0x03, 0x00, 0x01, 0x00, 0x01, 0x9B}},
        WireCase{"UnstuffedStartInData_RestartsFrame",
                 {0x55, 0x01, 0x05, 0x00, 0x55, 0x01, 0x01, 0x00, 0x01, 0x54},
                 {0x55, 0x01, 0x03, 0x00, 0x01, 0x00, 0x01, 0x9B}},
        WireCase{"RepeatedStart_RestartsFrame",
                 {0x55, 0x55, 0x01, 0x01, 0x00, 0x01, 0x54},
                 {0x55, 0x01, 0x03, 0x00, 0x01, 0x00, 0x01, 0x9B}},
        WireCase{"NoiseEndingInStarts_RestartsFrame",
                 {0x13, 0x55, 0x55, 0x55, 0x55, 0x01, 0x01, 0x00, 0x01, 0x54},
                 {0x55, 0x01, 0x03, 0x00, 0x01, 0x00, 0x01, 0x9B}},
        WireCase{"CutAfterDataByte55_StartRestartsFrame",
                 {0x55, 0x01, 0x03, 0x00, 0x55, 0x55, 0x01, 0x01, 0x00, 0x01, 0x54},
                 {0x55, 0x01, 0x03, 0x00, 0x01, 0x00, 0x01, 0x9B}},
        WireCase{"CutAfterDataByte02_StartRestartsFrame",
                 {0x55, 0x01, 0x03, 0x00, 0x02, 0x55, 0x01, 0x01, 0x00, 0x01, 0x54},
                 {0x55, 0x01, 0x03, 0x00, 0x01, 0x00, 0x01, 0x9B}},
        WireCase{"CutAfterLength55_StartRestartsFrame",
                 {0x55, 0x01, 0x55, 0x55, 0x01, 0x01, 0x00, 0x01, 0x54},
                 {0x55, 0x01, 0x03, 0x00, 0x01, 0x00, 0x01, 0x9B}},
        WireCase{"StartWhereCrcBelongs_RestartsFrame",
                 {0x55, 0x01, 0x01, 0x00, 0x01, 0x55, 0x01, 0x01, 0x00, 0x01, 0x54},
                 {0x55, 0x01, 0x03, 0x00, 0x01, 0x00, 0x01, 0x9B}},
        WireCase{"StreamStartWhereCrcBelongs_DropsFrame", {0x55, 0x01, 0x01, 0x00, 0x01, 0x02}, {}},
        WireCase{"StuffedByteFollowedByOther_DropsFrame",
                 {0x55, 0x01, 0x02, 0x00, 0x00, 0x02, 0x07, 0x05, 0xB5},
                 {}},
        WireCase{"StuffedStartFollowedByOther_DropsFrame",
                 {0x55, 0x01, 0x02, 0x00, 0x00, 0x02, 0x00, 0x55, 0x07, 0xFD},
                 {}}),
    [](const ::testing::TestParamInfo<WireCase>& p) { return p.param.name; });

TEST_F(TolkTest, DroppedFrame_ReceiverHuntsForTheNextRequest) {
    const Bytes next = {0x55, 0x01, 0x01, 0x00, 0x01, 0x54};
    const Bytes answer = {0x55, 0x01, 0x03, 0x00, 0x01, 0x00, 0x01, 0x9B};
    // Four ways to lose a frame: 02 in place of the CRC, a stuffed byte followed by 07 and not 00,
    // length 0, and another node's address. A valid request follows directly, so the receiver must
    // be hunting again by its first byte.
    for (const Bytes& junk : {Bytes{0x55, 0x01, 0x01, 0x00, 0x01, 0x02},
                              Bytes{0x55, 0x01, 0x02, 0x00, 0x00, 0x02, 0x07},
                              Bytes{0x55, 0x01, 0x00, 0x00}, Bytes{0x55, 0x02, 0x01, 0x00}}) {
        Bytes wire = junk;
        wire.insert(wire.end(), next.begin(), next.end());
        EXPECT_EQ(exchange(wire), answer);
    }
}

TEST_F(TolkTest, LengthOfBufferSize_IsAccepted) {
    // 255 is the full buffer size and the largest length accepted. The service looks at the first
    // byte only, so the filler does not alter the reply.
    Bytes data(255, 0x11);
    data[0] = 0x01;
    const Bytes reply = link_test::request(data);
    EXPECT_EQ(reply, (Bytes{0x01, 0x00, 0x01}));
}

TEST_F(TolkTest, LengthAboveBuffer_RestOfFrameIsHuntedThrough) {
    // Length 256: the first data byte draws the error, the rest of the frame is read
    // in the hunt state once the reply is out, and the next request is answered.
    Bytes wire = {0x55, 0x01, 0x00, 0x01};
    // Neither the filler nor the closing 0x99 is 0x55, so the hunt meets no false start before the
    // next request.
    wire.insert(wire.end(), 256, 0x33);
    wire.push_back(0x99);
    const Bytes next = {0x55, 0x01, 0x01, 0x00, 0x01, 0x54};
    wire.insert(wire.end(), next.begin(), next.end());
    EXPECT_EQ(exchange(wire), (Bytes{0x55, 0x01, 0x02, 0x00, 0x00, 0x00, 0x15, 0xEF, 0x55, 0x01,
                                     0x03, 0x00, 0x01, 0x00, 0x01, 0x9B}));
}

TEST_F(TolkTest, LengthAboveSmallBuffer_RepliesBufferTooSmall) {
    link_test::startLink(8);
    // Nine data bytes exceed the buffer of eight. The reply names service 0, not the requested 1,
    // because the frame is refused before its service ID is taken. Eight bytes just fit.
    EXPECT_EQ(link_test::request({0x01, 1, 2, 3, 4, 5, 6, 7, 8}), (Bytes{0x00, 0x15}));
    EXPECT_EQ(link_test::request({0x01, 1, 2, 3, 4, 5, 6, 7}), (Bytes{0x01, 0x00, 0x01}));
}

TEST_F(TolkTest, NodeAddressZero_AcceptsNoRequest) {
    link_test::startLink(255, 0);
    // A wrong CRC would draw an error reply, so silence means that the frame was dropped at its
    // address.
    EXPECT_EQ(exchange({0x55, 0x00, 0x01, 0x00, 0x01, 0x54}), Bytes{});
    EXPECT_EQ(exchange(framecodec::encodeFrame({0x01}, 0)), Bytes{});
    EXPECT_EQ(protocol.rxState, RxHunt);
}

TEST_F(TolkTest, OtherNodeAddress_IsUsedOnBothSides) {
    link_test::startLink(255, 0x55);
    const Bytes wire = exchange(framecodec::encodeFrame({0x01}, 0x55));
    // 55 55 00 03 00 01 00 01 and the CRC: the address is stuffed like any other byte.
    ASSERT_EQ(wire.size(), 9u);
    EXPECT_EQ(Bytes(wire.begin(), wire.end() - 1),
              (Bytes{0x55, 0x55, 0x00, 0x03, 0x00, 0x01, 0x00, 0x01}));
    EXPECT_EQ(link_test::singleReply(wire, 0x55), (Bytes{0x01, 0x00, 0x01}));
}

TEST_F(TolkTest, NodeAddress55_SecondStartIsTheAddressAndAThirdRestarts) {
    // With address 0x55 the byte after a start is the address, not a new start.
    link_test::startLink(255, 0x55);
    // With one extra start the wire begins 55 55 55 00. The last two 55 before the 00 must be
    // taken as start and address, however many came before them, or the frame would be lost.
    for (const Bytes& lead : {Bytes{}, Bytes{0x55}, Bytes{0x55, 0x55}}) {
        Bytes wire = lead;
        const Bytes frame = framecodec::encodeFrame({0x01}, 0x55);
        wire.insert(wire.end(), frame.begin(), frame.end());
        EXPECT_EQ(link_test::singleReply(exchange(wire), 0x55), (Bytes{0x01, 0x00, 0x01}))
            << lead.size();
    }
}

TEST_F(TolkTest, WholeReply_GoesOutInTheCallAfterTheRequest) {
    const Bytes request = {0x55, 0x01, 0x01, 0x00, 0x01, 0x54};
    serialBufferPushRx(&serial, request.data(), static_cast<uint32_t>(request.size()));
    protocol.communicate(&protocol);
    // The channel is not limited here, so a reply sent within the same call would already show up.
    EXPECT_EQ(serial.txLength, 0u);  // the service returned before any byte went out
    EXPECT_EQ(protocol.txActive, 1);
    protocol.communicate(&protocol);
    EXPECT_EQ(Bytes(serial.tx, serial.tx + serial.txLength),
              (Bytes{0x55, 0x01, 0x03, 0x00, 0x01, 0x00, 0x01, 0x9B}));
    // The flush comes once for the whole reply, and the receiver returns to hunting when the
    // transmission ends.
    EXPECT_EQ(serial.flushCount, 1u);
    EXPECT_EQ(protocol.txActive, 0);
    EXPECT_EQ(protocol.rxState, RxHunt);
}

TEST_F(TolkTest, PendingReply_NoFurtherByteIsRead) {
    const Bytes one = {0x55, 0x01, 0x01, 0x00, 0x01, 0x54};
    Bytes two = one;
    two.insert(two.end(), one.begin(), one.end());
    // Blocks the channel so that the first reply stays pending over both calls.
    serialBufferLimitSend(&serial, 0);
    serialBufferPushRx(&serial, two.data(), static_cast<uint32_t>(two.size()));
    protocol.communicate(&protocol);
    protocol.communicate(&protocol);
    // Only the first request may be read. Requests and replies share protocol.data, so reading on
    // would overwrite the reply that is still waiting.
    EXPECT_EQ(serial.rxCount, one.size());
    EXPECT_EQ(serial.txLength, 0u);
    // -1 lifts the limit. The second request was left in the channel and is answered after the
    // first reply.
    serialBufferLimitSend(&serial, -1);
    const Bytes answer = {0x55, 0x01, 0x03, 0x00, 0x01, 0x00, 0x01, 0x9B};
    Bytes both = answer;
    both.insert(both.end(), answer.begin(), answer.end());
    EXPECT_EQ(exchange({}), both);
}

// The reply 55 01 02 00 00 02 00 00 AE holds two stuffing bytes; cutting it after
// every possible byte count must resume with the byte that was due.
class TolkCutReply : public TolkTest, public ::testing::WithParamInterface<int> {};

// With a cut at 6, the first part ends with the data byte 02 and the rest must begin with its
// stuffed 00, followed by the status 00 and AE. The transmitter has to remember that a stuffing
// byte is due, not just a position in the data.
TEST_P(TolkCutReply, ResumesWithTheByteThatWasDue) {
    const Bytes full = {0x55, 0x01, 0x02, 0x00, 0x00, 0x02, 0x00, 0x00, 0xAE};
    const int cut = GetParam();
    serialBufferLimitSend(&serial, cut);
    const Bytes request = {0x55, 0x01, 0x02, 0x00, 0x00, 0x02, 0x00, 0x05, 0xB5};
    const Bytes first = exchange(request);
    EXPECT_EQ(first, Bytes(full.begin(), full.begin() + cut));
    EXPECT_EQ(protocol.txActive, 1);
    // No flush for a partial reply; it has to wait for the last byte.
    EXPECT_EQ(serial.flushCount, 0u);
    protocol.communicate(&protocol);  // channel still full: nothing moves
    // exchange() has already taken the first part, so this counts new bytes alone.
    EXPECT_EQ(serial.txLength, 0u);
    serialBufferLimitSend(&serial, -1);
    EXPECT_EQ(exchange({}), Bytes(full.begin() + cut, full.end()));
    EXPECT_EQ(serial.flushCount, 1u);
    // The state was set when the request came in; holding back the reply does not undo it.
    EXPECT_EQ(TableStruct->targetState, 5);
}

// The end of the range is left out, so the cuts run from 0 to 8 of the 9 bytes and at least one
// byte remains to be resumed.
INSTANTIATE_TEST_SUITE_P(EveryCut, TolkCutReply, ::testing::Range(0, 9));

TEST_F(TolkTest, PartialRequest_SurvivesAcrossCalls) {
    const Bytes request = {0x55, 0x01, 0x02, 0x00, 0x00, 0x02, 0x00, 0x05, 0xB5};
    Bytes sent;
    for (uint8_t b : request) {
        // One byte per exchange, so the receive state must last between calls. sent is overwritten
        // each time and ends up with what the final CRC byte drew.
        sent = exchange({b});
    }
    EXPECT_EQ(sent, (Bytes{0x55, 0x01, 0x02, 0x00, 0x00, 0x02, 0x00, 0x00, 0xAE}));
}

// A handler that keeps quiet leaves the receiver waiting at the CRC.
int silentCalls = 0;
void silentService(TolkProtocol*) {
    ++silentCalls;
}

TEST_F(TolkTest, SilentService_RepeatedCrcDispatchesAgainAndOtherByteIsChecksumError) {
    silentCalls = 0;
    // Slot 4 has no service after start-up.
    protocol.services[4] = silentService;
    EXPECT_EQ(exchange({0x55, 0x01, 0x01, 0x00, 0x04, 0x4F}), Bytes{});
    EXPECT_EQ(silentCalls, 1);
    EXPECT_EQ(protocol.rxState, RxChecksum);
    // The receiver still waits at the CRC with the same frame in its buffer, so another 4F matches
    // and runs the handler again. 4E does not match and draws the checksum error for service 4,
    // which also ends the wait.
    EXPECT_EQ(exchange({0x4F}), Bytes{});
    EXPECT_EQ(silentCalls, 2);
    EXPECT_EQ(exchange({0x4E}), (Bytes{0x55, 0x01, 0x02, 0x00, 0x00, 0x04, 0x13, 0xA9}));
    // And a new frame starts as usual.
    protocol.services[4] = silentService;
    EXPECT_EQ(exchange({0x55, 0x01, 0x01, 0x00, 0x01, 0x54}),
              (Bytes{0x55, 0x01, 0x03, 0x00, 0x01, 0x00, 0x01, 0x9B}));
}

TEST_F(TolkTest, RxTimeout_ResetsHalfReceivedFrameOnlyWhenDriven) {
    protocol.setupRxTimeout(&protocol, 10);
    EXPECT_EQ(protocol.rxTimeoutCounter, 0xFFFF);  // setup leaves the counter alone
    protocol.resetRxTimeout(&protocol);
    EXPECT_EQ(protocol.rxTimeoutCounter, 10);

    // Time counts only while a frame is partly received, so an idle line cannot run out.
    protocol.updateRxTimeout(&protocol, 3);  // hunting: no count
    EXPECT_EQ(protocol.rxTimeoutCounter, 10);

    exchange({0x55, 0x01, 0x01});
    EXPECT_EQ(protocol.rxState, RxLengthHigh);
    // The counter starts from 10 here, as received bytes reload it, and 10 - 4 leaves 6.
    protocol.updateRxTimeout(&protocol, 4);
    EXPECT_EQ(protocol.rxTimeoutCounter, 6);
    // 200 is more than the 6 left; the counter must stop at 0 and not wrap round.
    protocol.updateRxTimeout(&protocol, 200);
    EXPECT_EQ(protocol.rxTimeoutCounter, 0);
    // Reaching 0 does nothing by itself. The next communicate() call drops the frame and reloads
    // the counter.
    protocol.communicate(&protocol);
    EXPECT_EQ(protocol.rxState, RxHunt);
    EXPECT_EQ(protocol.rxTimeoutCounter, 10);
    // The rest of the old frame is hunted through; a fresh request is answered.
    EXPECT_EQ(exchange({0x00, 0x01, 0x54, 0x55, 0x01, 0x01, 0x00, 0x01, 0x54}),
              (Bytes{0x55, 0x01, 0x03, 0x00, 0x01, 0x00, 0x01, 0x9B}));
}

TEST_F(TolkTest, RxTimeout_DoesNotCountWhileSending) {
    protocol.setupRxTimeout(&protocol, 10);
    // Keeps the reply pending, so txActive is still set when the timeout is driven.
    serialBufferLimitSend(&serial, 0);
    exchange({0x55, 0x01, 0x01, 0x00, 0x01, 0x54});
    ASSERT_EQ(protocol.txActive, 1);
    protocol.updateRxTimeout(&protocol, 4);
    EXPECT_EQ(protocol.rxTimeoutCounter, 10);  // reloaded by the last byte received
}

TEST_F(TolkTest, UnknownReceiveState_FallsBackToHunting) {
    protocol.rxState = 0x42;
    // The leading 01 is spent on leaving the unknown state; the request behind it must be received
    // in full.
    EXPECT_EQ(exchange({0x01, 0x55, 0x01, 0x01, 0x00, 0x01, 0x54}),
              (Bytes{0x55, 0x01, 0x03, 0x00, 0x01, 0x00, 0x01, 0x9B}));
}

TEST_F(TolkTest, UnknownTransmitState_EndsTheTransmission) {
    // A state with no meaning must not leave the link stuck in sending: nothing goes out, and both
    // directions return to idle.
    protocol.txState = 0x42;
    protocol.txActive = 1;
    protocol.rxState = RxChecksum;
    EXPECT_EQ(exchange({}), Bytes{});
    EXPECT_EQ(protocol.txActive, 0);
    EXPECT_EQ(protocol.rxState, RxHunt);
}

// --- Stream frames -----------------------------------------------------------------

class TolkStream : public TolkTest {
  protected:
    void SetUp() override {
        TolkTest::SetUp();
        ScopeMain& s = link_test::quarnScope;
        // Prepares a stream frame that is due at once, as the count already equals the prescaler.
        // The length 7 is two bytes of step counter plus channels of 2 and 3 bytes. The counter
        // 0x0255 and the channel byte 0x55 hold both start values, so any stuffing would show in
        // the frame.
        s.state = ScopeStream;
        s.channelCount = 2;
        s.channelAddress[0] = first;
        s.channelSize[0] = 2;
        s.channelAddress[1] = second;
        s.channelSize[1] = 3;
        s.streamLength = 7;
        s.stepCounter = 0x0255;
        s.prescaler = 3;
        s.prescalerCount = 3;
    }
    // Static, because the global scope keeps their addresses after a test object is gone.
    static inline uint8_t first[2] = {0x11, 0x22};
    static inline uint8_t second[3] = {0x55, 0x66, 0x77};
};

TEST_F(TolkStream, RoomForWholeFrame_SendsUnstuffedFrameAndRestartsPrescaler) {
    // Exactly the frame's size: 4 header bytes, 7 data bytes and the CRC. Less room must send
    // nothing, since a stream frame goes out whole or not at all.
    serialBufferSetTxFifoFree(&serial, 12);
    const uint32_t fullBefore = txBufFull;
    EXPECT_EQ(exchange({}),
              (Bytes{0x02, 0x01, 0x07, 0x00, 0x55, 0x02, 0x11, 0x22, 0x55, 0x66, 0x77, 0x0C}));
    EXPECT_EQ(link_test::quarnScope.prescalerCount, 0);
    EXPECT_EQ(txBufFull, fullBefore);
    EXPECT_EQ(serial.flushCount, 0u);
}

TEST_F(TolkStream, OneByteShortOfRoom_SendsNothingAndCountsTxBufFull) {
    serialBufferSetTxFifoFree(&serial, 11);
    const uint32_t fullBefore = txBufFull;
    EXPECT_EQ(exchange({}), Bytes{});
    EXPECT_EQ(txBufFull, fullBefore + 1);
    // The count is left as it was, so the frame stays due and can go out in a later call.
    EXPECT_EQ(link_test::quarnScope.prescalerCount, 3);
}

TEST_F(TolkStream, PrescalerNotReached_SendsNothing) {
    serialBufferSetTxFifoFree(&serial, 100);
    link_test::quarnScope.prescalerCount = 2;
    const uint32_t fullBefore = txBufFull;
    EXPECT_EQ(exchange({}), Bytes{});
    // txBufFull also rises when the prescaler holds the frame back, so it counts streaming calls
    // that sent nothing and not just a lack of room.
    EXPECT_EQ(txBufFull, fullBefore + 1);
}

TEST_F(TolkStream, DefaultNoRoom_NeverSendsAndCountsEveryCall) {
    const uint32_t fullBefore = txBufFull;
    for (int i = 0; i < 3; ++i) {
        // Called directly so that the number of calls is known: three calls, three counts.
        protocol.communicate(&protocol);
    }
    EXPECT_EQ(serial.txLength, 0u);
    EXPECT_EQ(txBufFull, fullBefore + 3);
}

TEST_F(TolkStream, OtherStatesAndNoScope_DoNothing) {
    serialBufferSetTxFifoFree(&serial, 100);
    const uint32_t fullBefore = txBufFull;
    link_test::quarnScope.state = ScopeStreamOnTrigger;
    EXPECT_EQ(exchange({}), Bytes{});
    // Set back to streaming so that the missing scope is the one thing left that can stop the
    // frame.
    link_test::quarnScope.state = ScopeStream;
    TableStruct->scope = nullptr;
    EXPECT_EQ(exchange({}), Bytes{});
    EXPECT_EQ(txBufFull, fullBefore);
}

// The stream frame's CRC byte avoids only 0x02: a CRC of 0x02 goes out as FD, one of
// 0x55 goes out unchanged.
TEST_F(TolkStream, CrcReplacement_OnlyFor02) {
    serialBufferSetTxFifoFree(&serial, 100);
    ScopeMain& s = link_test::quarnScope;
    s.channelCount = 1;
    s.channelSize[0] = 1;
    s.streamLength = 3;
    // With a prescaler of 0 a frame is due on each call, so the second round needs no change to
    // the count.
    s.prescaler = 0;
    static uint8_t value = 0;
    s.channelAddress[0] = &value;
    for (uint8_t wanted : {uint8_t{0x02}, uint8_t{0x55}}) {
        int found = -1;
        // Looks for the channel value that gives the wanted CRC. With the bytes before it fixed,
        // the 256 possible last bytes give 256 different CRCs, so there is one match for each
        // wanted value.
        for (int v = 0; v < 256 && found < 0; ++v) {
            const Bytes frame = {0x02, 0x01, 0x03, 0x00, 0x55, 0x02, static_cast<uint8_t>(v)};
            if (framecodec::crc8(frame.data(), frame.size()) == wanted) {
                found = v;
            }
        }
        ASSERT_GE(found, 0);
        value = static_cast<uint8_t>(found);
        const Bytes frame = exchange({});
        // 4 header bytes, 2 of step counter, 1 channel byte and the CRC.
        ASSERT_EQ(frame.size(), 8u);
        EXPECT_EQ(frame.back(), wanted == 0x02 ? 0xFD : 0x55);
    }
}

TEST_F(TolkStream, StreamFrame_GoesOutBetweenReplies) {
    serialBufferSetTxFifoFree(&serial, 12);
    const Bytes wire = exchange({0x55, 0x01, 0x01, 0x00, 0x01, 0x54});
    // The request is answered and a stream frame follows in the reply's call or
    // precedes its first byte; either way the two never interleave.
    const Bytes stream = {0x02, 0x01, 0x07, 0x00, 0x55, 0x02, 0x11, 0x22, 0x55, 0x66, 0x77, 0x0C};
    const Bytes reply = {0x55, 0x01, 0x03, 0x00, 0x01, 0x00, 0x01, 0x9B};
    Bytes streamFirst = stream;
    streamFirst.insert(streamFirst.end(), reply.begin(), reply.end());
    // Accepts one order only: the whole stream frame, then the reply. A single stream frame is
    // expected because sending it sets the count back to 0, below the prescaler of 3.
    EXPECT_EQ(wire, streamFirst);
}

}  // namespace
