// Every image on the simulated board: start-up results as the host sees them, and
// the simulator's idle-pass skipping leaving the image's behaviour unchanged.
#include <gtest/gtest.h>

#include <cstring>

#include "BoardFrame.h"
#include "BoardTestSupport.h"
#include "ImageTests.h"
#include "TableStruct.h"

namespace {

using boardtest::Host;
using boardtest::le32;
using imagetest::ImageStartUp;
using imagetest::ImageUnderTest;

using boardtest::kMs;
using boardtest::runImage;

sim::BoardOptions options(const ImageUnderTest& image, uint64_t stopAtNs) {
    return boardtest::boardOptions(*image.board, stopAtNs);
}

// Idle passes of the main loop are left out by default; the board must behave the
// same as when every pass runs: every pin edge and the watchdog reset of a hang at
// the same nanosecond.
TEST_P(ImageStartUp, IdlePassSkipping_ChangesNoPinEdgeAndNoResetTime) {
    const ImageUnderTest& image = GetParam();
    std::vector<boardtest::PinEvent> pins[2];
    std::vector<uint64_t> resets[2];
    for (bool skip : {false, true}) {
        sim::BoardOptions o = options(image, image.watchdogRunNs);
        o.hangAtNs = 37 * kMs + 12345;
        o.skipIdlePasses = skip;
        Host host(image.board->hostUsart, {}, false);
        ASSERT_EQ(runImage(o, host), 0);
        pins[skip] = host.pins;
        resets[skip] = host.watchdogResets;
    }
    ASSERT_EQ(resets[0].size(), 1u);
    EXPECT_EQ(resets[1], resets[0]);
    ASSERT_EQ(pins[1].size(), pins[0].size());
    for (size_t i = 0; i < pins[0].size(); ++i) {
        const boardtest::PinEvent& a = pins[0][i];
        const boardtest::PinEvent& b = pins[1][i];
        ASSERT_TRUE(a.port == b.port && a.pin == b.pin && a.state == b.state &&
                    a.timeNs == b.timeNs)
            << i << ": " << a.port << a.pin << " " << static_cast<int>(a.state) << " at "
            << a.timeNs << " / " << b.port << b.pin << " " << static_cast<int>(b.state) << " at "
            << b.timeNs;
    }
}

// The addresses are those of this process: the firmware runs in a fork of it.
TEST_P(ImageStartUp, AfterStartUp_HostSeesStateDeviceInfoTablesAndScale) {
    const ImageUnderTest& image = GetParam();
    Host host(image.board->hostUsart,
              {{1},
               {0},
               {3},
               boardtest::readMemory(&CPU_Scale, 4, 4),
               boardtest::readMemory(&TheTableStruct, sizeof(TableStructData), 1)});
    ASSERT_EQ(runImage(options(image, 500 * kMs), host), 0);
    const auto& f = host.decoder.frames;
    ASSERT_EQ(f.size(), 5u);
    for (const auto& frame : f) {
        EXPECT_TRUE(frame.crcOk);
    }
    EXPECT_EQ(f[0].data, (std::vector<uint8_t>{1, 0, 1}));

    ASSERT_EQ(f[1].data.size(), 47u);
    EXPECT_EQ(std::vector<uint8_t>(f[1].data.begin() + 2, f[1].data.begin() + 10),
              (std::vector<uint8_t>{0x06, 0x00, 0x01, 0x00, 0xFF, 0x00,
                                    static_cast<uint8_t>(image.board->processorCode),
                                    static_cast<uint8_t>(image.board->processorCode >> 8)}));
    EXPECT_EQ(f[1].data[36], 1);
    EXPECT_EQ(le32(f[1].data, 43),
              static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&TheTableStruct)));

    ASSERT_EQ(f[2].data.size(), 6u);
    EXPECT_EQ(le32(f[2].data, 2), image.modelIdentifier);

    ASSERT_EQ(f[3].data.size(), 6u);
    EXPECT_EQ(le32(f[3].data, 2), 4800u);

    // The table of tables as Quarn_Init, the protocol registration and the version
    // information left it.
    ASSERT_EQ(f[4].data.size(), 2 + sizeof(TableStructData));
    TableStructData table;
    std::memcpy(&table, f[4].data.data() + 2, sizeof(table));
    EXPECT_EQ(table.parameterTable, image.parameterTable);
    EXPECT_EQ(table.functionTable, image.functionTable);
    EXPECT_EQ(table.inportTable, image.inportTable);
    EXPECT_EQ(table.outportTable, image.outportTable);
    EXPECT_EQ(table.maskTable, image.maskTable);
    EXPECT_EQ(table.scope, image.scope);
    EXPECT_EQ(table.saveHookTable, nullptr);
    EXPECT_EQ(table.targetState, 1);
    EXPECT_EQ(table.protocolCount, 1);
    EXPECT_EQ(table.protocols[0], &protocol);
    EXPECT_EQ(table.appVersion, 1);
    EXPECT_NE(table.buildDate, nullptr);
    EXPECT_TRUE(host.watchdogResets.empty());
}

// Replies of 255 bytes, long on the line (over 22 ms each, more than twice the F072's
// watchdog period), several in a row: every one gets through, and no watchdog reset
// comes in between.
TEST_P(ImageStartUp, LongReplies_GetThroughWithoutAWatchdogReset) {
    const ImageUnderTest& image = GetParam();
    const auto request = boardtest::readMemory(image.scopeBuffer, 253, 1);
    Host host(image.board->hostUsart, {request, request, request, {1}});
    ASSERT_EQ(runImage(options(image, 1000 * kMs), host), 0);
    ASSERT_EQ(host.decoder.frames.size(), 4u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_TRUE(host.decoder.frames[i].crcOk);
        ASSERT_EQ(host.decoder.frames[i].data.size(), 255u);
        EXPECT_EQ(host.decoder.frames[i].data[1], 0);
    }
    EXPECT_EQ(host.decoder.frames[3].data, (std::vector<uint8_t>{1, 0, 1}));
    EXPECT_TRUE(host.watchdogResets.empty());
}

// The PLL never locks: the clock set-up fails before any pin is configured and
// before the watchdog runs, and the firmware stops in the error trap for good.
TEST_P(ImageStartUp, PllFailure_StopsInTheErrorTrapBeforeAnyPinOrWatchdog) {
    const ImageUnderTest& image = GetParam();
    struct StopLater : Host {
        explicit StopLater(int usart) : Host(usart, {{1}}, false) {}
        void pollHostInput(sim::Board& board) override {
            Host::pollHostInput(board);
            if (++polls == 200) {  // 100 ms of wall time at least
                sim::Board::requestStop();
            }
        }
        int polls = 0;
    };
    sim::BoardOptions o = options(image, 0);
    o.pllNeverLocks = true;
    StopLater host(image.board->hostUsart);
    ASSERT_EQ(runImage(o, host), 0);
    EXPECT_TRUE(host.decoder.frames.empty());
    for (const boardtest::PinEvent& e : host.pins) {
        EXPECT_EQ(e.timeNs, 0u) << e.port << e.pin;
    }
    EXPECT_TRUE(host.watchdogResets.empty());
}

}  // namespace
