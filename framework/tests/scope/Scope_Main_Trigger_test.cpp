// The edge test in each value type the trigger flags name, and the read of the
// trigger source by its size.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "ScopeTestFixture.h"
#include "Scope_Main_Trigger.h"

namespace {

using scope_test::CaseName;
using scope_test::operator<<;
using scope_trigger::getTriggerValue;
using scope_trigger::isTriggerEvent;

// Widens the 32 bits with zeros above, which is the form getTriggerValue gives for a 4-byte
// source. memcpy reads the representation without breaking the aliasing rules.
uint64_t bitsOf(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

uint64_t bitsOf(double value) {
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// Two's-complement bytes of a negative integer, as the host would send them.
constexpr uint64_t raw(int64_t value) {
    // The conversion fills all eight bytes with the sign, so raw(-5) is 0xFFFFFFFFFFFFFFFB. A
    // 2-byte test has to look at the low 0xFFFB alone.
    return static_cast<uint64_t>(value);
}

constexpr uint8_t kRising = 1;
constexpr uint8_t kFalling = 0;

// One step of the trigger: the level, the value before, the value now and whether that fires. In
// flags the low bits give the size in bytes, 0x20 means signed, 0x40 float and 0x80 the layout of
// the image. The three values are raw bytes whose meaning depends on those flags.
struct EdgeCase {
    const char* name;
    uint8_t flags;
    uint64_t level;
    uint64_t previous;
    uint64_t value;
    uint8_t edge;
    uint8_t fires;
};

class ScopeTriggerEvent : public ::testing::TestWithParam<EdgeCase> {};

TEST_P(ScopeTriggerEvent, ComparesInTheFlagsType) {
    const EdgeCase& c = GetParam();
    // Value-initialised, so the fields that the test does not set are zero.
    ScopeMain scope{};
    scope.triggerFlags = c.flags;
    scope.triggerLevel = c.level;
    scope.triggerPrevious = c.previous;
    scope.triggerEdge = c.edge;
    EXPECT_EQ(isTriggerEvent(&scope, c.value), c.fires);
}

// The step's test in the width the flags name gives what the general test gives on
// the same bytes: the event (when armed), else the value as the new previous one, the
// previous one kept on an event. Unarmed, it only follows the source.
TEST_P(ScopeTriggerEvent, StepInTheSourcesWidth_AgreesWithTheGeneralTest) {
    const EdgeCase& c = GetParam();
    // Aligned for the widest source. All eight bytes of the value are copied and a narrow test
    // reads the first ones, which are the low ones in little-endian order.
    alignas(8) static uint8_t source[8];
    std::memcpy(source, &c.value, sizeof source);
    // Runs the general test first and then the one chosen for the flags. For floats, 8-byte
    // integers and sizes without a type the choice is the general test again.
    for (uint8_t test : {uint8_t{ScopeTestGeneral}, scope_trigger::triggerTestFor(c.flags)}) {
        for (bool armed : {true, false}) {
            // A new scope for each run, because takeTriggerStep changes triggerPrevious and the
            // next run would otherwise start from another value.
            ScopeMain scope{};
            scope.triggerFlags = c.flags;
            scope.triggerLevel = c.level;
            scope.triggerPrevious = c.previous;
            scope.triggerEdge = c.edge;
            scope.triggerAddress = source;
            scope.triggerTest = test;
            const uint8_t fired = scope_trigger::takeTriggerStep(&scope, armed);
            EXPECT_EQ(fired, armed ? c.fires : 0) << int{test} << " armed " << armed;
            // On an event the previous value stays exactly as given, upper bytes included. Without
            // one it becomes the source's value cut to its size and zero-extended, so expected
            // values with stray upper bytes hold only in the first case.
            EXPECT_EQ(scope.triggerPrevious,
                      fired != 0 ? c.previous : getTriggerValue(source, c.flags))
                << int{test} << " armed " << armed;
        }
    }
}

// 0xA2 gives the same as 0x22, so the layout flag does not affect the choice. The general test
// takes the 8-byte integers, the floats and the sizes 3 and 0; 0x42 goes there as well, since the
// float flag with size 2 must not pass for a 16-bit integer.
TEST(ScopeTriggerTest, IntegersUpToFourBytesGetTheirOwnWidth) {
    EXPECT_EQ(scope_trigger::triggerTestFor(0x22), ScopeTestSigned16);
    EXPECT_EQ(scope_trigger::triggerTestFor(0xA2), ScopeTestSigned16);
    EXPECT_EQ(scope_trigger::triggerTestFor(0x02), ScopeTestUnsigned16);
    EXPECT_EQ(scope_trigger::triggerTestFor(0x21), ScopeTestSigned8);
    EXPECT_EQ(scope_trigger::triggerTestFor(0x04), ScopeTestUnsigned32);
    for (uint8_t flags : {0x08, 0x28, 0x44, 0x64, 0x48, 0x42, 0x03, 0x00}) {
        EXPECT_EQ(scope_trigger::triggerTestFor(flags), ScopeTestGeneral) << int{flags};
    }
}

const float kNaNf = std::numeric_limits<float>::quiet_NaN();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Many rows come in pairs with the same bytes and a different type. S8 goes from -128 to 0 past
// the level -1 and fires; as U8 the level is 255, which 0 does not reach. S32 falls from 5 to
// -100000 and fires; as U32 the level is 4294867296 and the previous 5 was never above it. In
// S16_UpperBytesIgnored the low halves are level -5, previous -6 and value -5, which is a rise.
INSTANTIATE_TEST_SUITE_P(
    Types, ScopeTriggerEvent,
    ::testing::Values(
        // Signed 16-bit with level -5: the step from -6 to -5 reaches it, -5 to -4 was
        // already there.
        EdgeCase{"S16_MinusSixToMinusFive", 0x22, raw(-5), raw(-6), raw(-5), kRising, 1},
        EdgeCase{"S16_MinusFiveToMinusFour", 0x22, raw(-5), raw(-5), raw(-4), kRising, 0},
        // The same bytes unsigned: -5 is 65531, so -6 (65530) to 0 never reaches it.
        EdgeCase{"S16_MinusSixToZero", 0x22, raw(-5), raw(-6), 0, kRising, 1},
        EdgeCase{"U16_MinusSixToZero", 0x02, raw(-5), raw(-6), 0, kRising, 0},
        EdgeCase{"U16_65530To65531", 0x02, 65531, 65530, 65531, kRising, 1},
        // Bytes above the size play no part, in either type.
        EdgeCase{"U16_UpperBytesIgnored", 0x02, 0xABCD000000000005, 0xFFFF000000000004, 5, kRising,
                 1},
        EdgeCase{"S16_UpperBytesIgnored", 0x22, 0x00000000FFFFFFFB, 0x12340000FFFFFFFA,
                 0x000000000000FFFB, kRising, 1},
        EdgeCase{"S8_MinusOneFromMinus128", 0x21, 0xFF, 0x80, 0x00, kRising, 1},
        EdgeCase{"U8_255From128", 0x01, 0xFF, 0x80, 0x00, kRising, 0},
        EdgeCase{"S32_Falling", 0x24, raw(-100000) & 0xFFFFFFFF, 5, raw(-100000) & 0xFFFFFFFF,
                 kFalling, 1},
        EdgeCase{"U32_SameBytesDoNotFall", 0x04, raw(-100000) & 0xFFFFFFFF, 5,
                 raw(-100000) & 0xFFFFFFFF, kFalling, 0},
        EdgeCase{"S64_CrossesFromMinimum", 0x28, raw(-1), raw(std::numeric_limits<int64_t>::min()),
                 raw(-1), kRising, 1},
        EdgeCase{"U64_TopBitIsLarge", 0x08, raw(-1), raw(std::numeric_limits<int64_t>::min()),
                 raw(-1), kRising, 1},
        EdgeCase{"U64_BelowLevelDoesNotFire", 0x08, raw(-1), 0, raw(-2), kRising, 0},
        // Rising needs the previous value strictly below the level; falling strictly
        // above. Every edge value but 1 means falling.
        EdgeCase{"U16_PreviousAtLevelDoesNotRise", 0x02, 10, 10, 11, kRising, 0},
        EdgeCase{"U16_FallsOntoLevel", 0x02, 10, 11, 10, kFalling, 1},
        EdgeCase{"U16_PreviousAtLevelDoesNotFall", 0x02, 10, 10, 9, kFalling, 0},
        EdgeCase{"U16_EdgeSevenIsFalling", 0x02, 10, 11, 9, 7, 1},
        EdgeCase{"U16_EdgeSevenDoesNotRise", 0x02, 10, 9, 11, 7, 0},
        // Floats compare as floats: float takes precedence over the signed bit, and
        // negative floats order opposite to their bit patterns.
        EdgeCase{"F32_Rising", 0x44, bitsOf(1.5f), bitsOf(1.0f), bitsOf(2.0f), kRising, 1},
        EdgeCase{"F32_NegativeRising", 0x64, bitsOf(-1.0f), bitsOf(-2.0f), bitsOf(-0.5f), kRising,
                 1},
        EdgeCase{"F32_Falling", 0x44, bitsOf(0.0f), bitsOf(0.25f), bitsOf(-0.25f), kFalling, 1},
        EdgeCase{"F32_NaNLevelNeverRises", 0x44, bitsOf(kNaNf), bitsOf(-1.0f), bitsOf(1.0f),
                 kRising, 0},
        EdgeCase{"F32_NaNLevelNeverFalls", 0x44, bitsOf(kNaNf), bitsOf(1.0f), bitsOf(-1.0f),
                 kFalling, 0},
        EdgeCase{"F32_NaNPreviousDoesNotRise", 0x44, bitsOf(0.0f), bitsOf(kNaNf), bitsOf(1.0f),
                 kRising, 0},
        EdgeCase{"F32_NaNValueDoesNotRise", 0x44, bitsOf(0.0f), bitsOf(-1.0f), bitsOf(kNaNf),
                 kRising, 0},
        EdgeCase{"F32_UpperBytesIgnored", 0x44, 0xFFFFFFFF00000000 | bitsOf(1.5f),
                 0x7FF0000000000000 | bitsOf(1.0f), bitsOf(2.0f), kRising, 1},
        EdgeCase{"F64_Rising", 0x48, bitsOf(1e-300), bitsOf(-1e300), bitsOf(2e-300), kRising, 1},
        // The low words of these doubles are all 0: only a read of all eight bytes fires.
        EdgeCase{"F64_ReadsAllEightBytes", 0x48, bitsOf(1.0), bitsOf(0.5), bitsOf(2.0), kRising, 1},
        EdgeCase{"F64_NaNLevelNeverFires", 0x48, bitsOf(kNaN), bitsOf(-1.0), bitsOf(1.0), kRising,
                 0},
        EdgeCase{"F64_Falling", 0x68, bitsOf(-3.0), bitsOf(-2.0), bitsOf(-3.0), kFalling, 1},
        // Sizes without a type never trigger.
        EdgeCase{"F16_NeverTriggers", 0x42, 10, 0, 20, kRising, 0},
        EdgeCase{"Size3_NeverTriggers", 0x03, 10, 0, 20, kRising, 0},
        EdgeCase{"Size0_NeverTriggers", 0x20, 10, 0, 20, kRising, 0},
        // The layout flag plays no part in the test.
        EdgeCase{"WideFlagIgnored", 0xA2, raw(-5), raw(-6), raw(-5), kRising, 1}),
    CaseName{});

TEST(ScopeTriggerValue, ReadsBySizeZeroExtended) {
    // Eight different bytes, so a wrong width or byte order gives a different number.
    alignas(8) static const uint8_t source[8] = {0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8};
    EXPECT_EQ(getTriggerValue(source, 0x01), 0xF1u);
    EXPECT_EQ(getTriggerValue(source, 0x22), 0xF2F1u);  // signed: still zero-extended
    EXPECT_EQ(getTriggerValue(source, 0x44), 0xF4F3F2F1u);
    EXPECT_EQ(getTriggerValue(source, 0x88), 0xF8F7F6F5F4F3F2F1u);
    // Sizes 3 and 0 have no type and read as 0 instead of touching the source's bytes as some
    // other width.
    EXPECT_EQ(getTriggerValue(source, 0x03), 0u);
    EXPECT_EQ(getTriggerValue(source, 0x00), 0u);
}

// source + 4 is a multiple of four but not of eight, which Save accepts for an 8-byte trigger. The
// read must therefore not rely on 8-byte alignment. The array has 12 bytes so that the read ends
// inside it.
TEST(ScopeTriggerValue, EightBytesNeedOnlyWordAlignment) {
    alignas(8) static const uint8_t source[12] = {0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(getTriggerValue(source + 4, 0x08), 0x0807060504030201u);
}

// The general test compares floats by their bit patterns as integers and integers
// of every width as 64-bit keys; both must agree with the comparison in the source's
// own type for every value, NaNs, both zeros, subnormals and infinities included.
template <typename T>
uint8_t crossesNatively(T level, T previous, T value, uint8_t edge) {
    // Strict on the previous value and inclusive on the new one, so reaching the level fires once
    // and resting on it does not fire again: with level 10, 9 to 10 fires and 10 to 11 does not.
    // Each comparison with a NaN is false, so a NaN in any of the three places gives 0.
    if (edge == kRising) {
        return previous < level && value >= level ? 1 : 0;
    }
    return previous > level && value <= level ? 1 : 0;
}

template <typename T>
T fromBits(uint64_t bits) {
    // Takes the first sizeof(T) bytes, which on a little-endian host are the low ones; for a float
    // the upper half of bits is dropped.
    T value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// Builds a scope with only the four fields that the test sets and asks isTriggerEvent directly,
// without a source address or a chosen width.
uint8_t generalTest(uint8_t flags, uint64_t level, uint64_t previous, uint64_t value,
                    uint8_t edge) {
    ScopeMain scope{};
    scope.triggerFlags = flags;
    scope.triggerLevel = level;
    scope.triggerPrevious = previous;
    scope.triggerEdge = edge;
    return isTriggerEvent(&scope, value);
}

// A fixed sequence, so a failure repeats.
struct Lcg {
    uint64_t state = 0x2545F4914F6CDD1Du;
    uint64_t next() {
        // The unsigned arithmetic wraps modulo 2^64, which is what the generator relies on.
        state = state * 6364136223846793005u + 1442695040888963407u;
        // The low bits of such a generator repeat after short periods. Mixing in the upper ones
        // matters here, because the near values are made from the low 4 or 8 bits.
        return state ^ (state >> 29);
    }
};

template <typename Float, typename Bits>
void expectFloatOrderAgrees(uint8_t flags, const std::vector<Bits>& specials) {
    // Brings 32-bit patterns to the 64-bit form of the scope's fields, with zeros above. Each
    // special value then serves as level, previous and value in turn: 21 float patterns give 21 *
    // 21 * 21 * 2 = 18522 checks.
    std::vector<uint64_t> values(specials.begin(), specials.end());
    for (uint64_t level : values) {
        for (uint64_t previous : values) {
            for (uint64_t value : values) {
                for (uint8_t edge : {kRising, kFalling}) {
                    const uint8_t expected =
                        crossesNatively(fromBits<Float>(level), fromBits<Float>(previous),
                                        fromBits<Float>(value), edge);
                    // Returns from this helper at the first mismatch, which is why it has to
                    // return void. The message prints the bit patterns, since two NaNs or the two
                    // zeros would look alike or nearly so as numbers.
                    ASSERT_EQ(generalTest(flags, level, previous, value, edge), expected)
                        << std::hex << level << " " << previous << " " << value << " edge "
                        << int{edge};
                }
            }
        }
    }
    Lcg random;
    // For floats the random numbers are cut to 32 bits, so that level, previous and value have the
    // form a 4-byte read produces.
    const uint64_t mask = sizeof(Bits) == 8 ? ~uint64_t{0} : 0xFFFFFFFFu;
    for (int i = 0; i < 300000; ++i) {
        // Near values share their upper bits often, so the close calls are tried too.
        const uint64_t level = random.next() & mask;
        // Every third previous value differs from the level in the low 8 bits at most, and every
        // second new value in the low 4. As 2 and 3 share no factor, all four mixtures of near and
        // far come up. Both branches draw exactly one number, so the sequence does not depend on
        // which is taken.
        const uint64_t previous =
            (i % 3 == 0 ? level ^ (random.next() & 0xFF) : random.next()) & mask;
        const uint64_t value = (i % 2 == 0 ? level ^ (random.next() & 0xF) : random.next()) & mask;
        const uint8_t edge = i % 4 == 0 ? kFalling : kRising;
        ASSERT_EQ(generalTest(flags, level, previous, value, edge),
                  crossesNatively(fromBits<Float>(level), fromBits<Float>(previous),
                                  fromBits<Float>(value), edge))
            << std::hex << level << " " << previous << " " << value << " edge " << int{edge};
    }
}

TEST(ScopeTriggerGeneral, FloatEdges_AgreeWithTheFloatComparison) {
    const std::vector<uint32_t> specials = {
        0x00000000u, 0x80000000u,                            // +0, -0
        0x00000001u, 0x80000001u, 0x007FFFFFu, 0x807FFFFFu,  // subnormals
        0x00800000u, 0x80800000u, 0x3F800000u, 0xBF800000u, 0x3F800001u,
        0xBF800001u, 0x7F7FFFFFu, 0xFF7FFFFFu,                             // largest finite
        0x7F800000u, 0xFF800000u,                                          // infinities
        0x7FC00000u, 0xFFC00000u, 0x7F800001u, 0xFFFFFFFFu, 0x7FFFFFFFu};  // NaNs
    // The zeros are the telling pair: -0 and +0 have different bits but are equal as floats, so a
    // step from -0 to +0 with level +0 must not count as a rise.
    expectFloatOrderAgrees<float, uint32_t>(0x44, specials);
}

TEST(ScopeTriggerGeneral, DoubleEdges_AgreeWithTheDoubleComparison) {
    // The patterns test both 32-bit halves. 0x3FF0000000000001 differs from 1.0 in the low word
    // only and 0x3FF0000100000000 in the high word only. Likewise 0x7FF0000000000001 is a NaN that
    // only its low word tells from infinity.
    const std::vector<uint64_t> specials = {
        0x0000000000000000u, 0x8000000000000000u, 0x0000000000000001u, 0x8000000000000001u,
        0x000FFFFFFFFFFFFFu, 0x800FFFFFFFFFFFFFu, 0x0010000000000000u, 0x8010000000000000u,
        0x3FF0000000000000u, 0xBFF0000000000000u, 0x3FF0000000000001u, 0xBFF0000000000001u,
        0x3FF0000100000000u, 0x7FEFFFFFFFFFFFFFu, 0xFFEFFFFFFFFFFFFFu, 0x7FF0000000000000u,
        0xFFF0000000000000u, 0x7FF8000000000000u, 0xFFF8000000000000u, 0x7FF0000000000001u,
        0x7FF0000100000000u, 0xFFFFFFFFFFFFFFFFu};
    expectFloatOrderAgrees<double, uint64_t>(0x48, specials);
}

// Every 8-bit triple, signed and unsigned, both edges; wider widths on a fixed
// sequence of values with random upper bytes above the size.
TEST(ScopeTriggerGeneral, IntegerEdges_AgreeWithTheComparisonInTheirOwnType) {
    for (int level = 0; level < 256; ++level) {
        for (int previous = 0; previous < 256; ++previous) {
            // The new value moves in steps of 5 from 0 to 255, which is 52 values, while level and
            // previous take all 256.
            for (int value = 0; value < 256; value += 5) {
                for (uint8_t edge : {kRising, kFalling}) {
                    ASSERT_EQ(generalTest(0x01, level, previous, value, edge),
                              crossesNatively<uint8_t>(level, previous, value, edge));
                    // 0xAB00 puts bits above the one byte that counts. The expected side drops
                    // them with its cast, so the general test has to ignore them too.
                    ASSERT_EQ(generalTest(0x21, level | 0xAB00, previous, value, edge),
                              crossesNatively<int8_t>(static_cast<int8_t>(level),
                                                      static_cast<int8_t>(previous),
                                                      static_cast<int8_t>(value), edge))
                        << level << " " << previous << " " << value;
                }
            }
        }
    }
    Lcg random;
    // The same mixture of near and far values as for the floats, but without a mask: for the
    // narrower types the bytes above the size stay random and must not change the result.
    for (int i = 0; i < 200000; ++i) {
        const uint64_t level = random.next();
        const uint64_t previous = i % 3 == 0 ? level ^ (random.next() & 0xFF) : random.next();
        const uint64_t value = i % 2 == 0 ? level ^ (random.next() & 0xF) : random.next();
        const uint8_t edge = i % 4 == 0 ? kFalling : kRising;
        // The casts keep the low 16 bits and read them as signed, which is what flags 0x22 ask of
        // the general test. The same numbers go through each of the types below, so only the flags
        // and the casts differ.
        ASSERT_EQ(
            generalTest(0x22, level, previous, value, edge),
            crossesNatively<int16_t>(static_cast<int16_t>(level), static_cast<int16_t>(previous),
                                     static_cast<int16_t>(value), edge));
        ASSERT_EQ(
            generalTest(0x02, level, previous, value, edge),
            crossesNatively<uint16_t>(static_cast<uint16_t>(level), static_cast<uint16_t>(previous),
                                      static_cast<uint16_t>(value), edge));
        ASSERT_EQ(
            generalTest(0x24, level, previous, value, edge),
            crossesNatively<int32_t>(static_cast<int32_t>(level), static_cast<int32_t>(previous),
                                     static_cast<int32_t>(value), edge));
        ASSERT_EQ(
            generalTest(0x04, level, previous, value, edge),
            crossesNatively<uint32_t>(static_cast<uint32_t>(level), static_cast<uint32_t>(previous),
                                      static_cast<uint32_t>(value), edge));
        // At eight bytes nothing is left to cut, and only the meaning of the top bit separates
        // this from the unsigned check after it: 0x8000000000000000 is the smallest signed value
        // but lies in the middle of the unsigned range.
        ASSERT_EQ(
            generalTest(0x28, level, previous, value, edge),
            crossesNatively<int64_t>(static_cast<int64_t>(level), static_cast<int64_t>(previous),
                                     static_cast<int64_t>(value), edge));
        ASSERT_EQ(generalTest(0x08, level, previous, value, edge),
                  crossesNatively<uint64_t>(level, previous, value, edge));
    }
}

}  // namespace
