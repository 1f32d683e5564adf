/*
 * Asks the memory map about addresses whose answer the host linker settles: initialised data,
 * constants, code and the stack. Each query takes a start, a length in bytes and an alignment, and
 * gives 1 or 0.
 */
#include "MemoryMap.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

uint32_t staticWords[4] = {1, 2, 3, 4};
// Must stay const: that puts it in a read-only segment, which the writability test needs.
const uint32_t constantWords[4] = {5, 6, 7, 8};

uintptr_t addressOf(const void* p) {
    return reinterpret_cast<uintptr_t>(p);
}

TEST(MemoryMapHost, StaticObjects_AreReadableAndBelowFourGiB) {
    EXPECT_EQ(memoryIsReadable(addressOf(staticWords), sizeof(staticWords), 4), 1);
    EXPECT_EQ(memoryIsReadable(addressOf(constantWords), sizeof(constantWords), 4), 1);
    EXPECT_LT(addressOf(staticWords), uintptr_t{1} << 32);
}

TEST(MemoryMapHost, OnlyWritableSegments_AreWritable) {
    EXPECT_EQ(memoryIsWritable(addressOf(staticWords), sizeof(staticWords), 4), 1);
    EXPECT_EQ(memoryIsWritable(addressOf(constantWords), sizeof(constantWords), 4), 0);
    // Code is readable but never writable.
    const uintptr_t code = reinterpret_cast<uintptr_t>(&memoryIsReadable);
    // Alignment 1, since a host function may start at any byte.
    EXPECT_EQ(memoryIsReadable(code, 4, 1), 1);
    EXPECT_EQ(memoryIsWritable(code, 4, 1), 0);
}

TEST(MemoryMapHost, MisalignedStart_IsRefused) {
    const uintptr_t word = addressOf(&staticWords[1]);
    EXPECT_EQ(memoryIsReadable(word + 1, 2, 2), 0);
    // The word is 4-aligned, so word + 2 fails alignment 4 but passes 2.
    EXPECT_EQ(memoryIsReadable(word + 2, 2, 4), 0);
    EXPECT_EQ(memoryIsReadable(word + 2, 2, 2), 1);
    EXPECT_EQ(memoryIsWritable(word + 1, 1, 2), 0);
}

TEST(MemoryMapHost, AddressesOutsideTheProgram_AreRefused) {
    int onTheStack = 0;
    EXPECT_EQ(memoryIsReadable(0, 4, 4), 0);
    EXPECT_EQ(memoryIsReadable(0xFFFFFFF0u, 4, 4), 0);
    // The stack is mapped and aligned, yet refused: being accessible to the process isn't enough.
    EXPECT_EQ(memoryIsReadable(addressOf(&onTheStack), sizeof(onTheStack), 4), 0);
    // A range that wraps the address space.
    EXPECT_EQ(memoryIsReadable(addressOf(staticWords), UINT32_MAX, 1), 0);
}

TEST(MemoryMapHost, LengthZero_AsksOnlyForAlignment) {
    // Address 0 passes here, though four bytes there are refused above.
    EXPECT_EQ(memoryIsReadable(0, 0, 4), 1);
    EXPECT_EQ(memoryIsReadable(2, 0, 4), 0);
}

}  // namespace
