// The contract every block type keeps towards the services: parameter-image refusals
// that change nothing, element addresses, Init writing the ID, and table rows that
// behave exactly like the direct calls. Run over every block type of the library.
#include <array>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "AutoSwitch_FiP16.h"
#include "CommonFcts.h"
#include "Constant_Bool.h"
#include "Constant_FiP16.h"
#include "Gain_FiP16.h"
#include "I_FiP16.h"
#include "LoopBreaker_FiP16.h"
#include "Negation_FiP16.h"
#include "Sin3Gen_FiP16.h"
#include "SinGen_FiP16.h"
#include "TypeConv_FiP16_Bool.h"

namespace {

// The signals a block under test reads.
struct Signals {
    // Blocks keep pointers to these fields, so a test can change a value between steps and the
    // next Update reads it.
    FiP16 a = 12000;
    FiP16 b = 2620;
    FiP16 c = -3000;
    Bool flag = 1;
};

// Per block type: its table row and direct operations, how to wire it with known
// parameters, the image Load must give for those parameters, a second image for
// Save, and the element addresses in GetAddress order.
template <typename T>
struct Block;

template <>
struct Block<SinGen_FiP16> {
    static constexpr const char* name = "SinGen_FiP16";
    static constexpr const BlockFunctionEntry& row = SinGen_FiP16_FunctionEntry;
    // Written as a number rather than taken from SinGen_FiP16_ID, so a change to that constant
    // fails the Init test.
    static constexpr uint16_t id = 0x01A1;
    static constexpr auto update = SinGen_FiP16_Update;
    static constexpr auto init = SinGen_FiP16_Init;
    static constexpr auto load = SinGen_FiP16_Load;
    static constexpr auto save = SinGen_FiP16_Save;
    static constexpr auto getAddress = SinGen_FiP16_GetAddress;
    // Bytes in image order, low byte first: 6554 is 0x199A and gives 9A 19, 0xC000 gives 00 C0,
    // 0x8234 gives 34 82.
    static constexpr std::array<uint8_t, 6> image = {0x9A, 0x19, 0x00, 0xC0, 0x34, 0x82};
    static constexpr std::array<uint8_t, 6> otherImage = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06};
    static void setUp(SinGen_FiP16& b, Signals& s) {
        b.amplitude = &s.a;
        b.frequency = &s.b;
        b.frequencyScale = 6554;
        // The cast is needed because 0xC000 is 49152, beyond int16_t; the stored value is -16384,
        // a shift of three quarters of a turn forward or one quarter back.
        b.phaseShift = static_cast<int16_t>(0xC000);
        b.offset = static_cast<int16_t>(0x8234);
    }
    // Position k in this list is element index k + 1; inputs appear as the wired signals, the
    // output as a field of the block.
    static std::vector<void*> elements(SinGen_FiP16& b, Signals& s) { return {&s.a, &s.b, &b.out}; }
};

template <>
struct Block<Sin3Gen_FiP16> {
    static constexpr const char* name = "Sin3Gen_FiP16";
    static constexpr const BlockFunctionEntry& row = Sin3Gen_FiP16_FunctionEntry;
    static constexpr uint16_t id = 0x01B1;
    static constexpr auto update = Sin3Gen_FiP16_Update;
    static constexpr auto init = Sin3Gen_FiP16_Init;
    static constexpr auto load = Sin3Gen_FiP16_Load;
    static constexpr auto save = Sin3Gen_FiP16_Save;
    static constexpr auto getAddress = Sin3Gen_FiP16_GetAddress;
    // The low byte of 0x80FF has its top bit set, so reading the image with that byte
    // sign-extended would spoil the high byte and give 0xFFFF.
    static constexpr std::array<uint8_t, 4> image = {0x9A, 0x19, 0xFF, 0x80};
    static constexpr std::array<uint8_t, 4> otherImage = {0x01, 0x02, 0x03, 0x04};
    static void setUp(Sin3Gen_FiP16& b, Signals& s) {
        b.amplitude = &s.a;
        b.frequency = &s.b;
        b.frequencyScale = 6554;
        b.offset = static_cast<int16_t>(0x80FF);
    }
    static std::vector<void*> elements(Sin3Gen_FiP16& b, Signals& s) {
        return {&s.a, &s.b, &b.outA, &b.outB, &b.outC};
    }
};

template <>
struct Block<I_FiP16> {
    static constexpr const char* name = "I_FiP16";
    static constexpr const BlockFunctionEntry& row = I_FiP16_FunctionEntry;
    static constexpr uint16_t id = 0x0C81;
    static constexpr auto update = I_FiP16_Update;
    static constexpr auto init = I_FiP16_Init;
    static constexpr auto load = I_FiP16_Load;
    static constexpr auto save = I_FiP16_Save;
    static constexpr auto getAddress = I_FiP16_GetAddress;
    // A 16-bit gain and a one-byte shift give an odd image length of 3: 0x80A4 as A4 80, then 15
    // as 0F.
    static constexpr std::array<uint8_t, 3> image = {0xA4, 0x80, 0x0F};
    static constexpr std::array<uint8_t, 3> otherImage = {0x01, 0x02, 0x03};
    static void setUp(I_FiP16& b, Signals& s) {
        b.in = &s.a;
        b.initValue = &s.c;
        b.enable = &s.flag;
        b.gain = static_cast<int16_t>(0x80A4);
        b.gainShift = 15;
    }
    static std::vector<void*> elements(I_FiP16& b, Signals& s) {
        return {&s.a, &s.c, &s.flag, &b.out};
    }
};

template <>
struct Block<AutoSwitch_FiP16> {
    static constexpr const char* name = "AutoSwitch_FiP16";
    static constexpr const BlockFunctionEntry& row = AutoSwitch_FiP16_FunctionEntry;
    static constexpr uint16_t id = 0x0081;
    static constexpr auto update = AutoSwitch_FiP16_Update;
    static constexpr auto init = AutoSwitch_FiP16_Init;
    static constexpr auto load = AutoSwitch_FiP16_Load;
    static constexpr auto save = AutoSwitch_FiP16_Save;
    static constexpr auto getAddress = AutoSwitch_FiP16_GetAddress;
    // 16384 is 0x4000 and -16384 is 0xC000, so the upper threshold comes first as 00 40, then the
    // lower as 00 C0.
    static constexpr std::array<uint8_t, 4> image = {0x00, 0x40, 0x00, 0xC0};
    static constexpr std::array<uint8_t, 4> otherImage = {0x01, 0x02, 0x03, 0x04};
    static void setUp(AutoSwitch_FiP16& b, Signals& s) {
        b.inHigh = &s.a;
        b.control = &s.b;
        b.inLow = &s.c;
        b.thresholdUp = 16384;
        b.thresholdDown = -16384;
    }
    static std::vector<void*> elements(AutoSwitch_FiP16& b, Signals& s) {
        // The block's selected pointer has no element index; index 5 must give null.
        return {&s.a, &s.b, &s.c, &b.out};
    }
};

template <>
struct Block<Gain_FiP16> {
    static constexpr const char* name = "Gain_FiP16";
    static constexpr const BlockFunctionEntry& row = Gain_FiP16_FunctionEntry;
    static constexpr uint16_t id = 0x0011;
    static constexpr auto update = Gain_FiP16_Update;
    static constexpr auto init = Gain_FiP16_Init;
    static constexpr auto load = Gain_FiP16_Load;
    static constexpr auto save = Gain_FiP16_Save;
    static constexpr auto getAddress = Gain_FiP16_GetAddress;
    static constexpr std::array<uint8_t, 3> image = {0x01, 0xC0, 0x0D};
    static constexpr std::array<uint8_t, 3> otherImage = {0x01, 0x02, 0x03};
    static void setUp(Gain_FiP16& b, Signals& s) {
        b.in = &s.a;
        b.gain = static_cast<int16_t>(0xC001);
        b.gainShift = 13;
    }
    static std::vector<void*> elements(Gain_FiP16& b, Signals& s) { return {&s.a, &b.out}; }
};

template <>
struct Block<Constant_FiP16> {
    static constexpr const char* name = "Constant_FiP16";
    static constexpr const BlockFunctionEntry& row = Constant_FiP16_FunctionEntry;
    static constexpr uint16_t id = 0x0031;
    // This type uses the shared Common_Update. Its setUp wires no signal, so the input values that
    // the table-row test feeds cannot reach it.
    static constexpr auto update = Common_Update;
    static constexpr auto init = Constant_FiP16_Init;
    static constexpr auto load = Constant_FiP16_Load;
    static constexpr auto save = Constant_FiP16_Save;
    static constexpr auto getAddress = Constant_FiP16_GetAddress;
    static constexpr std::array<uint8_t, 2> image = {0x34, 0x92};
    static constexpr std::array<uint8_t, 2> otherImage = {0x01, 0x02};
    static void setUp(Constant_FiP16& b, Signals&) { b.value = static_cast<int16_t>(0x9234); }
    static std::vector<void*> elements(Constant_FiP16& b, Signals&) { return {&b.out}; }
};

template <>
struct Block<Constant_Bool> {
    static constexpr const char* name = "Constant_Bool";
    static constexpr const BlockFunctionEntry& row = Constant_Bool_FunctionEntry;
    static constexpr uint16_t id = 0x003F;
    static constexpr auto update = Common_Update;
    static constexpr auto init = Constant_Bool_Init;
    static constexpr auto load = Constant_Bool_Load;
    static constexpr auto save = Constant_Bool_Save;
    static constexpr auto getAddress = Constant_Bool_GetAddress;
    // A single byte; otherImage flips it to 0, so the second pass of the read-back test must see a
    // changed value.
    static constexpr std::array<uint8_t, 1> image = {0x01};
    static constexpr std::array<uint8_t, 1> otherImage = {0x00};
    static void setUp(Constant_Bool& b, Signals&) { b.value = 1; }
    static std::vector<void*> elements(Constant_Bool& b, Signals&) { return {&b.out}; }
};

// The three parameterless one-input types differ only in name, ID and operations.
#define PARAMETERLESS_BLOCK(Type, Id)                                                      \
    template <>                                                                            \
    struct Block<Type> {                                                                   \
        static constexpr const char* name = #Type;                                         \
        static constexpr const BlockFunctionEntry& row = Type##_FunctionEntry;             \
        static constexpr uint16_t id = Id;                                                 \
        static constexpr auto update = Type##_Update;                                      \
        static constexpr auto init = Type##_Init;                                          \
        static constexpr auto load = Common_Load;                                          \
        static constexpr auto save = Common_Save;                                          \
        static constexpr auto getAddress = Type##_GetAddress;                              \
        static constexpr std::array<uint8_t, 0> image = {};                                \
        static constexpr std::array<uint8_t, 0> otherImage = {};                           \
        static void setUp(Type& b, Signals& s) { b.in = &s.c; }                            \
        static std::vector<void*> elements(Type& b, Signals& s) { return {&s.c, &b.out}; } \
    };

// The macro pastes the type's name into the names of its operations, so each type listed here must
// provide Type_Update, Type_Init, Type_GetAddress and Type_FunctionEntry. Load and Save are the
// shared pair, held to an image of zero bytes: length 0 is reported and accepted.
PARAMETERLESS_BLOCK(LoopBreaker_FiP16, 0x01E1)
PARAMETERLESS_BLOCK(Negation_FiP16, 0x13B1)
PARAMETERLESS_BLOCK(TypeConv_FiP16_Bool, 0x00B8)
#undef PARAMETERLESS_BLOCK

using BlockTypes = ::testing::Types<SinGen_FiP16, Sin3Gen_FiP16, I_FiP16, AutoSwitch_FiP16,
                                    Gain_FiP16, Constant_FiP16, Constant_Bool, LoopBreaker_FiP16,
                                    Negation_FiP16, TypeConv_FiP16_Bool>;

// googletest calls GetName for each type in the list, so tests are reported as
// BlockContract/SinGen_FiP16 and so on instead of by a number; the index argument is not needed.
struct BlockTypeName {
    template <typename T>
    static std::string GetName(int) {
        return Block<T>::name;
    }
};

// Two objects of the type, zeroed as static storage is (padding included, so whole
// objects can be compared byte for byte), wired to the same signals.
template <typename T>
class BlockContract : public ::testing::Test {
  protected:
    using Ops = Block<T>;

    BlockContract() {
        // Zeroing must come before setUp, whose pointers and parameters it would otherwise erase.
        std::memset(&block, 0, sizeof block);
        std::memset(&twin, 0, sizeof twin);
        Ops::setUp(block, signals);
        Ops::setUp(twin, signals);
    }

    // The same call by either route, the function table row or the named function, so one test
    // body can hold both to the same expectation. save and getAddress below work alike.
    uint8_t load(bool viaRow, uint8_t* dest, uint16_t* length, uint16_t room) {
        return viaRow ? Ops::row.Load(&block, dest, length, room)
                      : Ops::load(&block, dest, length, room);
    }
    uint8_t save(bool viaRow, const uint8_t* src, uint16_t length) {
        return viaRow ? Ops::row.Save(&block, src, length) : Ops::save(&block, src, length);
    }
    void* getAddress(bool viaRow, uint16_t index) {
        return viaRow ? Ops::row.GetAddress(&block, index) : Ops::getAddress(&block, index);
    }
    // A byte comparison covers the fields without naming them, and the padding too. It works
    // across two objects because both are wired to the same signals, so their input pointers are
    // equal.
    bool sameBytes(const T& a, const T& b) { return std::memcmp(&a, &b, sizeof(T)) == 0; }

    Signals signals;
    T block;
    T twin;
};

TYPED_TEST_SUITE(BlockContract, BlockTypes, BlockTypeName);

// None of the ids listed above is 0, so a zeroed block whose Init has not run can be told apart.
TYPED_TEST(BlockContract, Init_WritesTheBlockFunctionIdThatReadsZeroBefore) {
    using B = Block<TypeParam>;
    // this-> is required: the fixture depends on the type parameter, so its members are not found
    // by plain name.
    EXPECT_EQ(this->block.ID, 0);
    B::init(&this->block);
    EXPECT_EQ(this->block.ID, B::id);
    EXPECT_EQ(B::row.ID, B::id);
}

TYPED_TEST(BlockContract, LoadWithRoomOfImageLength_WritesImageAndNothingBeyond) {
    using B = Block<TypeParam>;
    constexpr auto n = static_cast<uint16_t>(B::image.size());
    B::init(&this->block);
    for (bool viaRow : {false, true}) {
        // One byte more than the image, as a guard that must still be 0xA5 afterwards. With an
        // empty image the guard is all there is.
        std::array<uint8_t, n + 1> dest;
        dest.fill(0xA5);
        // A start value that no image length equals, so the later check proves that Load wrote the
        // length, 0 included.
        uint16_t length = 0xBEEF;
        ASSERT_EQ(this->load(viaRow, dest.data(), &length, n), 0) << "viaRow " << viaRow;
        EXPECT_EQ(length, n);
        EXPECT_TRUE(std::equal(B::image.begin(), B::image.end(), dest.begin()));
        EXPECT_EQ(dest[n], 0xA5);
    }
}

// Only types with a parameter image can be one byte short of room.
template <typename T>
class BlockWithImage : public BlockContract<T> {};

using BlockTypesWithImage = ::testing::Types<SinGen_FiP16, Sin3Gen_FiP16, I_FiP16, AutoSwitch_FiP16,
                                             Gain_FiP16, Constant_FiP16, Constant_Bool>;
// A separate suite because, with n of 0, n - 1 would turn into 65535 as a uint16_t and give ample
// room, not too little.
TYPED_TEST_SUITE(BlockWithImage, BlockTypesWithImage, BlockTypeName);

TYPED_TEST(BlockWithImage, LoadWithRoomOneShort_RefusesAndTouchesNothing) {
    using B = Block<TypeParam>;
    constexpr auto n = static_cast<uint16_t>(B::image.size());
    B::init(&this->block);
    for (bool viaRow : {false, true}) {
        std::array<uint8_t, n> dest;
        dest.fill(0xA5);
        // Preset to a recognisable value, as the bytes are, so a write before the size check would
        // be seen.
        uint16_t length = 0xBEEF;
        EXPECT_EQ(this->load(viaRow, dest.data(), &length, n - 1), 1);
        EXPECT_EQ(length, 0xBEEF);
        for (uint8_t byte : dest) {
            EXPECT_EQ(byte, 0xA5);
        }
    }
}

TYPED_TEST(BlockContract, SaveOfImageLength_StoresWhatLoadReadsBack) {
    using B = Block<TypeParam>;
    constexpr auto n = static_cast<uint16_t>(B::image.size());
    B::init(&this->block);
    for (bool viaRow : {false, true}) {
        // The direct pass stores image and the row pass otherImage, so for types with parameters
        // the second read-back has to differ from the first.
        const auto& src = viaRow ? B::otherImage : B::image;
        ASSERT_EQ(this->save(viaRow, src.data(), n), 0);
        std::array<uint8_t, n + 1> dest{};
        uint16_t length = 0;
        // Read back by the direct Load in both passes, so that the route taken by Save is the one
        // that varies.
        ASSERT_EQ(B::load(&this->block, dest.data(), &length, n), 0);
        EXPECT_EQ(length, n);
        EXPECT_TRUE(std::equal(src.begin(), src.end(), dest.begin())) << "viaRow " << viaRow;
    }
}

TYPED_TEST(BlockContract, SaveWithLengthOneOff_RefusesAndChangesNoField) {
    using B = Block<TypeParam>;
    constexpr auto n = static_cast<uint16_t>(B::image.size());
    B::init(&this->block);
    // One step first, so that the state compared is not just what Init left: for SinGen_FiP16 the
    // phase becomes 2620 * 6554 / 32768, about 524.
    B::update(&this->block);
    // A byte copy: a copy of the object would not have to preserve its padding.
    std::array<unsigned char, sizeof(TypeParam)> before;
    std::memcpy(before.data(), &this->block, sizeof(TypeParam));
    // Room for n + 1 bytes keeps the longer length given below within the array. 0x5A occurs in
    // none of the images, so a stored byte would show.
    std::array<uint8_t, n + 1> src;
    src.fill(0x5A);
    for (bool viaRow : {false, true}) {
        EXPECT_EQ(this->save(viaRow, src.data(), n + 1), 1);
        // One below an empty image wraps to 65535 in 16 bits: refused all the same.
        EXPECT_EQ(this->save(viaRow, src.data(), static_cast<uint16_t>(n - 1)), 1);
        EXPECT_EQ(std::memcmp(&this->block, before.data(), sizeof(TypeParam)), 0)
            << "viaRow " << viaRow;
    }
}

TYPED_TEST(BlockContract, GetAddress_NumbersInputSourcesThenOutputsFromOne) {
    using B = Block<TypeParam>;
    B::init(&this->block);
    const std::vector<void*> expected = B::elements(this->block, this->signals);
    // Elements are numbered from 1, so size() + 1 is the first index without one: 4 for
    // SinGen_FiP16, 6 for Sin3Gen_FiP16, 2 for the constants.
    const auto pastLast = static_cast<uint16_t>(expected.size() + 1);
    for (bool viaRow : {false, true}) {
        for (uint16_t k = 1; k < pastLast; ++k) {
            EXPECT_EQ(this->getAddress(viaRow, k), expected[k - 1]) << "index " << k;
        }
        // 0, the first index past the end and the largest 16-bit value must give null rather than
        // an address outside the list.
        EXPECT_EQ(this->getAddress(viaRow, 0), nullptr);
        EXPECT_EQ(this->getAddress(viaRow, pastLast), nullptr);
        EXPECT_EQ(this->getAddress(viaRow, 65535), nullptr);
    }
}

// Both objects take the same inputs, block through the row and twin directly, and are compared
// after Init and after each step, so a difference in internal state shows as soon as it arises.
TYPED_TEST(BlockContract, TableRowInitAndUpdate_MatchDirectCalls) {
    using B = Block<TypeParam>;
    B::row.Init(&this->block);
    B::init(&this->twin);
    EXPECT_TRUE(this->sameBytes(this->block, this->twin));
    // Both 16-bit extremes, zero and both signs. State carries from one value to the next, because
    // Init is not run again.
    const FiP16 inputs[] = {-32768, 0, 32767, -1, 16384};
    for (FiP16 x : inputs) {
        this->signals.a = x;
        this->signals.b = static_cast<FiP16>(x / 3);
        // -x is computed as int, so -32768 becomes 32768 and halves to 16384, which fits FiP16
        // again; the line above turns it into -10922.
        this->signals.c = static_cast<FiP16>(-x / 2);
        this->signals.flag = static_cast<Bool>(x != 0);
        B::row.Update(&this->block);
        B::update(&this->twin);
        EXPECT_TRUE(this->sameBytes(this->block, this->twin)) << "input " << x;
    }
}

}  // namespace
