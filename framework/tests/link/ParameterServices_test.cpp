/*
 * Sends requests for services 17 to 21 over the link and compares whole replies: the service ID, a
 * status byte and, after a successful load, the data. id() and cat() build the request, and the
 * services find their objects through the tables in TableStruct. Tests write straight to blocks,
 * ports and mask or null a table pointer and leave it so, which is why the startLink() call in
 * SetUp() has to make the model whole again. The SaveHooks fixture adds a hook table and reads
 * what the hook saw from the global hookCall.
 */
#include <gtest/gtest.h>

#include "LinkHarness.h"
#include "Services.h"
#include "TableStruct.h"
#include "TestModel.h"

namespace {

using link_test::blocks;
using link_test::Bytes;
using link_test::request;
using link_test::ScopeArray;

class ParameterServices : public ::testing::Test {
  protected:
    void SetUp() override { link_test::startLink(); }
};

// Splits the ID low byte first, the order the requests use: 0x0999 becomes 0x99, 0x09.
Bytes id(uint16_t value) {
    return {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)};
}

// Takes its first argument by value, so calls can be nested without changing the caller's bytes:
// cat(cat({18}, id(1)), {1, 2, 3}) gives 18, 1, 0, 1, 2, 3.
Bytes cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST_F(ParameterServices, LoadParameter_ReturnsTheBlocksImage) {
    // The two bytes differ so that a swapped order would show. The image is three bytes long: gain
    // low byte, gain high byte, shift.
    blocks.gain.gain = 0x1234;
    blocks.gain.gainShift = 5;
    EXPECT_EQ(request(cat({17}, id(link_test::kGainParam))), (Bytes{17, 0x00, 0x34, 0x12, 0x05}));
}

TEST_F(ParameterServices, LoadParameter_Refusals) {
    const BlockFunctionEntry* functions = TableStruct->functionTable;
    // The first two requests are one byte too short and one too long. 0x0999 and 0 match no
    // parameter row, 0 being the ID of the end row. The last two do have a row, but the object
    // behind it starts with an ID (0 and 0x7777) that leads to no block function.
    struct Case {
        Bytes request;
        uint8_t status;
    } cases[] = {
        {{17, 0x01}, SvInvalidRequest},
        {{17, 0x01, 0x00, 0x00}, SvInvalidRequest},
        {cat({17}, id(0x0999)), SvIdNotFound},
        {cat({17}, id(0)), SvIdNotFound},
        {cat({17}, id(link_test::kNeverInitialisedParam)), SvBlockNotFound},
        {cat({17}, id(link_test::kForeignParam)), SvBlockNotFound},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(request(c.request), (Bytes{17, c.status}));
    }
    TableStruct->functionTable = nullptr;
    EXPECT_EQ(request(cat({17}, id(link_test::kGainParam))), (Bytes{17, SvNoFunctionTable}));
    // Put back before the parameter table is taken away, so that the next refusal has one possible
    // cause.
    TableStruct->functionTable = functions;
    TableStruct->parameterTable = nullptr;
    EXPECT_EQ(request(cat({17}, id(link_test::kGainParam))), (Bytes{17, SvNoParameterTable}));
}

// The 3-byte request fits the 4-byte buffer, so it is the load itself that is refused, and the
// reply must be ID and status with no image byte behind them.
TEST_F(ParameterServices, LoadParameter_RefusedLoadLeavesNoPartialOutput) {
    link_test::startLink(4);  // room 2 for a 3-byte image
    EXPECT_EQ(request(cat({17}, id(link_test::kGainParam))), (Bytes{17, SvInvalidRequest}));
}

TEST_F(ParameterServices, LoadParameter_ScopeGivesItsStatusImage) {
    const Bytes reply = request(cat({17}, id(link_test::kScopeParam)));
    // Two reply bytes and a 29-byte image.
    ASSERT_EQ(reply.size(), 31u);
    EXPECT_EQ(reply[1], SvOk);
    EXPECT_EQ(reply.back(), 0x83);
    // The buffer address in the image is real: the memory service reads it back.
    const Bytes address(reply.begin() + 10, reply.begin() + 14);
    // Written after the image was fetched, so these values can only come from a fresh read of the
    // buffer.
    ScopeArray[0] = 0xA1;
    ScopeArray[1] = 0xB2;
    // The request holds the four address bytes as the image gave them, then the length 2, low byte
    // first, then one more byte.
    EXPECT_EQ(request(cat(cat({9}, address), {0x02, 0x00, 0x01})), (Bytes{9, 0x00, 0xA1, 0xB2}));
}

TEST_F(ParameterServices, SaveParameter_StoresTheImage) {
    EXPECT_EQ(request(cat(cat({18}, id(link_test::kGainParam)), {0x78, 0x56, 0x03})),
              (Bytes{18, 0x00}));
    EXPECT_EQ(blocks.gain.gain, 0x5678);
    EXPECT_EQ(blocks.gain.gainShift, 3);
}

// A request that ends after the ID still reaches the block's Save with length 0. The block without
// parameters accepts that, while the gain block needs its three bytes and refuses.
TEST_F(ParameterServices, SaveParameter_EmptyImageGoesToSave) {
    EXPECT_EQ(request(cat({18}, id(link_test::kNegationParam))), (Bytes{18, 0x00}));
    EXPECT_EQ(request(cat({18}, id(link_test::kGainParam))), (Bytes{18, SvInvalidRequest}));
}

TEST_F(ParameterServices, SaveParameter_Refusals) {
    // A marker value. The short image below carries 0x5678, so a save that wrote before checking
    // the length would change it.
    blocks.gain.gain = 0x0101;
    struct Case {
        Bytes request;
        uint8_t status;
    } cases[] = {
        {{18, 0x01}, SvInvalidRequest},
        {cat(cat({18}, id(link_test::kGainParam)), {0x78, 0x56}), SvInvalidRequest},
        {cat(cat({18}, id(0x0999)), {1, 2, 3}), SvIdNotFound},
        {cat(cat({18}, id(link_test::kNeverInitialisedParam)), {1, 2, 3}), SvBlockNotFound},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(request(c.request), (Bytes{18, c.status}));
    }
    EXPECT_EQ(blocks.gain.gain, 0x0101);
    TableStruct->parameterTable = nullptr;
    EXPECT_EQ(request(cat(cat({18}, id(1)), {1, 2, 3})), (Bytes{18, SvNoParameterTable}));
}

// Save hooks take a parameter's save over.
struct HookCall {
    void* block = nullptr;
    Bytes image;
    uint8_t result = 0;
    int calls = 0;
} hookCall;

// Copies the image instead of keeping src, so that the test can compare it after the request is
// over. Returning 0 accepts the save.
uint8_t recordingHook(void* block, const uint8_t* src, uint16_t length) {
    hookCall.block = block;
    hookCall.image.assign(src, src + length);
    ++hookCall.calls;
    return hookCall.result;
}

// Gives hooks to one parameter with a working block and one without; other IDs have no hook row.
// The row with ID 0 ends the table.
const SaveHookEntry saveHooks[] = {
    {link_test::kGainParam, recordingHook},
    {link_test::kNeverInitialisedParam, recordingHook},
    {0, nullptr},
};

class SaveHooks : public ParameterServices {
  protected:
    void SetUp() override {
        // The base set-up comes first because the model's initialisation leaves the hook table
        // null. hookCall is global, so it must be cleared here or calls from an earlier test would
        // be counted.
        ParameterServices::SetUp();
        hookCall = HookCall{};
        TableStruct->saveHookTable = saveHooks;
    }
};

TEST_F(SaveHooks, AcceptingHook_RepliesOkInsteadOfStayingSilent) {
    blocks.gain.gain = 0x0101;
    // Two bytes are one too few for the gain block's own Save, so the OK status shows that the
    // hook alone decides.
    EXPECT_EQ(request(cat(cat({18}, id(link_test::kGainParam)), {0xAA, 0xBB})), (Bytes{18, 0x00}));
    EXPECT_EQ(hookCall.calls, 1);
    EXPECT_EQ(hookCall.block, &blocks.gain);
    EXPECT_EQ(hookCall.image, (Bytes{0xAA, 0xBB}));
    EXPECT_EQ(blocks.gain.gain, 0x0101);  // the block's own Save never ran
    // Back in the hunt state because a reply was sent; a handler that sends none leaves the
    // receiver at RxChecksum.
    EXPECT_EQ(link_test::protocol.rxState, RxHunt);
}

TEST_F(SaveHooks, RefusingHook_SaveHookFailed) {
    hookCall.result = 1;
    EXPECT_EQ(request(cat(cat({18}, id(link_test::kGainParam)), {1, 2, 3})),
              (Bytes{18, SvSaveHookFailed}));
}

// The hook receives the object from the parameter row, and no block function is needed, so an ID
// that otherwise draws SvBlockNotFound succeeds. The constant has no hook and goes to its block,
// and an ID in neither table is still refused; the call count stays at 1 for both.
TEST_F(SaveHooks, HookRunsEvenWithoutABlockRow_OtherIdsUseTheBlock) {
    EXPECT_EQ(request(cat(cat({18}, id(link_test::kNeverInitialisedParam)), {9})),
              (Bytes{18, 0x00}));
    EXPECT_EQ(hookCall.block, &blocks.neverInitialised);
    EXPECT_EQ(request(cat(cat({18}, id(link_test::kConstantParam)), {0x34, 0x12})),
              (Bytes{18, 0x00}));
    EXPECT_EQ(blocks.constant.value, 0x1234);
    EXPECT_EQ(hookCall.calls, 1);
    EXPECT_EQ(request(cat(cat({18}, id(0x0999)), {9})), (Bytes{18, SvIdNotFound}));
    EXPECT_EQ(hookCall.calls, 1);
}

TEST_F(ParameterServices, LoadIoBlockData_ValuesOfEveryWidth) {
    link_test::ports.button = 1;
    link_test::ports.temperature = -2;
    link_test::ports.word = 0x11223344;
    link_test::ports.doubleWord = 0x8877665544332211ull;
    blocks.flag.out = 1;
    blocks.gain.out = 0x0A0B;
    // Selector 0 reads an inport; 1, 2 and 0xFF read an outport. Values go out low byte first, so
    // -2 (0xFFFE) becomes FE FF. The word inport's size field is 0x0104, yet four bytes must come
    // back: its high byte does not count towards the width.
    struct Case {
        uint16_t id;
        uint8_t selector;
        Bytes value;
    } cases[] = {
        {link_test::kButtonInport, 0, {0x01}},
        {link_test::kTemperatureInport, 0, {0xFE, 0xFF}},
        {link_test::kWordInport, 0, {0x44, 0x33, 0x22, 0x11}},
        {link_test::kDoubleWordInport, 0, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}},
        {link_test::kFlagOutport, 1, {0x01}},
        {link_test::kGainOutport, 1, {0x0B, 0x0A}},
        {link_test::kGainOutport, 2, {0x0B, 0x0A}},
        {link_test::kGainOutport, 0xFF, {0x0B, 0x0A}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(request(cat(cat({19}, id(c.id)), {c.selector})), cat({19, 0x00}, c.value))
            << c.id << " selector " << int{c.selector};
    }
}

TEST_F(ParameterServices, LoadIoBlockData_Refusals) {
    // The selector is missing here, and the next request has one byte too many.
    EXPECT_EQ(request(cat({19}, id(link_test::kButtonInport))), (Bytes{19, SvInvalidRequest}));
    EXPECT_EQ(request(cat(cat({19}, id(link_test::kButtonInport)), {0, 0})),
              (Bytes{19, SvInvalidRequest}));
    EXPECT_EQ(request(cat(cat({19}, id(link_test::kOddInport)), {0})),
              (Bytes{19, SvUnsupportedSize}));
    // Inport IDs are not outport IDs and the other way round.
    EXPECT_EQ(request(cat(cat({19}, id(link_test::kButtonInport)), {1})),
              (Bytes{19, SvIdNotFound}));
    EXPECT_EQ(request(cat(cat({19}, id(link_test::kGainOutport)), {0})), (Bytes{19, SvIdNotFound}));
    EXPECT_EQ(request(cat(cat({19}, id(0)), {0})), (Bytes{19, SvIdNotFound}));
    TableStruct->inportTable = nullptr;
    EXPECT_EQ(request(cat(cat({19}, id(link_test::kButtonInport)), {0})),
              (Bytes{19, SvNoInportTable}));
    TableStruct->outportTable = nullptr;
    EXPECT_EQ(request(cat(cat({19}, id(link_test::kGainOutport)), {3})),
              (Bytes{19, SvNoOutportTable}));
}

TEST_F(ParameterServices, LoadIoBlockData_ValueLargerThanBuffer_RepliesBufferTooSmall) {
    // Status and ID take two bytes, so an 8-byte value would need 10 of the 8 available, while a
    // 4-byte value fits with 6.
    link_test::startLink(8);
    EXPECT_EQ(request(cat(cat({19}, id(link_test::kDoubleWordInport)), {0})),
              (Bytes{19, SvBufferTooSmall}));
    EXPECT_EQ(request(cat(cat({19}, id(link_test::kWordInport)), {0})).size(), 6u);
}

TEST_F(ParameterServices, MaskParameter_SaveThenLoad) {
    EXPECT_EQ(request(cat(cat({20}, id(link_test::kMaskParam)), {0x34, 0x12})), (Bytes{20, 0x00}));
    EXPECT_EQ(link_test::mask.value, 0x1234);
    EXPECT_EQ(link_test::mask.copy, 0x1234);  // Save got saveTarget and maskData
    EXPECT_EQ(request(cat({21}, id(link_test::kMaskParam))), (Bytes{21, 0x00, 0x34, 0x12}));
}

TEST_F(ParameterServices, MaskParameter_Refusals) {
    // The service checks the ID bytes itself but leaves the image length to the row's save
    // function, so a one-byte image draws SvMaskSaveFailed and not SvInvalidRequest. A load takes
    // no data, so its extra byte is an invalid request.
    struct Case {
        Bytes request;
        uint8_t status;
    } cases[] = {
        {{20, 0x07}, SvInvalidRequest},
        {{21, 0x07}, SvInvalidRequest},
        {cat(cat({21}, id(link_test::kMaskParam)), {0}), SvInvalidRequest},
        {cat(cat({20}, id(link_test::kMaskParam)), {0x34}), SvMaskSaveFailed},
        {cat(cat({20}, id(link_test::kRefusingMaskParam)), {1, 2}), SvMaskSaveFailed},
        {cat({21}, id(link_test::kRefusingMaskParam)), SvMaskLoadFailed},
        {cat(cat({20}, id(0x0999)), {1, 2}), SvIdNotFound},
        {cat({21}, id(0)), SvIdNotFound},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(request(c.request), (Bytes{c.request[0], c.status}));
    }
    TableStruct->maskTable = nullptr;
    EXPECT_EQ(request(cat({21}, id(link_test::kMaskParam))), (Bytes{21, SvNoMaskTable}));
    EXPECT_EQ(request(cat(cat({20}, id(link_test::kMaskParam)), {1, 2})),
              (Bytes{20, SvNoMaskTable}));
}

// ID 0 equals the end row's ID and must still count as not found, since a match would lead to that
// row's null function pointers.
TEST_F(ParameterServices, MaskParameter_LoneEndRowTable_EveryIdNotFound) {
    static const MaskParamEntry endOnly[] = {{0, nullptr, nullptr, nullptr, nullptr}};
    TableStruct->maskTable = endOnly;
    for (uint16_t m : {uint16_t{0}, uint16_t{1}, link_test::kMaskParam, uint16_t{0xFFFF}}) {
        EXPECT_EQ(request(cat({21}, id(m))), (Bytes{21, SvIdNotFound}));
        EXPECT_EQ(request(cat(cat({20}, id(m)), {1, 2})), (Bytes{20, SvIdNotFound}));
    }
}

}  // namespace
