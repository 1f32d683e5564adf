/*
 * Sends services 7, 8 and 9 to the link as framed requests and compares the reply data byte for
 * byte. Service 7 reads a block's image by address, 8 stores one, and 9 reads raw memory. A reply
 * begins with the service number and a status byte, and bytes that were read follow only on
 * success. The fixture restarts the link before each test, and the helpers build requests from
 * real addresses of test objects, so the same code can also aim at misaligned or unreadable
 * places.
 */
#include "BlockServices.h"

#include <gtest/gtest.h>

#include <cstring>

#include "LinkHarness.h"
#include "Services.h"
#include "TableStruct.h"
#include "TestModel.h"

namespace {

using link_test::blocks;
using link_test::Bytes;
using link_test::request;
using link_test::ScopeArray;

class BlockServices : public ::testing::Test {
  protected:
    void SetUp() override { link_test::startLink(); }
};

// Puts the address in request order, lowest byte first: 0x11223344 becomes 44 33 22 11. The cast
// keeps 32 bits, so on a 64-bit host a test object must lie in the low 4 GiB for its address to
// survive.
Bytes addressOf(const void* p) {
    const auto a = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
    return {static_cast<uint8_t>(a), static_cast<uint8_t>(a >> 8), static_cast<uint8_t>(a >> 16),
            static_cast<uint8_t>(a >> 24)};
}

// Takes computed addresses, including invalid ones; the pointer is only split into bytes here,
// never dereferenced.
Bytes addressOf(uintptr_t a) {
    return addressOf(reinterpret_cast<const void*>(a));
}

Bytes cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Builds the 8 data bytes of service 9: the service number, four address bytes, n low byte first,
// and w. n counts bytes, not units, so n = 4 with w = 2 asks for two halfwords.
Bytes readRequest(uintptr_t start, uint16_t n, uint8_t w) {
    return cat(cat({9}, addressOf(start)),
               {static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8), w});
}

uintptr_t at(const void* p) {
    return reinterpret_cast<uintptr_t>(p);
}

TEST_F(BlockServices, GetBlockData_ReturnsTheImageByAddress) {
    // -2 is 0xFFFE, so the image is FE FF followed by the shift 09; the 0x00 before it is the
    // status.
    blocks.gain.gain = -2;
    blocks.gain.gainShift = 9;
    EXPECT_EQ(request(cat({7}, addressOf(&blocks.gain))), (Bytes{7, 0x00, 0xFE, 0xFF, 0x09}));
}

// Memory that starts with a known block function ID but is not one of the model's
// block objects is not handed to a block's Load or Save: they would read its
// "pointers" and write its "parameters" wherever the host pointed.
TEST_F(BlockServices, BlockData_KnownIdOutsideTheModel_IsRefused) {
    struct alignas(8) Lookalike {
        uint16_t words[16];
    };
    // Static because a stack address is refused for its own sake (see
    // BadBlockAddresses_AreRefused), which would hide the check meant here. It is cleared below
    // since it outlives the test.
    static Lookalike lookalike;
    lookalike = Lookalike{};
    lookalike.words[0] = Gain_FiP16_ID;
    lookalike.words[1] = Gain_FiP16_ID;
    for (uintptr_t fake : {at(&lookalike.words[0]), at(&lookalike.words[1])}) {
        EXPECT_EQ(request(cat({7}, addressOf(fake))), (Bytes{7, SvInvalidRequest})) << fake;
        EXPECT_EQ(request(cat(cat({8}, addressOf(fake)), {0x00, 0x40, 0x01})),
                  (Bytes{8, SvInvalidRequest}))
            << fake;
    }
    EXPECT_EQ(lookalike.words[2], 0);
    EXPECT_EQ(request(cat({7}, addressOf(&link_test::romGain))), (Bytes{7, SvInvalidRequest}));
}

TEST_F(BlockServices, GetBlockData_ScopeGivesItsStatusImage) {
    const Bytes reply = request(cat({7}, addressOf(&link_test::quarnScope)));
    // 31 bytes are the service number, the status and the 29-byte scope image.
    ASSERT_EQ(reply.size(), 31u);
    EXPECT_EQ(reply[1], SvOk);
    EXPECT_EQ(reply.back(), 0x83);
}

TEST_F(BlockServices, PutBlockData_StoresTheImageByAddress) {
    EXPECT_EQ(request(cat(cat({8}, addressOf(&blocks.gain)), {0x00, 0x40, 0x01})),
              (Bytes{8, 0x00}));
    EXPECT_EQ(blocks.gain.gain, 0x4000);
    EXPECT_EQ(blocks.gain.gainShift, 1);
    // The negation block accepts an image of no bytes, so an address with nothing after it is a
    // complete request here.
    EXPECT_EQ(request(cat({8}, addressOf(&blocks.negation))), (Bytes{8, 0x00}));
}

TEST_F(BlockServices, BlockData_RefusalsByTheBlock) {
    // A preset that differs from the 0x4000 being sent, so a partial store from the two-byte
    // image, one byte short, would show.
    blocks.gain.gain = 0x0101;
    EXPECT_EQ(request(cat(cat({8}, addressOf(&blocks.gain)), {0x00, 0x40})),
              (Bytes{8, SvInvalidRequest}));
    EXPECT_EQ(blocks.gain.gain, 0x0101);
    EXPECT_EQ(request(cat({8}, addressOf(&link_test::foreign))), (Bytes{8, SvBlockNotFound}));
    EXPECT_EQ(request(cat({7}, addressOf(&link_test::foreign))), (Bytes{7, SvBlockNotFound}));
    EXPECT_EQ(request(cat({7}, addressOf(&blocks.neverInitialised))), (Bytes{7, SvBlockNotFound}));
    // Even the gain block, served in the other tests, is not found without a function table. Later
    // tests depend on startLink to put the pointer back.
    TableStruct->functionTable = nullptr;
    EXPECT_EQ(request(cat({7}, addressOf(&blocks.gain))), (Bytes{7, SvBlockNotFound}));
}

TEST_F(BlockServices, BlockData_LoadRefusedForLackOfRoom) {
    link_test::startLink(6);  // room 4 for the 29-byte scope image
    EXPECT_EQ(request(cat({7}, addressOf(&link_test::quarnScope))), (Bytes{7, SvInvalidRequest}));
}

// A request shorter than its layout would otherwise take the missing bytes from the
// previous request still in the buffer; service 8 would hand Save a length that
// wrapped below zero.
TEST_F(BlockServices, ShortRequests_AreRefusedNotServedFromStaleBytes) {
    const Bytes gain = addressOf(&blocks.gain);
    ASSERT_EQ(request(cat({7}, gain)).size(), 5u);
    EXPECT_EQ(request({7, gain[0], gain[1], gain[2]}), (Bytes{7, SvInvalidRequest}));
    blocks.gain.gain = 0x0101;
    ASSERT_EQ(request(cat(cat({8}, gain), {0x01, 0x01, 0x00})), (Bytes{8, 0x00}));
    EXPECT_EQ(request({8, gain[0], gain[1], gain[2]}), (Bytes{8, SvInvalidRequest}));
    EXPECT_EQ(request({8}), (Bytes{8, SvInvalidRequest}));
    // The four-byte reply ends before data[7], so this request's width of 2 is still there when
    // the next one arrives without a width byte.
    ASSERT_EQ(request(readRequest(at(&blocks.gain), 2, 2)).size(), 4u);
    EXPECT_EQ(request({9, gain[0], gain[1], gain[2], gain[3], 0x02, 0x00}),
              (Bytes{9, SvInvalidRequest}));
}

// Addresses the build cannot read, or that are misaligned for the access, would
// fault the chip; they are answered instead.
TEST_F(BlockServices, BadBlockAddresses_AreRefused) {
    const uintptr_t gain = at(&blocks.gain);
    int onTheStack = 0;
    // Null, an address near the top of the 32-bit space, two odd addresses inside a real block,
    // and a stack variable. The service 8 payload has the three bytes a gain image needs, so its
    // length cannot cause the refusal.
    for (uintptr_t bad :
         {uintptr_t{0}, uintptr_t{0xFFFFFFF8u}, gain + 1, gain + 3, at(&onTheStack)}) {
        EXPECT_EQ(request(cat({7}, addressOf(bad))), (Bytes{7, SvInvalidRequest})) << bad;
        EXPECT_EQ(request(cat(cat({8}, addressOf(bad)), {1, 2, 3})), (Bytes{8, SvInvalidRequest}))
            << bad;
    }
}

TEST_F(BlockServices, PutBlockData_ReadOnlyObject_IsRefused) {
    // PutBlockData_StoresTheImageByAddress has the same payload accepted for blocks.gain, so the
    // target object alone draws the refusal.
    EXPECT_EQ(request(cat(cat({8}, addressOf(&link_test::romGain)), {0x00, 0x40, 0x01})),
              (Bytes{8, SvInvalidRequest}));
    EXPECT_EQ(link_test::romGain.gain, 0x0100);
}

// Two halfwords holding 258 and 772, and words around them.
struct alignas(8) MemoryImage {
    // The members lie at offsets 0, 4 and 8 without padding, so a read of 8 bytes from word runs
    // on into bytes.
    uint16_t halfwords[2];
    uint32_t word;
    uint8_t bytes[8];
};
MemoryImage image;

TEST_F(BlockServices, GetRAMBlock_ReadsInUnitsOfTheWidth) {
    image = MemoryImage{{258, 772}, 0x11223344, {1, 2, 3, 4, 5, 6, 7, 8}};
    // 258 is 0x0102 and 772 is 0x0304, so they arrive as 02 01 and 04 03.
    EXPECT_EQ(request(readRequest(at(&image.halfwords), 4, 2)),
              (Bytes{9, 0x00, 0x02, 0x01, 0x04, 0x03}));
    EXPECT_EQ(request(readRequest(at(&image.word), 4, 4)),
              (Bytes{9, 0x00, 0x44, 0x33, 0x22, 0x11}));
    EXPECT_EQ(request(readRequest(at(&image.bytes), 8, 8)),
              (Bytes{9, 0x00, 1, 2, 3, 4, 5, 6, 7, 8}));
    // 8-byte units need only word alignment.
    EXPECT_EQ(request(readRequest(at(&image.word), 8, 8)),
              (Bytes{9, 0x00, 0x44, 0x33, 0x22, 0x11, 1, 2, 3, 4}));
    EXPECT_EQ(request(readRequest(at(&image.bytes) + 1, 3, 1)), (Bytes{9, 0x00, 2, 3, 4}));
}

TEST_F(BlockServices, GetRAMBlock_SizeAndWidthLimits) {
    const uintptr_t start = at(ScopeArray);
    // 253 bytes plus the service number and status fill the 255-byte buffer exactly; one more is
    // refused.
    const Bytes full = request(readRequest(start, 253, 1));
    ASSERT_EQ(full.size(), 255u);
    EXPECT_EQ(full[1], SvOk);
    EXPECT_EQ(request(readRequest(start, 254, 1)), (Bytes{9, SvBufferTooSmall}));
    EXPECT_EQ(request(readRequest(start, 0, 4)), (Bytes{9, 0x00}));
    EXPECT_EQ(request(readRequest(start, 4, 3)), (Bytes{9, SvInvalidRequest}));
    // Both the size and the width are bad here, and the reply names the size: the room check wins
    // over the width check.
    EXPECT_EQ(request(readRequest(start, 300, 3)), (Bytes{9, SvBufferTooSmall}));
    EXPECT_EQ(request(readRequest(start, 4, 0)), (Bytes{9, SvInvalidRequest}));
}

TEST_F(BlockServices, GetRAMBlock_BadRanges_AreRefused) {
    const uintptr_t word = at(&image.word);
    int onTheStack = 0;
    // The first three starts are aligned for their width, so the address itself is refused. The
    // last three are readable but misaligned; word + 2 fails even for 8-byte units, which need
    // word alignment.
    struct Case {
        uintptr_t start;
        uint16_t n;
        uint8_t w;
    } cases[] = {
        {0, 4, 1},        {0xFFFFFFF0u, 4, 4}, {at(&onTheStack), sizeof(onTheStack), 1},
        {word + 2, 4, 4}, {word + 1, 2, 2},    {word + 2, 8, 8},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(request(readRequest(c.start, c.n, c.w)), (Bytes{9, SvInvalidRequest}))
            << c.start << " " << c.n << " " << int{c.w};
    }
}

TEST_F(BlockServices, GetRAMBlock_PartialLastUnit_ExactlyNBytes) {
    image = MemoryImage{{0, 0}, 0, {1, 2, 3, 4, 5, 6, 7, 8}};
    // The request occupies data[0..7]; data[8] and data[9] hold stale bytes.
    link_test::bufferTolk[8] = 0xEE;
    link_test::bufferTolk[9] = 0xEE;
    // Five bytes in 4-byte units end one byte into the second unit. The reply fills data[0..6];
    // copying that whole unit would run on through data[9], over the width byte and both markers.
    EXPECT_EQ(request(readRequest(at(&image.bytes), 5, 4)), (Bytes{9, 0x00, 1, 2, 3, 4, 5}));
    EXPECT_EQ(link_test::bufferTolk[7], 4);  // the width byte, not the sixth memory byte
    EXPECT_EQ(link_test::bufferTolk[8], 0xEE);
    EXPECT_EQ(link_test::bufferTolk[9], 0xEE);
    EXPECT_EQ(request(readRequest(at(&image.bytes), 7, 8)), (Bytes{9, 0x00, 1, 2, 3, 4, 5, 6, 7}));
    // Seven bytes make a reply of nine, which now rightly covers data[8], so only data[9] can
    // still show an overrun.
    EXPECT_EQ(link_test::bufferTolk[9], 0xEE);
}

}  // namespace
