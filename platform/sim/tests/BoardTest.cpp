// The forked board: a small register-level firmware runs in the child; the test is
// the outside world in the parent.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <string>
#include <vector>

#include "platform_backend.h"
#include "sim/Board.h"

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

// Zero at every start of the firmware: each run is a fresh fork.
int gStarts = 0;
enum class Program { Echo, WatchdogVictim, Refresher, Crash, TrapAfterWatchdog, Trap, AwaitTick };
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
