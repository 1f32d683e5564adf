/*
 * Checks how summariseCapture reduces a hand-built capture to a name, a type and a smallest and
 * largest value per column. The builders make cells with or without a real, and the expected
 * ranges show which number is used.
 */
#include <gtest/gtest.h>

#include <limits>

#include "ScopeSummary.h"

namespace {

using namespace tolk;

Value fip16(int16_t raw) {
    return {ValueType::FiP16, raw, raw / 32768.0};
}

Value int16(int16_t raw) {
    return {ValueType::Int16, raw, std::nullopt};
}

Value float32(double v) {
    return {ValueType::Float32, 0, v};
}

TEST(TolkScopeSummary, RangesPerColumn_InRealsOrIntegers) {
    Capture c;
    c.columns = {{"tri", ValueType::FiP16}, {"temp", ValueType::Int16}};
    // The first column carries reals, so -16384 / 32768 gives -0.5; the second has none, so its
    // raw integers form the range.
    c.rows = {{fip16(-16384), int16(30)}, {fip16(8192), int16(-2)}, {fip16(0), int16(31)}};
    const auto s = summariseCapture(c);
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[0].name, "tri");
    EXPECT_DOUBLE_EQ(*s[0].min, -0.5);
    EXPECT_DOUBLE_EQ(*s[0].max, 0.25);
    EXPECT_EQ(s[1].type, ValueType::Int16);
    EXPECT_DOUBLE_EQ(*s[1].min, -2);
    EXPECT_DOUBLE_EQ(*s[1].max, 31);
}

TEST(TolkScopeSummary, NoRecordsOrOnlyNonFinite_LeaveTheRangeUnset) {
    Capture c;
    c.columns = {{"f", ValueType::Float32}};
    EXPECT_FALSE(summariseCapture(c)[0].min);
    c.rows = {{float32(std::numeric_limits<double>::quiet_NaN())}};
    EXPECT_FALSE(summariseCapture(c)[0].max);
    // Beside the NaN row, -1.5 is the one finite value, so it becomes both ends of the range.
    c.rows.push_back({float32(-1.5)});
    c.rows.push_back({float32(std::numeric_limits<double>::infinity())});
    const auto s = summariseCapture(c);
    EXPECT_DOUBLE_EQ(*s[0].min, -1.5);
    EXPECT_DOUBLE_EQ(*s[0].max, -1.5);
}

}  // namespace
