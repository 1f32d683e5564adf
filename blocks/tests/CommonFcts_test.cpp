/*
 * Checks that the common load reports an empty image without touching the destination, and that
 * the common save returns 0 for length 0 and 1 for length 1.
 */
#include "CommonFcts.h"

#include <gtest/gtest.h>

namespace {

TEST(CommonFcts, CommonLoad_StoresLengthZeroAndSucceedsWhateverTheRoom) {
    uint8_t dest[1] = {0xAA};
    uint16_t length = 77;
    EXPECT_EQ(Common_Load(nullptr, dest, &length, 0), 0);
    EXPECT_EQ(length, 0);
    EXPECT_EQ(dest[0], 0xAA);
}

TEST(CommonFcts, CommonSave_AcceptsOnlyTheEmptyImage) {
    const uint8_t src[1] = {1};
    EXPECT_EQ(Common_Save(nullptr, src, 0), 0);
    EXPECT_EQ(Common_Save(nullptr, src, 1), 1);
}

}  // namespace
