// The forked board: a small register-level firmware runs in the child; the test is
// the outside world in the parent.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <string>
#include <vector>

#include "platform_backend.h"
#include "sim/Board.h"
#include "stm32f0_regs.h"

// Every firmware defines these; the board dispatches to them by name.
volatile int gTicks = 0;
extern "C" {
void NMI_Handler(void) {}
void HardFault_Handler(void) {}
void SVC_Handler(void) {}
void PendSV_Handler(void) {}
void SysTick_Handler(void) {
    gTicks = gTicks + 1;
}
void ADC1_COMP_IRQHandler(void) {}
}

namespace {

struct Block {
    Reg32 words[0x100];
};
Block* at(uintptr_t base) {
    return platformPeripheral<Block>(base);
}
constexpr uintptr_t kRcc = 0x40021000u;
constexpr uintptr_t kUsart1 = 0x40013800u;
constexpr uintptr_t kIwdg = 0x40003000u;
constexpr uintptr_t kSysTick = 0xE000E010u;
constexpr int kBlinkPin = 5;  // of port A

// Zero at every start of the firmware: each run is a fresh fork.
int gStarts = 0;
enum class Program {
    Echo,
    WatchdogVictim,
    Refresher,
    Crash,
    TrapAfterWatchdog,
    Trap,
    AwaitTick,
    Blink
};
Program gProgram = Program::Echo;

void uartStart() {
    at(kRcc)->words[0x18 / 4] |= 1u << 14;
    at(kUsart1)->words[0x0C / 4] = 69;  // 115200 baud at 8 MHz
    at(kUsart1)->words[0x00 / 4] = 0x0Du;
}

void uartSend(uint8_t byte) {
    while ((at(kUsart1)->words[0x1C / 4] & (1u << 7)) == 0) {
    }
    at(kUsart1)->words[0x28 / 4] = byte;
}

int testFirmware() {
    ++gStarts;
    uartStart();
    const bool afterWatchdog = (at(kRcc)->words[0x24 / 4] & (1u << 29)) != 0;
    uartSend(static_cast<uint8_t>(gStarts == 1 ? (afterWatchdog ? 'W' : 'P') : '?'));
    switch (gProgram) {
        case Program::Echo:
            for (;;) {
                if ((at(kUsart1)->words[0x1C / 4] & (1u << 5)) != 0) {
                    uartSend(static_cast<uint8_t>(at(kUsart1)->words[0x24 / 4]));
                }
            }
        case Program::WatchdogVictim:
            at(kIwdg)->words[0] = 0xCCCCu;
            for (;;) {
                (void)static_cast<uint32_t>(at(kUsart1)->words[0x1C / 4]);
            }
        case Program::Refresher:
            // A main loop that only refreshes a watchdog of 101 ticks of 100 us.
            at(kIwdg)->words[0] = 0xCCCCu;
            at(kIwdg)->words[0] = 0x5555u;
            at(kIwdg)->words[2] = 100;
            for (;;) {
                at(kIwdg)->words[0] = 0xAAAAu;
            }
        case Program::Crash:
            std::raise(SIGSEGV);
            break;
        case Program::TrapAfterWatchdog:
            at(kIwdg)->words[0] = 0xCCCCu;
            [[fallthrough]];
        case Program::Trap:
            // As the error trap: interrupts off, a loop without a single access.
            platformDisableIrq();
            for (;;) {
            }
        case Program::AwaitTick:
            // Waits for a flag that only an interrupt handler sets, without accesses.
            at(kSysTick)->words[1] = 7999;  // 1 ms at 8 MHz
            at(kSysTick)->words[2] = 0;
            at(kSysTick)->words[0] = 7;
            while (gTicks == 0) {
            }
            uartSend('T');
            for (;;) {
                (void)static_cast<uint32_t>(at(kUsart1)->words[0x1C / 4]);
            }
        case Program::Blink: {
            // PA5 an output that turns at every 1 ms tick: high on odd ticks.
            at(RCC_BASE)->words[0x14 / 4] |= RCC_AHBENR_IOPAEN;
            at(GPIOA_BASE)->words[0x00 / 4] |= 1u << (2 * kBlinkPin);
            at(kSysTick)->words[1] = 7999;
            at(kSysTick)->words[2] = 0;
            at(kSysTick)->words[0] = 7;
            int seen = 0;
            for (;;) {
                const int ticks = gTicks;
                if (ticks != seen) {
                    seen = ticks;
                    // BSRR: the low half sets, the high half resets.
                    const int bit = (ticks & 1) != 0 ? kBlinkPin : kBlinkPin + 16;
                    at(GPIOA_BASE)->words[0x18 / 4] = 1u << bit;
                }
                (void)static_cast<uint32_t>(at(kUsart1)->words[0x1C / 4]);
            }
        }
    }
    return 0;
}

struct Recorder : sim::BoardHooks {
    size_t stopAfterBytes = 0;
    std::string bytes;
    std::vector<uint64_t> byteTimes;
    std::vector<uint64_t> watchdogResets;
    void onUartTx(int usart, uint8_t byte, uint64_t timeNs) override {
        if (usart == 1) {
            bytes += static_cast<char>(byte);
            byteTimes.push_back(timeNs);
        }
        if (stopAfterBytes != 0 && bytes.size() >= stopAfterBytes) {
            sim::Board::requestStop();
        }
    }
    void onWatchdogReset(uint64_t timeNs) override { watchdogResets.push_back(timeNs); }
};

TEST(ForkedBoard, HostBytesQueuedBeforeTheRun_EchoedInOrderAtLineSpeed) {
    gProgram = Program::Echo;
    sim::BoardOptions options;
    options.stopAtNs = 1'000'000'000;
    sim::Board board(options);
    const std::string hello = "hello";
    board.sendToUart(1, reinterpret_cast<const uint8_t*>(hello.data()), hello.size());
    Recorder host;
    host.stopAfterBytes = 6;
    ASSERT_EQ(board.run(host, testFirmware), 0);
    EXPECT_EQ(host.bytes, "Phello");
    for (size_t i = 2; i < host.byteTimes.size(); ++i) {
        EXPECT_GE(host.byteTimes[i] - host.byteTimes[i - 1], 86'000u);  // one frame each
    }
}

// A host that queued far more than the line has carried and then left: its backlog is
// dropped, the byte on the line included, and the next host's bytes follow at once.
struct Replacer : Recorder {
    bool replaced = false;
    size_t waitingAfter = SIZE_MAX;
    void pollHostInput(sim::Board& board) override {
        if (!replaced && bytes.size() >= 4) {
            board.discardHostBytes(1);
            const std::string next = "END";
            board.sendToUart(1, reinterpret_cast<const uint8_t*>(next.data()), next.size());
            replaced = true;
        }
        if (replaced && bytes.size() >= 4 && bytes.back() == 'D') {
            waitingAfter = board.hostBytesWaiting(1);
            sim::Board::requestStop();
        }
    }
};

TEST(ForkedBoard, DiscardedHostBytes_NeverReachTheFirmwareAndTheNextFollowAtOnce) {
    gProgram = Program::Echo;
    sim::BoardOptions options;
    options.stopAtNs = 2'000'000'000;
    sim::Board board(options);
    const std::string flood(5000, 'x');
    board.sendToUart(1, reinterpret_cast<const uint8_t*>(flood.data()), flood.size());
    Replacer host;
    ASSERT_EQ(board.run(host, testFirmware), 0);
    ASSERT_GE(host.bytes.size(), 4u);
    const size_t end = host.bytes.find("END");
    ASSERT_NE(end, std::string::npos) << host.bytes.size();
    EXPECT_EQ(end + 3, host.bytes.size());
    // Only the bytes the line carried before the discard, a lockstep interval's worth.
    EXPECT_LT(end, 100u);
    EXPECT_EQ(host.bytes.substr(1, end - 1), std::string(end - 1, 'x'));
    EXPECT_EQ(host.waitingAfter, 0u);
}

// A host that answers each byte of the firmware as soon as it sees it. While bytes
// cross, the board keeps the firmware in step with it: every answer reaches the
// firmware within two sync intervals of virtual time, however fast the firmware
// runs on its own.
struct PingPong : Recorder {
    size_t answered = 0;
    void pollHostInput(sim::Board& board) override {
        if (bytes.size() > answered) {
            const auto next = static_cast<uint8_t>('a' + answered);
            board.sendToUart(1, &next, 1);
            answered = bytes.size();
        }
    }
};

TEST(ForkedBoard, HostAnsweringEachByte_ReachesTheFirmwareWithinTwoIntervals) {
    gProgram = Program::Echo;
    sim::BoardOptions options;
    options.stopAtNs = 1'000'000'000;
    sim::Board board(options);
    PingPong host;
    host.stopAfterBytes = 21;
    ASSERT_EQ(board.run(host, testFirmware), 0);
    EXPECT_EQ(host.bytes, "Pabcdefghijklmnopqrst");
    for (size_t i = 1; i < host.byteTimes.size(); ++i) {
        // Two intervals of 1 ms, then a frame on the line each way.
        EXPECT_LE(host.byteTimes[i] - host.byteTimes[i - 1], 2'000'000u + 2 * 87'000u) << i;
    }
}

// Pin changes need no answer: they reach the hooks in batches, each at its own
// virtual time, and only for the pins the hooks asked for.
struct PinWatcher : Recorder {
    std::vector<std::pair<sim::PinState, uint64_t>> changes;
    bool others = false;
    bool wantsPinChanges(char port, int pin) const override {
        return port == 'A' && pin == kBlinkPin;
    }
    void onPinChange(char port, int pin, sim::PinState state, uint64_t timeNs) override {
        if (port == 'A' && pin == kBlinkPin) {
            changes.push_back({state, timeNs});
        } else {
            others = true;
        }
    }
};

TEST(ForkedBoard, PinChanges_ArriveWithTheirTimesForTheAskedPinsOnly) {
    gProgram = Program::Blink;
    sim::BoardOptions options;
    options.stopAtNs = 50'500'000;
    sim::Board board(options);
    PinWatcher host;
    ASSERT_EQ(board.run(host, testFirmware), 0);
    EXPECT_FALSE(host.others);
    // Floating at the start, low once an output, then a turn at every tick.
    ASSERT_EQ(host.changes.size(), 52u);
    EXPECT_EQ(host.changes[0], std::make_pair(sim::PinState::Floating, uint64_t{0}));
    EXPECT_EQ(host.changes[1].first, sim::PinState::Low);
    for (size_t tick = 1; tick <= 50; ++tick) {
        const auto& [state, timeNs] = host.changes[tick + 1];
        EXPECT_EQ(state, tick % 2 != 0 ? sim::PinState::High : sim::PinState::Low) << tick;
        EXPECT_GE(timeNs, tick * 1'000'000u) << tick;
        EXPECT_LT(timeNs, tick * 1'000'000u + 20'000u) << tick;
    }
}

TEST(ForkedBoard, WatchdogNotRefreshed_RestartsTheFirmwareWithItsRamCleared) {
    gProgram = Program::WatchdogVictim;
    sim::BoardOptions options;
    options.stopAtNs = 1'000'000'000;
    Recorder host;
    ASSERT_EQ(sim::runBoard(options, host, testFirmware), 0);
    ASSERT_EQ(host.watchdogResets.size(), 2u);
    EXPECT_NEAR(static_cast<double>(host.watchdogResets[0]), 409.6e6, 1e6);
    EXPECT_NEAR(static_cast<double>(host.watchdogResets[1] - host.watchdogResets[0]), 409.6e6, 1e6);
    EXPECT_EQ(host.bytes, "PWW");  // each start sees fresh globals and the reset flag
}

// The hang ends with the reset it causes: the restarted firmware's refreshes keep
// the watchdog quiet up to the stop.
TEST(ForkedBoard, HangAfter_OneWatchdogResetThenTheRestartedFirmwareRuns) {
    gProgram = Program::Refresher;
    sim::BoardOptions options;
    options.hangAtNs = 20'000'000;
    options.stopAtNs = 100'000'000;
    sim::Board board(options);
    Recorder host;
    ASSERT_EQ(board.run(host, testFirmware), 0);
    EXPECT_GE(board.timeNs(), options.stopAtNs);
    ASSERT_EQ(host.watchdogResets.size(), 1u);
    EXPECT_GT(host.watchdogResets[0], options.hangAtNs);
    EXPECT_LE(host.watchdogResets[0], options.hangAtNs + 10'100'000);
    EXPECT_EQ(host.bytes, "PW");
}

struct SpinCase {
    const char* name;
    Program program;
    size_t watchdogResets;
    const char* bytes;
};

class ForkedBoardSpin : public ::testing::TestWithParam<SpinCase> {};

// A loop without register accesses does not freeze virtual time: a started
// watchdog ends the error trap with its reset, a trap without one runs on to the
// stop, and a loop waiting on a handler's flag goes on once the interrupt came.
TEST_P(ForkedBoardSpin, LoopWithoutAccesses_TimeRunsOn) {
    const SpinCase& c = GetParam();
    gProgram = c.program;
    sim::BoardOptions options;
    options.stopAtNs = 600'000'000;
    sim::Board board(options);
    Recorder host;
    ASSERT_EQ(board.run(host, testFirmware), 0);
    EXPECT_GE(board.timeNs(), options.stopAtNs);
    ASSERT_EQ(host.watchdogResets.size(), c.watchdogResets);
    if (c.watchdogResets > 0) {
        EXPECT_NEAR(static_cast<double>(host.watchdogResets[0]), 409.6e6, 1e6);
    }
    EXPECT_EQ(host.bytes, c.bytes);
    if (c.program == Program::AwaitTick) {
        ASSERT_EQ(host.byteTimes.size(), 2u);
        EXPECT_GE(host.byteTimes[1], 1'000'000u);  // not before the first tick
    }
}

INSTANTIATE_TEST_SUITE_P(
    Loops, ForkedBoardSpin,
    ::testing::Values(SpinCase{"TrapAfterWatchdogStart", Program::TrapAfterWatchdog, 1, "PW"},
                      SpinCase{"TrapWithoutWatchdog", Program::Trap, 0, "P"},
                      SpinCase{"WaitForAHandlersFlag", Program::AwaitTick, 0, "PT"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(ForkedBoard, FirmwareCrash_RunReportsIt) {
    gProgram = Program::Crash;
    Recorder host;
    EXPECT_EQ(sim::runBoard(sim::BoardOptions{}, host, testFirmware), 1);
}

}  // namespace
