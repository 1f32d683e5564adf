// The whole firmware_f051 image on the simulated board: start-up results as the host
// sees them, the pins following the model, the temperature inport.
#include <gtest/gtest.h>

#include <algorithm>

#include "BoardTestSupport.h"
#include "Quarn.h"
#include "TableStruct.h"
#include "main.h"

namespace {

using boardtest::Host;
using boardtest::le32;

constexpr uint64_t kMs = 1000000;
constexpr int kUsart = 1;

sim::BoardOptions options(uint64_t stopAtNs) {
    sim::BoardOptions o = sim::BoardOptions::forChip(sim::Chip::F051);
    o.realtime = false;
    o.stopAtNs = stopAtNs;
    return o;
}

int run(const sim::BoardOptions& o, Host& host) {
    sim::Board board(o);
    return board.run(host, firmwareMain);
}

// Idle passes of the main loop are left out by default; the board must behave the
// same as when every pass runs: every pin edge and the watchdog reset of a hang at
// the same nanosecond.
TEST(BoardA, IdlePassSkipping_ChangesNoPinEdgeAndNoResetTime) {
    std::vector<boardtest::PinEvent> pins[2];
    std::vector<uint64_t> resets[2];
    for (bool skip : {false, true}) {
        sim::BoardOptions o = options(500 * kMs);  // the watchdog period is 410 ms
        o.hangAtNs = 37 * kMs + 12345;
        o.skipIdlePasses = skip;
        Host host(kUsart, {}, false);
        ASSERT_EQ(run(o, host), 0);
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
TEST(BoardA, AfterStartUp_HostSeesStateDeviceInfoTablesAndScale) {
    Host host(kUsart, {{1},
                       {0},
                       {3},
                       boardtest::readMemory(&CPU_Scale, 4, 4),
                       boardtest::readMemory(&TheTableStruct, sizeof(TableStructData), 1)});
    ASSERT_EQ(run(options(500 * kMs), host), 0);
    const auto& f = host.decoder.frames;
    ASSERT_EQ(f.size(), 5u);
    for (const auto& frame : f) {
        EXPECT_TRUE(frame.crcOk);
    }
    EXPECT_EQ(f[0].data, (std::vector<uint8_t>{1, 0, 1}));

    ASSERT_EQ(f[1].data.size(), 47u);
    EXPECT_EQ(std::vector<uint8_t>(f[1].data.begin() + 2, f[1].data.begin() + 10),
              (std::vector<uint8_t>{0x06, 0x00, 0x01, 0x00, 0xFF, 0x00, 0x51, 0x03}));
    EXPECT_EQ(f[1].data[36], 1);
    EXPECT_EQ(le32(f[1].data, 43),
              static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&TheTableStruct)));

    ASSERT_EQ(f[2].data.size(), 6u);
    EXPECT_EQ(le32(f[2].data, 2), quarnModelIdentifier);

    ASSERT_EQ(f[3].data.size(), 6u);
    EXPECT_EQ(le32(f[3].data, 2), 4800u);

    // The table of tables as Quarn_Init, the protocol registration and the version
    // information left it.
    ASSERT_EQ(f[4].data.size(), 2 + sizeof(TableStructData));
    TableStructData table;
    std::memcpy(&table, f[4].data.data() + 2, sizeof(table));
    EXPECT_EQ(table.parameterTable, parameterIdTable);
    EXPECT_EQ(table.functionTable, blockFunctionTable);
    EXPECT_EQ(table.inportTable, inportParamIdTable);
    EXPECT_EQ(table.outportTable, outportParamIdTable);
    EXPECT_EQ(table.maskTable, maskParamIdTable);
    EXPECT_EQ(table.scope, &quarnScope);
    EXPECT_EQ(table.saveHookTable, nullptr);
    EXPECT_EQ(table.targetState, 1);
    EXPECT_EQ(table.protocolCount, 1);
    EXPECT_EQ(table.protocols[0], &protocol);
    EXPECT_EQ(table.appVersion, 1);
    EXPECT_NE(table.buildDate, nullptr);
    EXPECT_TRUE(host.watchdogResets.empty());
}

// ledA (PC9) is high for 630 steps and low for 630: 63 ms each. PC8 exports the
// button, PB0 marks every step, PA8 and PA7 carry the same 10 kHz PWM.
TEST(BoardA, Pins_FollowTheOutportsAndTheButton) {
    for (bool pressed : {false, true}) {
        sim::BoardOptions o = options(200 * kMs);
        o.inputs.push_back({'A', 0, pressed});
        Host host(kUsart, {}, false);
        ASSERT_EQ(run(o, host), 0);

        const auto ledARise = host.edges('C', 9, true);
        const auto ledAFall = host.edges('C', 9, false);
        ASSERT_GE(ledARise.size(), 1u);
        ASSERT_GE(ledAFall.size(), 1u);
        ASSERT_GT(ledAFall[0], ledARise[0]);
        EXPECT_NEAR(static_cast<double>(ledAFall[0] - ledARise[0]), 63.0e6, 0.2e6);

        const auto ledB = host.edges('C', 8, true);
        EXPECT_EQ(ledB.size(), pressed ? 1u : 0u) << "pressed " << pressed;

        const auto timing = host.edges('B', 0, true);
        ASSERT_GT(timing.size(), 100u);
        EXPECT_NEAR(static_cast<double>(timing[100] - timing[0]), 10.0e6, 0.01e6);

        const auto pwm = host.edges('A', 8, true);
        const auto pwmN = host.edges('A', 7, true);
        ASSERT_GT(pwm.size(), 110u);
        // From the tenth edge on, clear of the start.
        EXPECT_NEAR(static_cast<double>(pwm[110] - pwm[10]), 10.0e6, 0.01e6);
        ASSERT_EQ(pwm.size(), pwmN.size());
        EXPECT_NEAR(static_cast<double>(pwm[50]), static_cast<double>(pwmN[50]), 100.0);
    }
}

// PA8 and PA7 float until the PWM starts: inputs after reset, then timer outputs with
// MOE clear. TIM1 counts from 0 from the start, and its repetition count was loaded
// before: the first update comes at the first overflow (the top of the count, 50 us
// in). So the first high pulse already ends at the down-count compare (75 us), and
// the ADC trigger, hence every model step, falls in the middle of a high pulse.
TEST(BoardA, PwmStart_OutputsFloatUntilThenFirstPulseAndSamplesInPhase) {
    using sim::PinState;
    Host host(kUsart, {}, false);
    ASSERT_EQ(run(options(2 * kMs), host), 0);
    for (int pin : {8, 7}) {
        const auto states = host.states('A', pin);
        ASSERT_GE(states.size(), 4u) << "PA" << pin;
        EXPECT_EQ(states[0].first, PinState::Floating) << "PA" << pin;
        EXPECT_EQ(states[1].first, PinState::High) << "PA" << pin;  // the PWM starts
        EXPECT_EQ(states[2].first, PinState::Low) << "PA" << pin;
        EXPECT_EQ(states[3].first, PinState::High) << "PA" << pin;
        EXPECT_NEAR(static_cast<double>(states[2].second - states[1].second), 75000.0, 500.0)
            << "PA" << pin;
        EXPECT_NEAR(static_cast<double>(states[3].second - states[2].second), 50000.0, 100.0)
            << "PA" << pin;
    }
    std::vector<uint64_t> rise = host.edges('A', 8, true);
    rise.insert(rise.begin(), host.states('A', 8)[1].second);
    const auto fall = host.edges('A', 8, false);
    const auto steps = host.edges('B', 0, true);
    ASSERT_GE(steps.size(), 10u);
    for (uint64_t step : steps) {
        // The last PA8 edge before the step rose.
        size_t r = 0;
        while (r + 1 < rise.size() && rise[r + 1] < step) {
            ++r;
        }
        const bool fellSince = std::any_of(fall.begin(), fall.end(),
                                           [&](uint64_t f) { return f > rise[r] && f < step; });
        EXPECT_TRUE(rise[r] < step && !fellSince) << "step at " << step << " ns";
    }
}

struct TemperatureCase {
    uint16_t reading;
    uint16_t cal1;
    uint16_t cal2;
    int16_t degC;
};

TEST(BoardA, TemperatureInport_HoldsTheConvertedReading) {
    const TemperatureCase cases[] = {{1936, 1760, 1320, 30},
                                     {1900, 1760, 1320, 36},
                                     {0, 1760, 1320, 350},
                                     {4095, 1760, 1320, -326},
                                     {1900, 1760, 1760, 30}};
    for (const TemperatureCase& c : cases) {
        sim::BoardOptions o = options(100 * kMs);
        o.adcReading = c.reading;
        o.tsCal1 = c.cal1;
        o.tsCal2 = c.cal2;
        Host host(kUsart, {boardtest::readInport(kInportTemperatureId)});
        ASSERT_EQ(run(o, host), 0);
        ASSERT_EQ(host.decoder.frames.size(), 1u);
        const std::vector<uint8_t>& reply = host.decoder.frames[0].data;
        ASSERT_EQ(reply.size(), 4u);
        EXPECT_EQ(reply[1], 0);
        EXPECT_EQ(static_cast<int16_t>(reply[2] | reply[3] << 8), c.degC) << c.reading;
    }
}

// The PLL never locks: the clock set-up fails before any pin is configured and
// before the watchdog runs, and the firmware stops in the error trap for good.
TEST(BoardA, PllFailure_StopsInTheErrorTrapBeforeAnyPinOrWatchdog) {
    struct StopLater : Host {
        StopLater() : Host(kUsart, {{1}}, false) {}
        void pollHostInput(sim::Board& board) override {
            Host::pollHostInput(board);
            if (++polls == 200) {  // 100 ms of wall time at least
                sim::Board::requestStop();
            }
        }
        int polls = 0;
    };
    sim::BoardOptions o = options(0);
    o.pllNeverLocks = true;
    StopLater host;
    ASSERT_EQ(run(o, host), 0);
    EXPECT_TRUE(host.decoder.frames.empty());
    for (const boardtest::PinEvent& e : host.pins) {
        EXPECT_EQ(e.timeNs, 0u) << e.port << e.pin;
    }
    EXPECT_TRUE(host.watchdogResets.empty());
}

}  // namespace
