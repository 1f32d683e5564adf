/*
 * Tests both directions between text and stored values. encodeValue and encodeValueReported turn
 * text into little-endian bytes, the latter with a note when the stored value differs from the one
 * entered; encodeInUnit does the same for text in a field's unit, and decodeValue reads bytes
 * back. Separate parts cover the strict parser for addresses and counts and the conversion of JSON
 * numbers into value text. Accepted and refused inputs are kept in tables, and failures print the
 * text concerned.
 */
#include <gtest/gtest.h>

#include "Error.h"
#include "Values.h"

namespace {

using tolk::ValueType;
using Bytes = std::vector<uint8_t>;

struct EncodeCase {
    ValueType type;
    const char* text;
    Bytes bytes;
};

class TolkEncodeValue : public testing::TestWithParam<EncodeCase> {};

// A real for a FiP16 is multiplied by 32768, so 0.5 becomes 16384 = 0x4000, stored as 00 40. The
// raw: form takes the signed integer itself, while 0x gives the bit pattern, so 0xC000 is stored
// as it stands and means -0.5. For a Float32, raw: gives the bits of the float: 1069547520 is
// 0x3FC00000, or 1.5.
TEST_P(TolkEncodeValue, GivesLittleEndianBytes) {
    EXPECT_EQ(tolk::encodeValue(GetParam().type, GetParam().text), GetParam().bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Accepted, TolkEncodeValue,
    testing::Values(EncodeCase{ValueType::FiP16, "0.5", {0x00, 0x40}},
                    EncodeCase{ValueType::FiP16, "-0.5", {0x00, 0xC0}},
                    EncodeCase{ValueType::FiP16, "1.0", {0xFF, 0x7F}},  // 0x7FFF stands for 1
                    EncodeCase{ValueType::FiP16, "-1.0", {0x00, 0x80}},
                    EncodeCase{ValueType::FiP16, "1", {0xFF, 0x7F}},  // a real by default
                    EncodeCase{ValueType::FiP16, "-1", {0x00, 0x80}},
                    EncodeCase{ValueType::FiP16, "raw:16384", {0x00, 0x40}},
                    EncodeCase{ValueType::FiP16, "raw:-32768", {0x00, 0x80}},
                    EncodeCase{ValueType::FiP16, "0xC000", {0x00, 0xC0}},
                    EncodeCase{ValueType::Int16, "raw:-2", {0xFE, 0xFF}},
                    EncodeCase{ValueType::Bool, "true", {0x01}},
                    EncodeCase{ValueType::Float32, "30", {0x00, 0x00, 0xF0, 0x41}},
                    EncodeCase{ValueType::Float32, "raw:1069547520", {0x00, 0x00, 0xC0, 0x3F}},
                    EncodeCase{ValueType::Int16, "-2", {0xFE, 0xFF}},
                    EncodeCase{ValueType::Uint8, "255", {0xFF}},
                    EncodeCase{ValueType::Bool, "1", {0x01}},
                    EncodeCase{ValueType::Int32, "-1", {0xFF, 0xFF, 0xFF, 0xFF}},
                    EncodeCase{ValueType::Float32, "1.5", {0x00, 0x00, 0xC0, 0x3F}}));

TEST(TolkEncodeValue, OutOfRangeOrMalformed_IsRefusedWithReason) {
    // The limits are those of the stored type: raw:32768 is one above the largest 16-bit signed
    // integer and 0x100 needs nine bits. A plain number for a FiP16 is read as a real, so 2 is out
    // of range although it would fit as an integer. Trailing letters, an empty text and a sign
    // after 0x are refused rather than partly read.
    const std::vector<std::pair<ValueType, const char*>> bad = {
        {ValueType::FiP16, "1.5"},
        {ValueType::FiP16, "32768"},
        {ValueType::Int16, "0.5"},
        {ValueType::FiP16, "2"},
        {ValueType::FiP16, "raw:32768"},
        {ValueType::FiP16, "raw:"},
        {ValueType::FiP16, "raw:0.5"},
        {ValueType::Uint8, "raw:-1"},
        {ValueType::FiP16, "1e999"},
        {ValueType::FiP16, "0x-1"},
        {ValueType::Float32, "1e39"},
        {ValueType::Uint8, "-1"},
        {ValueType::Uint8, "256"},
        {ValueType::Uint8, "0x100"},
        {ValueType::Bool, "2"},
        {ValueType::Int16, "12abc"},
        {ValueType::Int16, ""},
        {ValueType::Pointer, "0"},
        {ValueType::FiP16, "nan"},
        // A Bool is 0 or 1 in every form: the target would read a 2 back as 1.
        {ValueType::Bool, "raw:2"},
        {ValueType::Bool, "0x02"},
        {ValueType::Bool, "raw:-1"},
    };
    for (const auto& [type, text] : bad) {
        EXPECT_THROW(tolk::encodeValue(type, text), tolk::Error) << text;
    }
}

TEST(TolkEncodeValue, FiP16OutOfRange_NamesTheRangeAndTheRawForms) {
    try {
        tolk::encodeValue(ValueType::FiP16, "2");
        // Reached when nothing is thrown. The handler takes a UsageError, so an error of another
        // kind would leave the test and fail it too.
        FAIL() << "no error";
    } catch (const tolk::UsageError& e) {
        const std::string m = e.what();
        EXPECT_NE(m.find("-1.0 .. 1.0"), std::string::npos) << m;
        EXPECT_NE(m.find("raw:N"), std::string::npos) << m;
    }
}

// A note appears when the stored value differs noticeably from the text. 0.016 * 32768 is 524.288,
// stored as 524, which reads back as 0.01599121. The Float32 0.1 gets no note although binary
// can't hold it exactly, whereas 16777217 is 2^24 + 1 and falls to the neighbouring float
// 16777216.
TEST(TolkEncodeValue, InexactValues_ReportWhatIsStored) {
    struct Case {
        ValueType type;
        const char* text;
        const char* note;  // "" for an exact value
        int64_t raw;
    };
    const Case cases[] = {
        {ValueType::FiP16, "0.5", "", 16384},
        {ValueType::FiP16, "1.0", "saturated to 0.9999695 (32767)", 32767},
        {ValueType::FiP16, "0.016", "quantised to 0.01599121 (524)", 524},
        {ValueType::FiP16, "0.00001", "quantised to 0 (0)", 0},
        {ValueType::FiP16, "raw:32767", "", 32767},
        {ValueType::Float32, "0.1", "", 0x3DCCCCCD},
        {ValueType::Float32, "16777217", "stored as 16777216", 0x4B800000},
        {ValueType::Int16, "-7", "", -7},
    };
    for (const Case& c : cases) {
        const tolk::EncodedValue v = tolk::encodeValueReported(c.type, c.text);
        // For a Float32 the raw number is the bit pattern, which is why the table gives those
        // values in hex.
        EXPECT_EQ(v.stored.raw, c.raw) << c.text;
        if (*c.note == '\0') {
            EXPECT_EQ(v.note, "") << c.text;
        } else {
            EXPECT_NE(v.note.find(c.note), std::string::npos) << c.text << ": " << v.note;
        }
    }
}

// A value entered in the field's unit is stored over the scale; a text without the
// unit is left to the field's own terms.
TEST(TolkEncodeInUnit, StoresTheValueOverTheScale) {
    tolk::Quantity hz;
    hz.unit = "Hz";
    hz.scale = 1000.06103515625;  // the two_tones pitch: 6554 * 10000 / 65536
    hz.min = 0;
    hz.max = 1000;
    tolk::Quantity steps;
    steps.unit = "dB";
    // A negative scale turns negative decibels into positive steps: -18 / -6 = 3. For -20 the
    // quotient 3.33 is rounded to 3, and the note reports -18 dB.
    steps.scale = -6;
    struct Case {
        ValueType type;
        const tolk::Quantity* quantity;
        const char* text;
        int64_t raw;
        const char* note;  // "" for an exact value
    };
    // 20 / 1000.061 * 32768 is about 655.3, so 655 is stored, which is worth 19.99023 Hz. 12.5 Hz
    // comes to about 409.6 and is rounded up to 410.
    const Case cases[] = {
        {ValueType::FiP16, &hz, "20Hz", 655, "stored as 19.99023 Hz = 0.01998901 (655)"},
        {ValueType::FiP16, &hz, "12.5 Hz", 410, "stored as 12.51297 Hz"},
        {ValueType::FiP16, &hz, "0Hz", 0, ""},
        {ValueType::FiP16, &hz, "1000Hz", 32766, "stored as"},
        {ValueType::Int8, &steps, "-18dB", 3, ""},
        {ValueType::Int8, &steps, "-20 dB", 3, "stored as -18 dB"},
    };
    for (const Case& c : cases) {
        const auto v = tolk::encodeInUnit(c.type, *c.quantity, c.text, "pitch.value");
        // Stops the test before the optional is dereferenced below.
        ASSERT_TRUE(v.has_value()) << c.text;
        EXPECT_EQ(v->stored.raw, c.raw) << c.text;
        if (*c.note == '\0') {
            EXPECT_EQ(v->note, "") << c.text;
        } else {
            EXPECT_NE(v->note.find(c.note), std::string::npos) << c.text << ": " << v->note;
        }
    }
    // An empty result is no error: it tells the caller to read the text in the field's own terms.
    // A unit with no number before it counts as such a text.
    for (const char* inTheFieldsTerms : {"0.5", "raw:524", "0x020C", "Hz", ""}) {
        EXPECT_FALSE(tolk::encodeInUnit(ValueType::FiP16, hz, inTheFieldsTerms, "pitch.value"))
            << inTheFieldsTerms;
    }
    // A quantity without a unit matches nothing, not even a text that ends in one.
    EXPECT_FALSE(tolk::encodeInUnit(ValueType::FiP16, tolk::Quantity{}, "20Hz", "pitch.value"));
}

TEST(TolkEncodeInUnit, RefusalNamesTheFieldAndTheRangeInTheUnit) {
    tolk::Quantity hz;
    hz.unit = "Hz";
    hz.scale = 1000;
    // The same scale with and without a range of its own. 600 Hz would fit the type as 0.6, so its
    // refusal comes from the field's range; without one, the limit is what the type holds times
    // the scale, -1000 to 1000.
    tolk::Quantity ranged = hz;
    ranged.min = 0;
    ranged.max = 500;
    struct Case {
        const tolk::Quantity* quantity;
        const char* text;
        const char* message;
    };
    const Case cases[] = {
        {&ranged, "600Hz", "bad value '600Hz' for pitch.value: out of range (0 .. 500 Hz)"},
        {&ranged, "-1 Hz", "bad value '-1 Hz' for pitch.value: out of range (0 .. 500 Hz)"},
        {&hz, "1500Hz", "bad value '1500Hz' for pitch.value: a FiP16 holds -1000 .. 1000 Hz"},
        {&hz, "fastHz", "bad value 'fastHz' for pitch.value: a number in Hz expected"},
        {&hz, "1e999Hz", "bad value '1e999Hz' for pitch.value: a number in Hz expected"},
    };
    for (const Case& c : cases) {
        try {
            tolk::encodeInUnit(ValueType::FiP16, *c.quantity, c.text, "pitch.value");
            ADD_FAILURE() << c.text << " was taken";
        } catch (const tolk::UsageError& e) {
            // The whole message is compared, so any change of wording has to be made here as well.
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
}

// The same two bytes give -16384 as a FiP16 and 0xC000 as a Uint16, so the type alone decides the
// sign. The last argument is the target's pointer size: with 8, a Pointer takes eight bytes,
// lowest first.
TEST(TolkDecodeValue, SignAndScaleFollowTheType) {
    const Bytes negHalf = {0x00, 0xC0};
    auto fip = tolk::decodeValue(ValueType::FiP16, negHalf.data(), 4);
    EXPECT_EQ(fip.raw, -16384);
    EXPECT_DOUBLE_EQ(*fip.real, -0.5);
    EXPECT_EQ(tolk::decodeValue(ValueType::Uint16, negHalf.data(), 4).raw, 0xC000);
    const Bytes f = {0x00, 0x00, 0xF0, 0x41};
    EXPECT_DOUBLE_EQ(*tolk::decodeValue(ValueType::Float32, f.data(), 4).real, 30.0);
    const Bytes p = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(tolk::decodeValue(ValueType::Pointer, p.data(), 8).raw, 0x0807060504030201);
}

}  // namespace

namespace {

// Addresses and counts: what strtoull alone would take (blanks, signs, octal) is
// refused or read as written.
TEST(TolkParseUnsignedNumber, DecimalAndHexOnly) {
    using tolk::parseUnsignedNumber;
    EXPECT_EQ(parseUnsignedNumber("0", "n"), 0u);
    EXPECT_EQ(parseUnsignedNumber("010", "n"), 10u);  // decimal, not octal
    EXPECT_EQ(parseUnsignedNumber("0x20000000", "n"), 0x20000000u);
    EXPECT_EQ(parseUnsignedNumber("0XfF", "n"), 255u);
    // The largest 64-bit number is accepted; one more is refused below in both decimal and hex
    // instead of wrapping or saturating.
    EXPECT_EQ(parseUnsignedNumber("18446744073709551615", "n"), UINT64_MAX);
    for (const char* bad : {"", " 1", "1 ", "-1", " -1", "+1", "0x", "0x-1", "1e3", "nan", "inf",
                            "18446744073709551616", "0x10000000000000000", "12a", "0x1g"}) {
        EXPECT_THROW(parseUnsignedNumber(bad, "byte count"), tolk::UsageError) << bad;
    }
    // The loop above already requires this text to throw. Here the message must name the quantity
    // and quote the text with its blank.
    try {
        parseUnsignedNumber(" -1", "byte count");
    } catch (const tolk::UsageError& e) {
        EXPECT_NE(std::string(e.what()).find("bad byte count ' -1'"), std::string::npos);
    }
}

}  // namespace

// A real from JSON becomes the shortest text that reads back as the same double (what
// a capture's settings and its CSV header then show), and always reads as a real.
TEST(TolkValueTextFromJson, RealsAsTheirShortestExactText) {
    // The JSON type matters: the integer 1 given for a FiP16 must come out as 1.0 to read as a
    // real, while -3 for an Int16 stays an integer. 0.1 + 0.2 needs all 17 digits to give the same
    // double again.
    struct Case {
        ValueType type;
        nlohmann::json given;
        bool raw;
        const char* text;
    } cases[] = {
        {ValueType::FiP16, 0.2, false, "0.2"},
        {ValueType::FiP16, -0.1, false, "-0.1"},
        {ValueType::FiP16, 1, false, "1.0"},
        {ValueType::Float32, 1e-5, false, "1e-05"},
        {ValueType::Float32, 0.1 + 0.2, false, "0.30000000000000004"},
        {ValueType::Int16, -3, false, "-3"},
        {ValueType::FiP16, 8192, true, "raw:8192"},
    };
    for (const Case& c : cases) {
        const std::string text = tolk::valueTextFromJson(c.type, c.given, c.raw, "level");
        EXPECT_EQ(text, c.text) << c.given.dump();
        // Exact equality is intended, as the text has to restore the very same double. Integers
        // and raw values are left out because their text is checked above.
        if (!c.raw && c.given.is_number_float()) {
            EXPECT_EQ(std::stod(text), c.given.get<double>()) << text;
        }
    }
}
