/*
 * Checks the two address predicates of the memory map against the ranges of one linked chip. A
 * table of accesses, each with its expected read and write answer, probes the edges of RAM, flash,
 * system memory, option bytes and peripheral blocks. Separate tests then take huge lengths,
 * alignment rules and empty requests.
 */
#include "MemoryMap.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

struct Access {
    const char* what;
    uintptr_t address;
    uint32_t length;
    uint8_t alignment;
    // Expected answers, 0 or 1. Every row expected to be writable lies in RAM; flash and
    // peripheral registers may only be read.
    uint8_t readable;
    uint8_t writable;
};

// Bounds as linked for the STM32F051R8 (see CMakeLists.txt).
constexpr Access kAccesses[] = {
    {"first RAM word", 0x20000000u, 4, 4, 1, 1},
    {"last RAM word", 0x20001FFCu, 4, 4, 1, 1},
    {"whole RAM", 0x20000000u, 0x2000u, 4, 1, 1},
    {"one byte past RAM", 0x20001FFCu, 5, 1, 0, 0},
    {"RAM end itself", 0x20002000u, 1, 1, 0, 0},
    {"below RAM", 0x1FFFFFFCu, 8, 4, 0, 0},
    {"flash start", 0x08000000u, 64, 4, 1, 0},
    {"last flash byte", 0x0800FFFFu, 1, 1, 1, 0},
    {"past flash of this chip", 0x08010000u, 4, 4, 0, 0},
    {"calibration word TS_CAL1", 0x1FFFF7B8u, 2, 2, 1, 0},
    {"calibration word TS_CAL2", 0x1FFFF7C2u, 2, 2, 1, 0},
    {"system memory start", 0x1FFFEC00u, 4, 4, 1, 0},
    {"below system memory", 0x1FFFEBFCu, 4, 4, 0, 0},
    {"option bytes", 0x1FFFF800u, 16, 4, 1, 0},
    {"past option bytes", 0x1FFFF80Cu, 8, 4, 0, 0},
    {"TIM1 ARR", 0x40012C2Cu, 4, 4, 1, 0},
    {"TIM17 CNT", 0x40014824u, 4, 4, 1, 0},
    {"ADC1 DR", 0x40012440u, 4, 4, 1, 0},
    {"GPIOC ODR", 0x48000814u, 4, 4, 1, 0},
    {"SysTick VAL", 0xE000E018u, 4, 4, 1, 0},
    {"gap between peripherals", 0x40008000u, 4, 4, 0, 0},
    {"range running off a peripheral block", 0x400127FCu, 8, 4, 0, 0},
    {"null", 0x00000000u, 4, 4, 0, 0},
    {"top of the address space", 0xFFFFFFFCu, 4, 4, 0, 0},
};

TEST(MemoryMapStm32f0, DeviceRanges_ReadableAndWritableAsTheChipMapsThem) {
    for (const Access& a : kAccesses) {
        EXPECT_EQ(memoryIsReadable(a.address, a.length, a.alignment), a.readable) << a.what;
        EXPECT_EQ(memoryIsWritable(a.address, a.length, a.alignment), a.writable) << a.what;
    }
}

TEST(MemoryMapStm32f0, LengthThatWrapsTheAddressSpace_Refused) {
    EXPECT_EQ(memoryIsReadable(0x20000000u, 0xFFFFFFFFu, 1), 0);
    // Address plus length wraps here: in 32 bits the sum is 0x1000, below the RAM end. The check
    // compares the length with the 0x1000 bytes left in RAM instead, so it refuses.
    EXPECT_EQ(memoryIsReadable(0x20001000u, 0xE0000000u, 1), 0);
    EXPECT_EQ(memoryIsWritable(0x20001000u, 0xE0000000u, 1), 0);
}

TEST(MemoryMapStm32f0, UnalignedOrOddWidth_Refused) {
    EXPECT_EQ(memoryIsReadable(0x20000002u, 4, 4), 0);
    EXPECT_EQ(memoryIsReadable(0x20000001u, 2, 2), 0);
    EXPECT_EQ(memoryIsReadable(0x20000002u, 2, 2), 1);
    EXPECT_EQ(memoryIsReadable(0x20000001u, 3, 1), 1);
    EXPECT_EQ(memoryIsReadable(0x20000000u, 4, 3), 0);
    EXPECT_EQ(memoryIsReadable(0x20000000u, 8, 8), 0);
    // A width of 0 has to be turned down before the remainder is taken, which would divide by it.
    EXPECT_EQ(memoryIsWritable(0x20000000u, 4, 0), 0);
}

TEST(MemoryMapStm32f0, ZeroLength_AsksOnlyForAlignment) {
    // No range is consulted for an empty request, so even null passes.
    EXPECT_EQ(memoryIsReadable(0x00000000u, 0, 4), 1);
    EXPECT_EQ(memoryIsReadable(0x00000002u, 0, 4), 0);
    EXPECT_EQ(memoryIsWritable(0x08000000u, 0, 1), 1);
}

}  // namespace
