/*
 * Checks the service table, the error reply and the services for device information, target state
 * and model identifier, along with the date string the device information draws on. Most tests go
 * through the running link with request(), so a reply shows handler and transport together; others
 * look at the protocol or table record directly. State set by one request stays for the next
 * within a test, so the order of requests matters there, and SetUp() restarts the link between
 * tests.
 */
#include "Services.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>

#include "LinkHarness.h"
#include "TableStruct.h"
#include "TestModel.h"
#include "VersionInfo.h"

namespace {

using link_test::Bytes;
using link_test::protocol;
using link_test::request;

class ServicesTest : public ::testing::Test {
  protected:
    void SetUp() override { link_test::startLink(); }
};

TEST_F(ServicesTest, TableAlone_AnswersEveryIdNotAvailable) {
    // Run after start-up, this replaces the handlers installed there, so even services that
    // normally work must answer SvNotAvailable.
    initServiceTable(&protocol);
    EXPECT_EQ(protocol.services, serviceTable);
    for (uint8_t id = 0; id < kServiceCount; ++id) {
        EXPECT_EQ(request({id}), (Bytes{id, SvNotAvailable})) << int{id};
    }
}

TEST_F(ServicesTest, AfterStartUp_EmptySlotsAnswerNotAvailable) {
    for (uint8_t id : {4, 5, 6, 10, 11, 12, 13, 14, 15, 16, 22, 23, 24, 25, 26}) {
        EXPECT_EQ(request({id, 0x99}), (Bytes{id, SvNotAvailable})) << int{id};
    }
}

TEST_F(ServicesTest, SendError_RepeatsServiceIdWithTheCode) {
    // Three bytes go in to show that the first is kept, the second overwritten and the third cut
    // off by the new length of 2. sendError() only prepares the reply: the transmitter is armed at
    // TxStart and later communicate() calls send the bytes.
    protocol.data[0] = 0x11;
    protocol.data[1] = 0x22;
    protocol.data[2] = 0x33;
    protocol.dataLength = 3;
    sendError(&protocol, SvInvalidRequest);
    EXPECT_EQ(protocol.dataLength, 2);
    EXPECT_EQ(protocol.data[0], 0x11);
    EXPECT_EQ(protocol.data[1], SvInvalidRequest);
    EXPECT_EQ(protocol.txActive, 1);
    EXPECT_EQ(protocol.txState, TxStart);
}

TEST_F(ServicesTest, TargetState_ReadSetAndRefuseAboveFive) {
    EXPECT_EQ(request({0x01}), (Bytes{0x01, 0x00, 0x01}));
    EXPECT_EQ(request({0x02, 0x05}), (Bytes{0x02, 0x00}));
    EXPECT_EQ(request({0x01}), (Bytes{0x01, 0x00, 0x05}));
    // 6 is the first value above the accepted range and 0xFF the last. The state must stay at 5,
    // the value accepted before.
    for (uint8_t refused : {6, 0xFF}) {
        EXPECT_EQ(request({0x02, refused}), (Bytes{0x02, SvInvalidState}));
        EXPECT_EQ(TableStruct->targetState, 5);
    }
    EXPECT_EQ(request({0x02, 0x00}), (Bytes{0x02, 0x00}));
    EXPECT_EQ(request({0x01, 0x77, 0x88}), (Bytes{0x01, 0x00, 0x00}));  // extra bytes ignored
}

// Each service's request cut one byte short of its layout, sent after a reply that
// left valid-looking bytes in the buffer: refused, and nothing changes.
TEST_F(ServicesTest, RequestShorterThanItsService_IsRefusedAndChangesNothing) {
    EXPECT_EQ(request({0x02, 0x03}), (Bytes{0x02, 0x00}));  // leaves data[1] = 0
    // With the old 0 still in data[1], a handler that ignored the length would read the request
    // {0x02} as "set state 0". The state staying at 3 shows that this does not happen.
    for (const Bytes& cut :
         {Bytes{0x02}, Bytes{0x07, 1, 2, 3}, Bytes{0x08, 1, 2, 3}, Bytes{0x09, 1, 2, 3, 4, 5, 6},
          Bytes{0x11, 1}, Bytes{0x12, 1}, Bytes{0x13, 1, 0}, Bytes{0x14, 1}, Bytes{0x15, 1}}) {
        EXPECT_EQ(request(cut), (Bytes{cut[0], SvInvalidRequest})) << int{cut[0]};
        EXPECT_EQ(TableStruct->targetState, 3) << int{cut[0]};
    }
    EXPECT_EQ(request({0x01}), (Bytes{0x01, 0x00, 0x03}));
}

TEST_F(ServicesTest, ModelIdentifier_LeastSignificantByteFirst) {
    // 0x5A3C0F01 goes out as 01 0F 3C 5A.
    EXPECT_EQ(request({0x03}), (Bytes{0x03, 0x00, 0x01, 0x0F, 0x3C, 0x5A}));
    EXPECT_EQ(request({0x03, 0x44}), (Bytes{0x03, 0x00, 0x01, 0x0F, 0x3C, 0x5A}));
}

// Accepts a 13-character stamp: a three-letter month, a day whose first place may be a space, then
// nine digits for the rest of the day, the year, hour and minute. The size is tested first so that
// the indexing stays in range, and the casts are needed because the character functions do not
// take negative values.
bool isStamp(const std::string& s) {
    if (s.size() != 13 || !std::isupper(static_cast<unsigned char>(s[0])) ||
        !std::islower(static_cast<unsigned char>(s[1])) ||
        !std::islower(static_cast<unsigned char>(s[2])) ||
        !(s[3] == ' ' || std::isdigit(static_cast<unsigned char>(s[3])))) {
        return false;
    }
    for (size_t i = 4; i < 13; ++i) {
        if (!std::isdigit(static_cast<unsigned char>(s[i]))) {
            return false;
        }
    }
    return true;
}

TEST_F(ServicesTest, DeviceInfo_LayoutAndValuesAtRequestTime) {
    // Changed after start-up, so the reply must be put together from the record at request time.
    TableStruct->targetState = 3;
    TableStruct->statusWord = 0xBEEF;
    TableStruct->statusValue = 0x01020304;
    const Bytes reply = request({0x00, 0x42});
    ASSERT_EQ(reply.size(), 47u);
    EXPECT_EQ(Bytes(reply.begin(), reply.begin() + 10),
              (Bytes{0x00, 0x00, 0x06, 0x00, 0x01, 0x00, 0xFF, 0x00, 0x51, 0x03}));
    EXPECT_TRUE(isStamp(std::string(reply.begin() + 10, reply.begin() + 23)));
    const std::string app(reply.begin() + 23, reply.begin() + 36);
    // Picks 3 + 2 + 4 + 2 + 2 = 13 of the 19 characters, leaving out the two spaces, the colon and
    // the seconds.
    EXPECT_EQ(app, std::string(compilationDate, 3) + std::string(compilationDate + 4, 2) +
                       std::string(compilationDate + 7, 4) + std::string(compilationDate + 11, 2) +
                       std::string(compilationDate + 14, 2));
    EXPECT_EQ(reply[36], 3);
    EXPECT_EQ(Bytes(reply.begin() + 37, reply.begin() + 43),
              (Bytes{0xEF, 0xBE, 0x04, 0x03, 0x02, 0x01}));
    const uint32_t table =
        reply[43] | reply[44] << 8 | reply[45] << 16 | static_cast<uint32_t>(reply[46]) << 24;
    // Holds only where the record's address fits in 32 bits, since the reply has four bytes for
    // it.
    EXPECT_EQ(table, reinterpret_cast<uintptr_t>(&TheTableStruct));
}

TEST_F(ServicesTest, DeviceInfo_TableAddressReadsBackTheTableOfTables) {
    const Bytes info = request({0x00});
    ASSERT_EQ(info.size(), 47u);
    // The record's size has to fit in one byte, because the request sends a fixed 0 as the high
    // byte of the length.
    const uint8_t n = sizeof(TableStructData);
    const Bytes memory = request({0x09, info[43], info[44], info[45], info[46], n, 0x00, 0x04});
    ASSERT_EQ(memory.size(), n + 2u);
    Bytes expected(n);
    std::memcpy(expected.data(), &TheTableStruct, n);
    EXPECT_EQ(Bytes(memory.begin() + 2, memory.end()), expected);
}

TEST_F(ServicesTest, DeviceInfo_ApplicationStampDropsSeparatorsAndSeconds) {
    // Exactly 19 characters with no terminator, so the reader must go by position. "Mar", " 7",
    // "2024", "09" and "41" make up the stamp.
    static const char early[19] = {'M', 'a', 'r', ' ', ' ', '7', ' ', '2', '0', '2',
                                   '4', '0', '9', ':', '4', '1', ':', '2', '7'};
    TableStruct->buildDate = early;
    const Bytes reply = request({0x00});
    ASSERT_EQ(reply.size(), 47u);
    EXPECT_EQ(std::string(reply.begin() + 23, reply.begin() + 36), "Mar 720240941");
    TableStruct->buildDate = nullptr;
    const Bytes unknown = request({0x00});
    ASSERT_EQ(unknown.size(), 47u);
    // Without a date the stamp becomes 13 dashes, which keeps the later fields at their offsets.
    EXPECT_EQ(std::string(unknown.begin() + 23, unknown.begin() + 36), std::string(13, '-'));
}

TEST_F(ServicesTest, DeviceInfo_BufferBelow47_RepliesBufferTooSmall) {
    link_test::startLink(46);
    EXPECT_EQ(request({0x00}), (Bytes{0x00, SvBufferTooSmall}));
    link_test::startLink(47);
    const Bytes reply = request({0x00});
    ASSERT_EQ(reply.size(), 47u);
    // This byte reports the buffer size; it is 0xFF with the default buffer.
    EXPECT_EQ(reply[6], 47);
}

TEST(VersionInfo, StoresVersionAndDateStringOfNineteenCharacters) {
    TableStructData table{};
    initVersionInfo(&table, 9);
    EXPECT_EQ(table.appVersion, 9);
    EXPECT_EQ(table.buildDate, compilationDate);
    // The length is passed explicitly because the 19 characters leave no room for a terminator.
    const std::string date(compilationDate, sizeof(compilationDate));
    ASSERT_EQ(date.size(), 19u);
    EXPECT_EQ(date[3], ' ');
    EXPECT_EQ(date[6], ' ');
    EXPECT_EQ(date[13], ':');
    EXPECT_EQ(date[16], ':');
    EXPECT_TRUE(isStamp(date.substr(0, 3) + date.substr(4, 2) + date.substr(7, 4) +
                        date.substr(11, 2) + date.substr(14, 2)));
}

}  // namespace
