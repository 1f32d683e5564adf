// The packet layer on fixed byte strings: framing, checksums, escapes, and what the
// decoder makes of damaged, truncated and oversized input.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codec/Hex.h"
#include "codec/Packet.h"

namespace {

using gdbserver::framePacket;
using gdbserver::Input;
using gdbserver::InputKind;
using gdbserver::kMaxPacketData;
using gdbserver::PacketDecoder;

// Everything the decoder reports for `bytes`, in order.
std::vector<Input> decodeAll(PacketDecoder& decoder, const std::string& bytes) {
    // A true return from feed() means this byte completed a report, left in `input`. The decoder
    // belongs to the caller and keeps its state, so a test can split one packet over several
    // calls.
    std::vector<Input> inputs;
    Input input;
    for (char c : bytes) {
        if (decoder.feed(static_cast<uint8_t>(c), input)) {
            inputs.push_back(input);
        }
    }
    return inputs;
}

std::vector<Input> decodeAll(const std::string& bytes) {
    PacketDecoder decoder;
    return decodeAll(decoder, bytes);
}

// Worked sums: "OK" is 0x4f + 0x4b = 0x9a. "vCont;c" adds up to 0x2a8, of which only a8 is sent.
// Empty data still carries a sum, 00.
TEST(PacketFrame, KnownPackets_CarryTheByteSumModulo256) {
    struct Case {
        std::string data;
        std::string framed;
    };
    const Case cases[] = {
        {"", "$#00"},
        {"OK", "$OK#9a"},
        {"g", "$g#67"},
        {"m8000000,4", "$m8000000,4#25"},
        {"vCont;c", "$vCont;c#a8"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(framePacket(c.data), c.framed) << c.data;
    }
}

TEST(PacketFrame, ReservedBytes_TravelEscapedAndTheSumCoversTheEscapes) {
    // '#' 0x23, '$' 0x24, '}' 0x7d, '*' 0x2a become '}' and the byte XOR 0x20.
    const std::string framed = framePacket(std::string("a#b$c}d*e", 9));
    // The literal is split after the hex escapes because an escape takes in every hex digit that
    // follows: "\x03b" would be the single byte 0x3b. The last three characters, '#' and two
    // digits, are checked separately.
    EXPECT_EQ(framed.substr(0, framed.size() - 3),
              "$a}\x03"
              "b}\x04"
              "c}]d}\x0a"
              "e");
    EXPECT_EQ(framed.substr(framed.size() - 3, 1), "#");
    // The bytes as they travel, between '$' and '#': four characters of framing are left out, one
    // in front and three behind.
    const std::string raw = framed.substr(1, framed.size() - 4);
    char digits[3];
    std::snprintf(digits, sizeof digits, "%02x", gdbserver::packetChecksum(raw));
    EXPECT_EQ(framed.substr(framed.size() - 2), digits);
}

// Covers zero bytes, bytes above 0x7f and the reserved characters, which must all come back
// unescaped.
TEST(PacketDecoder, FramedData_RoundTripsEveryByteValue) {
    std::string data;
    for (int b = 0; b < 256; ++b) {
        data.push_back(static_cast<char>(b));
    }
    const auto inputs = decodeAll(framePacket(data));
    ASSERT_EQ(inputs.size(), 1u);
    EXPECT_EQ(inputs[0].kind, InputKind::Packet);
    EXPECT_EQ(inputs[0].data, data);
}

// The length 7 is that of the literal alone. 'x', the space, CR and LF yield no report, which
// leaves four.
TEST(PacketDecoder, BytesOutsidePackets_AreAcksInterruptsOrIgnored) {
    const auto inputs = decodeAll(std::string("+x-\x03 \r\n", 7) + "$g#67");
    ASSERT_EQ(inputs.size(), 4u);
    EXPECT_EQ(inputs[0].kind, InputKind::Ack);
    EXPECT_EQ(inputs[1].kind, InputKind::Nack);
    EXPECT_EQ(inputs[2].kind, InputKind::Interrupt);
    EXPECT_EQ(inputs[3].kind, InputKind::Packet);
    EXPECT_EQ(inputs[3].data, "g");
}

// The last cut falls between the two checksum digits, so the decoder must also remember the first
// digit from one read to the next.
TEST(PacketDecoder, PacketSplitAcrossReads_IsReportedOnceWhenComplete) {
    PacketDecoder decoder;
    EXPECT_TRUE(decodeAll(decoder, "$m80").empty());
    EXPECT_TRUE(decodeAll(decoder, "00000,").empty());
    EXPECT_TRUE(decodeAll(decoder, "4#2").empty());
    const auto inputs = decodeAll(decoder, "5");
    ASSERT_EQ(inputs.size(), 1u);
    EXPECT_EQ(inputs[0].data, "m8000000,4");
}

TEST(PacketDecoder, DamagedPackets_AreRefusedAndTheNextOneIsReadWhole) {
    struct Case {
        const char* name;
        std::string bytes;
        InputKind kind;
    };
    // In the escape case the sum is right (0x61 + 0x7d = 0xde), so the refusal can only come from
    // the dangling '}'.
    const Case cases[] = {
        {"wrong sum", "$g#68", InputKind::BadChecksum},
        {"sum of upper-case digits", "$OK#9A", InputKind::Packet},
        {"non-hex first digit", "$g#x7", InputKind::Malformed},
        {"non-hex second digit", "$g#6z", InputKind::Malformed},
        {"escape with nothing after it", "$a}#" + std::string("de"), InputKind::Malformed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PacketDecoder decoder;
        // The good packet behind each damaged one shows that the decoder finds its place again.
        // Exactly two reports means the damage is reported once.
        const auto inputs = decodeAll(decoder, c.bytes + "$g#67");
        ASSERT_EQ(inputs.size(), 2u);
        EXPECT_EQ(inputs[0].kind, c.kind);
        EXPECT_EQ(inputs[1].kind, InputKind::Packet);
        EXPECT_EQ(inputs[1].data, "g");
    }
}

// A bare '$' can only be a start, since one within data travels escaped. The dropped part yields
// no report of its own.
TEST(PacketDecoder, StartWithinAPacket_DropsTheUnfinishedOne) {
    const auto inputs = decodeAll("$m80000$g#67");
    ASSERT_EQ(inputs.size(), 1u);
    EXPECT_EQ(inputs[0].kind, InputKind::Packet);
    EXPECT_EQ(inputs[0].data, "g");
}

// 'a' needs no escape, so here the length of the data equals the number of bytes sent. An
// oversized packet is reported without any of its data, and the packet after it is read normally.
TEST(PacketDecoder, DataAtTheLimit_IsTakenAndOneByteMore_IsRefused) {
    const std::string atLimit(kMaxPacketData, 'a');
    const auto taken = decodeAll(framePacket(atLimit));
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_EQ(taken[0].kind, InputKind::Packet);
    EXPECT_EQ(taken[0].data.size(), kMaxPacketData);

    const auto refused = decodeAll(framePacket(atLimit + "a") + "$g#67");
    ASSERT_EQ(refused.size(), 2u);
    EXPECT_EQ(refused[0].kind, InputKind::Oversized);
    EXPECT_TRUE(refused[0].data.empty());
    EXPECT_EQ(refused[1].data, "g");
}

TEST(PacketDecoder, EndlessPacket_KeepsItsBufferBounded) {
    PacketDecoder decoder;
    Input input;
    decoder.feed('$', input);
    // No report may come before the '#', even far past the limit.
    for (size_t i = 0; i < 50 * kMaxPacketData; ++i) {
        ASSERT_FALSE(decoder.feed('a', input));
    }
    // The end of it is refused, and data that only its escapes make longer than
    // the limit is still taken.
    const auto inputs = decodeAll(decoder, "#01" + framePacket(std::string(kMaxPacketData, '#')));
    // The endless data is an even number of equal bytes, so its sum is even and 01 cannot match.
    // The wrong sum is reported ahead of the excess length. In the second packet each '#' travels
    // as two bytes, twice the limit on the wire, yet the limit counts decoded bytes.
    ASSERT_EQ(inputs.size(), 2u);
    EXPECT_EQ(inputs[0].kind, InputKind::BadChecksum);
    EXPECT_EQ(inputs[1].kind, InputKind::Packet);
    EXPECT_EQ(inputs[1].data, std::string(kMaxPacketData, '#'));
}

TEST(PacketDecoder, Reset_ForgetsAPacketReadInPart) {
    PacketDecoder decoder;
    EXPECT_TRUE(decodeAll(decoder, "$m8000").empty());
    decoder.reset();
    // After the reset these leading bytes lie outside a packet and are ignored. Had the part been
    // kept, they would have completed "m80000000,4", whose sum is 0x55 and not 0x25, and a second
    // report would appear.
    const auto inputs = decodeAll(decoder, "0000,4#25$g#67");
    ASSERT_EQ(inputs.size(), 1u);
    EXPECT_EQ(inputs[0].data, "g");
}

TEST(Hex, Numbers_TakeOneToEightDigitsOfEitherCase) {
    EXPECT_EQ(gdbserver::parseHexNumber("0"), 0u);
    EXPECT_EQ(gdbserver::parseHexNumber("8000000"), 0x8000000u);
    EXPECT_EQ(gdbserver::parseHexNumber("FFFFffff"), 0xFFFFFFFFu);
    // Nine digits would not fit in 32 bits. Signs, blanks and a 0x prefix are refused, as is an
    // empty string, rather than read as zero.
    for (const char* bad : {"", "100000000", "12g", "-1", " 1", "0x10"}) {
        EXPECT_FALSE(gdbserver::parseHexNumber(bad).has_value()) << bad;
    }
}

// The first pair of digits is the lowest byte: 78 56 34 12 stands for 0x12345678. Unlike a number,
// a word must have exactly eight digits, so seven and nine are both refused.
TEST(Hex, Words_AreEightDigitsLeastSignificantByteFirst) {
    EXPECT_EQ(gdbserver::parseHexWord("78563412"), 0x12345678u);
    std::string out;
    gdbserver::appendHexWord(out, 0x12345678u);
    EXPECT_EQ(out, "78563412");
    for (const char* bad : {"7856341", "785634120", "7856341g"}) {
        EXPECT_FALSE(gdbserver::parseHexWord(bad).has_value()) << bad;
    }
}

TEST(Hex, ByteStrings_RefuseOddLengthsAndOtherCharacters) {
    // The explicit length 3 keeps the leading zero byte, which would otherwise end the literal.
    // Decoding takes digits of either case, encoding writes lower case.
    EXPECT_EQ(gdbserver::fromHex("00ff7F"), std::string("\x00\xff\x7f", 3));
    EXPECT_EQ(gdbserver::toHex(std::string("\x00\xff\x7f", 3)), "00ff7f");
    EXPECT_FALSE(gdbserver::fromHex("abc").has_value());
    EXPECT_FALSE(gdbserver::fromHex("zz").has_value());
}

}  // namespace
