// The packet loop on bytes: a client's packets in, the stub's bytes out, against a
// small target of plain memory and registers (the emulated core's target is
// exercised by the GDB sessions).
#include <gtest/gtest.h>

#include <string>

#include "codec/Hex.h"
#include "codec/Packet.h"
#include "stub/Stub.h"
#include "support/PlainTarget.h"
#include "support/ScriptedConnection.h"

namespace {

using gdbserver::Connection;
using gdbserver::framePacket;
using gdbserver::PlainTarget;
using gdbserver::ScriptedConnection;

// Drives the real stub through scripted events: each test queues bytes on the connection, gives
// the stub turns until the queue is empty, and compares what was sent. The constructor queues
// Attached and spends one turn on it, so a test starts with a client present and the target held.
class StubTest : public ::testing::Test {
  protected:
    StubTest() : stub(target, connection, state) {
        connection.push(Connection::Event::Attached);
        stub.turn(0);
    }

    // Sends `packets` (framed, acked mode unless said otherwise) and returns what the
    // stub wrote back.
    std::string exchange(const std::string& bytes) {
        connection.sent.clear();
        connection.push(Connection::Event::Data, bytes);
        // The loop waits for the queue, not for the target: after a continue it returns with the
        // target still running, and the test gives further turns itself.
        while (!connection.idle()) {
            stub.turn(0);
        }
        return connection.sent;
    }
    // Makes no assumption about acknowledgements, so it also serves once no-ack mode is on, where
    // replyTo() would miss its '+'.
    std::string ask(const std::string& data) { return exchange(framePacket(data)); }
    // The reply to `data` in acked mode: the '+' and the framed reply.
    std::string replyTo(const std::string& data) {
        const std::string out = ask(data);
        EXPECT_EQ(out.substr(0, 1), "+") << data;
        return out.substr(1);
    }

    PlainTarget target;
    ScriptedConnection connection;
    gdbserver::StubState state;
    // Declared last because members are built in order and the stub is constructed from the three
    // above.
    gdbserver::Stub stub;
};

TEST_F(StubTest, Handshake_AnnouncesPacketSizeAndFeaturesThenStopsAcking) {
    // PacketSize is in hex, as numbers in this protocol are: 1000 means 4096 bytes.
    EXPECT_EQ(replyTo("qSupported:multiprocess+;swbreak+;hwbreak+"),
              framePacket("PacketSize=1000;qXfer:features:read+;QStartNoAckMode+;swbreak+;"
                          "hwbreak+;vContSupported+"));
    // This OK is still preceded by a '+'; acknowledgements stop with the packet after it, which is
    // why the next line uses ask().
    EXPECT_EQ(replyTo("QStartNoAckMode"), framePacket("OK"));
    EXPECT_EQ(ask("?"), framePacket("S05"));
    EXPECT_EQ(exchange("$g#00"), "") << "no-ack mode: a bad sum is dropped, not nacked";
}

TEST_F(StubTest, AckedMode_NacksDamageAndResendsTheLastReplyOnANack) {
    // The sum of "g" is 67 in hex, so 00 is a mismatch, while "zz" is no number at all; both get
    // the same nack.
    EXPECT_EQ(exchange("$g#00"), "-");
    EXPECT_EQ(exchange("$g#zz"), "-");
    const std::string reply = replyTo("m20000000,4");
    EXPECT_EQ(reply, framePacket("00010203"));
    // The resent packet comes without a new '+', because a nack is not itself a packet to
    // acknowledge.
    EXPECT_EQ(exchange("-"), reply);
    EXPECT_EQ(exchange("+"), "");
}

TEST_F(StubTest, UnknownAndEmptyPackets_GetTheEmptyReply) {
    for (const char* packet : {"vMustReplyEmpty", "qTStatus", "!", "", "Qbogus"}) {
        EXPECT_EQ(replyTo(packet), "$#00") << packet;
    }
}

TEST_F(StubTest, OversizedPacket_IsRefusedAndTheNextIsServed) {
    // Both packets arrive in one piece, so this also shows that the decoder finds the start of the
    // second after discarding the first.
    const std::string big = "M20000000,1:" + std::string(2 * gdbserver::kMaxPacketData, '0');
    EXPECT_EQ(exchange(framePacket(big) + framePacket("m20000004,2")),
              "+" + framePacket("E01") + "+" + framePacket("0405"));
}

TEST_F(StubTest, Registers_ReadAndWrittenWholeOrOneByOne) {
    const std::string all = replyTo("g");
    // Four characters of framing ('$', '#' and two sum digits) plus eight hex digits for each of
    // 21 registers, 172 in all. Register n therefore starts at 1 + n * 8.
    ASSERT_EQ(all.size(), 4 + 21 * 8u);
    EXPECT_EQ(all.substr(1 + 15 * 8, 8), "ffffffff");
    EXPECT_EQ(all.substr(1 + 20 * 8, 8), "xxxxxxxx") << "unreadable register";
    EXPECT_EQ(replyTo("pf"), framePacket("ffffffff"));
    // Register numbers are hex (f is 15) and values are bytes in little-endian order: 00 01 00 08
    // is 0x08000100.
    EXPECT_EQ(replyTo("Pf=00010008"), framePacket("OK"));
    EXPECT_EQ(target.registers[15], 0x08000100u);
    EXPECT_EQ(replyTo("G" + std::string(21 * 8, '0')), framePacket("OK"));
    EXPECT_EQ(target.registers[15], 0u);
    // "p15" is register 21, one past the last, since 15 is hex. The short values in "Pf=0000" and
    // "G00" are refused rather than padded.
    for (const char* bad : {"p15", "p", "pzz", "P15=00000000", "Pf=0000", "Pf", "G00"}) {
        EXPECT_EQ(replyTo(bad), framePacket("E01")) << bad;
    }
}

TEST_F(StubTest, MemoryReads_AreHexPartialAtTheEndOfMemoryAndErrorsOutsideIt) {
    // Memory ends at 0x20000040, so only two of the four bytes exist and the reply is cut short.
    // With no readable byte at all, as on the next line, it is an error.
    EXPECT_EQ(replyTo("m2000003e,4"), framePacket("3e3f"));
    EXPECT_EQ(replyTo("m10000000,4"), framePacket("E01"));
    EXPECT_EQ(replyTo("m20000000,0"), "$#00");
    // The nine-digit address does not fit in 32 bits; cutting it down would give 0x20000000, a
    // valid address, so it has to be an error.
    for (const char* bad : {"m20000000", "m,4", "m20000000,", "m2000000g,4", "m120000000,4"}) {
        EXPECT_EQ(replyTo(bad), framePacket("E01")) << bad;
    }
}

TEST_F(StubTest, MemoryWrites_InHexAndBinaryAllOrNothing) {
    EXPECT_EQ(replyTo("M20000000,2:beef"), framePacket("OK"));
    EXPECT_EQ(target.memory[0], 0xbe);
    EXPECT_EQ(target.memory[1], 0xef);
    // Binary data with the four reserved bytes, escaped on the wire.
    EXPECT_EQ(replyTo(std::string("X20000004,4:#$}*")), framePacket("OK"));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(target.memory + 4), 4), "#$}*");
    EXPECT_EQ(replyTo("X20000000,0:"), framePacket("OK"));
    // Too few data bytes, bad hex, no data, a write that runs past the last byte, and one that
    // begins a byte before the first.
    for (const char* bad : {"M20000000,2:be", "M20000000,1:zz", "M20000000,1", "X2000003f,2:ab",
                            "M1fffffff,2:0000"}) {
        EXPECT_EQ(replyTo(bad), framePacket("E01")) << bad;
    }
    // The refused X packet covered this byte and the one beyond memory; the old value shows that
    // nothing was written.
    EXPECT_EQ(target.memory[0x3f], 0x3f);
}

TEST_F(StubTest, Points_InsertedRemovedRefusedOrUnsupported) {
    EXPECT_EQ(replyTo("Z0,8000100,2"), framePacket("OK"));
    EXPECT_EQ(replyTo("Z2,20000010,4"), framePacket("OK"));
    // Points are keyed by the kind's number and the address, and the value is the length.
    EXPECT_EQ((target.points[{2, 0x20000010u}]), 4u);
    EXPECT_EQ(replyTo("z0,8000100,2"), framePacket("OK"));
    EXPECT_EQ(target.points.count({0, 0x8000100u}), 0u);
    EXPECT_EQ(replyTo("Z1,8000100,2;X1,0f"), framePacket("OK")) << "conditions are the client's";
    // The empty reply says a kind is not supported, while a point the target refuses, such as the
    // zero length below, gets E01.
    EXPECT_EQ(replyTo("Z4,20000000,4"), "$#00");
    EXPECT_EQ(replyTo("Z5,20000000,4"), "$#00");
    EXPECT_EQ(replyTo("Z2,20000000,0"), framePacket("E01"));
    for (const char* bad : {"Z0", "Z0,8000100", "Zx,8000100,2"}) {
        EXPECT_EQ(replyTo(bad), framePacket("E01")) << bad;
    }
}

TEST_F(StubTest, TargetDescription_ComesInPiecesThatAddUpToIt) {
    std::string xml;
    // The text has 3006 characters, so pieces of 0x400 (1024) make three rounds: 1024, 1024 and
    // 958. The bound ends the loop if 'l', the mark of the last piece, never comes.
    for (int guard = 0; guard < 10; ++guard) {
        char range[32];
        std::snprintf(range, sizeof range, "%zx,400", xml.size());
        const std::string reply = replyTo(std::string("qXfer:features:read:target.xml:") + range);
        ASSERT_GE(reply.size(), 5u);
        const char kind = reply[1];
        // Drops '$' and the kind in front and '#' with two digits behind, five characters in all.
        // The text holds no reserved characters, so nothing needs unescaping.
        xml += reply.substr(2, reply.size() - 5);
        if (kind == 'l') {
            break;
        }
        ASSERT_EQ(kind, 'm');
    }
    EXPECT_EQ(xml, target.xml);
    EXPECT_EQ(replyTo("qXfer:features:read:target.xml:ffff,400"), framePacket("l"));
    EXPECT_EQ(replyTo("qXfer:features:read:other.xml:0,400"), framePacket("E01"));
}

TEST_F(StubTest, Continue_RunsUntilTheTargetStopsAndInterrupt_StopsItAtOnce) {
    target.slicesToStop = 3;
    EXPECT_EQ(replyTo("vCont;c"), "") << "no reply while it runs";
    EXPECT_TRUE(stub.running());
    connection.sent.clear();
    // Bounded, so a stub that never reports the stop fails the checks below instead of hanging the
    // test.
    for (int i = 0; i < 5 && stub.running(); ++i) {
        stub.turn(0);
    }
    EXPECT_EQ(connection.sent, framePacket("T05swbreak:;"));
    EXPECT_EQ(target.slices, 3);

    target.slicesToStop = 0;
    EXPECT_EQ(replyTo("c"), "");
    stub.turn(0);
    // The interrupt is a bare byte outside any packet and gets no '+', hence exchange() and not
    // replyTo().
    EXPECT_EQ(exchange("\x03"), framePacket("T02"));
    EXPECT_FALSE(stub.running());
    EXPECT_EQ(replyTo("?"), framePacket("S02"));
    EXPECT_EQ(exchange("\x03"), "") << "an interrupt while held is nothing";
}

TEST_F(StubTest, Step_ReportsAStopAfterOneInstructionAndAddressesMoveThePc) {
    EXPECT_EQ(replyTo("vCont;s:1"), framePacket("T05"));
    EXPECT_EQ(target.steps, 1);
    // The address is put in the pc before the step, and PlainTarget's step adds 2: 0x8000200
    // becomes 0x8000202. With S the signal number comes first and the address after the ';'.
    EXPECT_EQ(replyTo("s8000200"), framePacket("T05"));
    EXPECT_EQ(target.registers[15], 0x8000202u);
    EXPECT_EQ(replyTo("S05;8000300"), framePacket("T05"));
    EXPECT_EQ(target.registers[15], 0x8000302u);
    EXPECT_EQ(replyTo("sxyz"), framePacket("E01"));
    EXPECT_EQ(replyTo("vCont?"), framePacket("vCont;c;C;s;S"));
}

TEST_F(StubTest, Monitor_SendsItsOutputAsConsoleTextThenTheResult) {
    EXPECT_EQ(replyTo("qRcmd," + gdbserver::toHex("cycles")),
              framePacket("O" + gdbserver::toHex("cycles: 42\n")) + framePacket("OK"));
    EXPECT_EQ(replyTo("qRcmd," + gdbserver::toHex("bogus")),
              framePacket("O" + gdbserver::toHex("unknown\n")) + framePacket("E01"));
    // A single hex digit is half a byte, so the command cannot be decoded and no console text is
    // sent.
    EXPECT_EQ(replyTo("qRcmd,6"), framePacket("E01"));
}

TEST_F(StubTest, Detach_TakesThePointsAwayAndLetsTheTargetRun) {
    replyTo("Z0,8000100,2");
    EXPECT_EQ(replyTo("D"), framePacket("OK"));
    EXPECT_TRUE(target.points.empty());
    EXPECT_TRUE(stub.running());
    // A new client holds it again, and a client that goes away lets it run.
    connection.push(Connection::Event::Attached);
    stub.turn(0);
    EXPECT_FALSE(stub.running());
    replyTo("Z0,8000100,2");
    // The connection is lost without a D packet, and the points must go all the same.
    connection.push(Connection::Event::Detached);
    stub.turn(0);
    EXPECT_TRUE(target.points.empty());
    EXPECT_TRUE(stub.running());
}

}  // namespace
