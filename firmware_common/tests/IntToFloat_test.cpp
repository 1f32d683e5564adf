#include "IntToFloat.h"

#include <bit>
#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

namespace {

void expectSameAsCast(int32_t value) {
    ASSERT_EQ(std::bit_cast<uint32_t>(intToFloat(value)),
              std::bit_cast<uint32_t>(static_cast<float>(value)))
        << "value " << value;
}

// Every integer whose float is exact, and a margin beyond where rounding starts.
TEST(IntToFloat, EveryValueUpTo2To24AndMoreAsTheCompilerConverts) {
    constexpr int32_t kLimit = (1 << 24) + (1 << 16);
    for (int32_t v = -kLimit; v <= kLimit; ++v) {
        expectSameAsCast(v);
    }
}

// Above 2^24 the conversion rounds: each power of two with its neighbours (ties to
// even, the carry into the next exponent), the extremes, and a spread of others.
TEST(IntToFloat, RoundsLargeValuesToNearestEven) {
    for (int shift = 24; shift <= 30; ++shift) {
        const int32_t p = static_cast<int32_t>(1u << shift);
        for (int32_t d = -300; d <= 300; ++d) {
            expectSameAsCast(p + d);
            expectSameAsCast(-p - d);
        }
    }
    expectSameAsCast(std::numeric_limits<int32_t>::max());
    expectSameAsCast(std::numeric_limits<int32_t>::min());
    expectSameAsCast(std::numeric_limits<int32_t>::min() + 1);
    uint32_t x = 1u;
    for (int i = 0; i < 1000000; ++i) {
        x = x * 1664525u + 1013904223u;
        expectSameAsCast(static_cast<int32_t>(x));
    }
}

}  // namespace
