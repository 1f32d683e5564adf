// Runs the simulator executables as a host would: real request frames over each kind
// of serial endpoint, the pin dump of a short run, the clean exits, the command line.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

#include "LoopbackPort.h"
#include "ProcessHarness.h"

namespace {

using simtest::Bytes;
using simtest::Process;

// An image and the engine that runs it: the firmware linked natively into its
// simulator, or the ARM build's ELF file on the emulated core.
struct Image {
    const char* name;                  // "firmware_f051"
    std::vector<std::string> command;  // the executable and, emulated, the ELF file
    uint16_t processorCode;
    int pointerSize;     // as the description gives it
    const char* engine;  // "Native" or "Emulated", for the test names
    // How far apart two register writes of the start-up code may lie: next to
    // nothing natively, the instructions between them when the image is emulated.
    double setUpSlackNs;
    // Idle bytes a host that outruns the line sends before its request: far more
    // than the runner lets wait (4 KB), fewer for the emulated images, which run far
    // slower than real time under the sanitizers while they take bytes.
    size_t floodBytes;
};

const Image kF051{"firmware_f051", {SIM_F051_PATH}, 0x0351, 8, "Native", 500.0, 16 * 1024};
const Image kF072{"firmware_f072", {SIM_F072_PATH}, 0x0353, 8, "Native", 500.0, 16 * 1024};
const Image kF051Emu{"firmware_f051", {EMU_F051_PATH, F051_IMAGE}, 0x0351, 4, "Emulated", 3000.0,
                     6 * 1024};
const Image kF072Emu{"firmware_f072", {EMU_F072_PATH, F072_IMAGE}, 0x0353, 4, "Emulated", 3000.0,
                     6 * 1024};

std::vector<std::string> cmd(const Image& image, const std::vector<std::string>& args) {
    std::vector<std::string> argv;
    argv.reserve(image.command.size() + args.size());
    for (const std::string& part : image.command) {
        argv.push_back(part);
    }
    for (const std::string& arg : args) {
        argv.push_back(arg);
    }
    return argv;
}

std::string testName(const ::testing::TestParamInfo<Image>& param) {
    return std::string(param.param.engine) + std::string(param.param.name).substr(9);
}

const Bytes kReadTargetState{0x55, 0x01, 0x01, 0x00, 0x01, 0x54};
const Bytes kTargetStateReply{0x55, 0x01, 0x03, 0x00, 0x01, 0x00, 0x01, 0x9B};

std::string scratchPath(const std::string& name) {
    const char* dir = std::getenv("TMPDIR");
    std::string base = dir != nullptr ? dir : "/tmp";
    return base + "/simexe-" + std::to_string(::getpid()) + "-" + name;
}

uint32_t le32(const Bytes& b, size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

void PrintTo(const Image& image, std::ostream* os) {
    *os << image.name;
}

class SimulatorImage : public ::testing::TestWithParam<Image> {};

TEST_P(SimulatorImage, Stdio_AnswersRequestsAndExitsCleanlyAtTheEndOfInput) {
    const Image& image = GetParam();
    Process p(cmd(image, {"--serial", "stdio", "--speed", "max"}));
    ASSERT_TRUE(p.started());

    ASSERT_TRUE(p.writeStdin(kReadTargetState));
    Bytes out = p.readStdout(kTargetStateReply.size());
    EXPECT_EQ(out, kTargetStateReply);

    // Device information (service 0), then the model identifier (service 3). The link
    // is half duplex: like the host tool, wait for each reply before the next request.
    std::vector<Bytes> frames = simtest::replyFrames(out);
    for (uint8_t service : {0x00, 0x03}) {
        ASSERT_TRUE(p.writeStdin(simtest::requestFrame({service})));
        size_t expected = frames.size() + 1;
        auto deadline = simtest::Clock::now() + simtest::kTimeout;
        while (frames.size() < expected && simtest::Clock::now() < deadline) {
            out = p.readStdout(out.size() + 1);
            frames = simtest::replyFrames(out);
        }
    }
    ASSERT_EQ(frames.size(), 3u);
    const Bytes& info = frames[1];
    ASSERT_EQ(info.size(), 47u);
    EXPECT_EQ(Bytes(info.begin(), info.begin() + 10),
              (Bytes{0x00, 0x00, 0x06, 0x00, 0x01, 0x00, 0xFF, 0x00,
                     static_cast<uint8_t>(image.processorCode & 0xFF),
                     static_cast<uint8_t>(image.processorCode >> 8)}));
    EXPECT_EQ(info[36], 1);         // target state
    EXPECT_NE(le32(info, 43), 0u);  // where the host finds the table of tables
    ASSERT_EQ(frames[2].size(), 6u);
    EXPECT_EQ(frames[2][0], 0x03);
    EXPECT_EQ(frames[2][1], 0x00);

    p.closeStdin();
    EXPECT_EQ(p.waitExit(), 0) << p.stderrText();
    EXPECT_EQ(p.stderrText().find("watchdog reset"), std::string::npos) << p.stderrText();
}

// The host sends far more than the line carries before its request: the simulator
// holds the host back instead of queueing without bound, and loses nothing.
TEST_P(SimulatorImage, Stdio_HostFasterThanTheLine_IsHeldBackAndAnswered) {
    const Image& image = GetParam();
    Process p(cmd(image, {"--serial", "stdio", "--speed", "max"}));
    ASSERT_TRUE(p.started());
    // Idle bytes, ignored while hunting for a frame, then the request.
    Bytes flood(image.floodBytes + kReadTargetState.size(), 0x00);
    std::copy(kReadTargetState.begin(), kReadTargetState.end(),
              flood.end() - static_cast<std::ptrdiff_t>(kReadTargetState.size()));
    ASSERT_TRUE(p.writeStdin(flood));
    EXPECT_EQ(p.readStdout(kTargetStateReply.size()), kTargetStateReply) << p.stderrText();
    p.closeStdin();
    EXPECT_EQ(p.waitExit(), 0) << p.stderrText();
}

TEST_P(SimulatorImage, Pty_AnswersAndExitsCleanlyOnSigterm) {
    const Image& image = GetParam();
    Process p(cmd(image, {"--serial", "pty", "--speed", "max"}));
    auto line = p.waitForStderrLine("serial: /dev/pts/");
    ASSERT_TRUE(line.has_value()) << p.stderrText();
    std::string path = line->substr(line->find("/dev/pts/"));
    int slave = ::open(path.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0) << path;
    ASSERT_EQ(::write(slave, kReadTargetState.data(), kReadTargetState.size()),
              static_cast<ssize_t>(kReadTargetState.size()));
    Bytes reply;
    auto deadline = simtest::Clock::now() + simtest::kTimeout;
    while (reply.size() < kTargetStateReply.size() && simtest::Clock::now() < deadline) {
        pollfd pfd{slave, POLLIN, 0};
        if (::poll(&pfd, 1, 50) > 0) {
            uint8_t buffer[64];
            ssize_t n = ::read(slave, buffer, sizeof buffer);
            if (n <= 0) {
                break;
            }
            reply.insert(reply.end(), buffer, buffer + n);
        }
    }
    EXPECT_EQ(reply, kTargetStateReply);
    ::close(slave);
    p.signal(SIGTERM);
    EXPECT_EQ(p.waitExit(), 0) << p.stderrText();
}

TEST_P(SimulatorImage, SignalRightAfterTheAnnouncement_StillEndsTheRunCleanly) {
    const Image& image = GetParam();
    for (int signo : {SIGTERM, SIGINT}) {
        Process p(cmd(image, {"--serial", "stdio", "--speed", "max"}));
        ASSERT_TRUE(p.waitForStderrLine("serial: stdio").has_value()) << p.stderrText();
        p.signal(signo);
        EXPECT_EQ(p.waitExit(), 0) << signo << " " << p.stderrText();
    }
}

// A run started by a program that keeps the stop signals blocked (the mask survives
// exec) still ends on them, within a second, whatever its serial endpoint.
TEST_P(SimulatorImage, StopSignalsBlockedByTheStarter_EveryEndpointEndsWithinASecond) {
    const Image& image = GetParam();
    for (const std::string serial : {"stdio", "pty", "tcp:0"}) {
        for (int signo : {SIGINT, SIGTERM}) {
            SCOPED_TRACE(serial + " " + std::to_string(signo));
            std::vector<std::string> words = cmd(image, {"--serial", serial});
            std::vector<char*> argv;
            for (std::string& w : words) {
                argv.push_back(w.data());
            }
            argv.push_back(nullptr);
            int in[2], err[2];
            ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
            ASSERT_EQ(::pipe2(err, O_CLOEXEC), 0);
            posix_spawn_file_actions_t files;
            posix_spawn_file_actions_init(&files);
            posix_spawn_file_actions_adddup2(&files, in[0], 0);
            posix_spawn_file_actions_adddup2(&files, err[1], 2);
            posix_spawnattr_t attr;
            posix_spawnattr_init(&attr);
            sigset_t stops;
            sigemptyset(&stops);
            sigaddset(&stops, SIGINT);
            sigaddset(&stops, SIGTERM);
            posix_spawnattr_setsigmask(&attr, &stops);
            posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
            pid_t pid = -1;
            ASSERT_EQ(::posix_spawn(&pid, argv[0], &files, &attr, argv.data(), environ), 0);
            posix_spawn_file_actions_destroy(&files);
            posix_spawnattr_destroy(&attr);
            ::close(in[0]);
            ::close(err[1]);
            // Running once it has announced its endpoint.
            std::string said;
            const auto deadline = simtest::Clock::now() + simtest::kTimeout;
            while (said.find("serial: ") == std::string::npos && simtest::Clock::now() < deadline) {
                pollfd pfd{err[0], POLLIN, 0};
                char buffer[256];
                if (::poll(&pfd, 1, 50) > 0) {
                    const ssize_t n = ::read(err[0], buffer, sizeof buffer);
                    if (n <= 0) {
                        break;
                    }
                    said.append(buffer, static_cast<size_t>(n));
                }
            }
            EXPECT_NE(said.find("serial: "), std::string::npos) << said;
            const auto sent = simtest::Clock::now();
            ::kill(pid, signo);
            int status = 0;
            pid_t reaped = 0;
            while (reaped == 0 && simtest::Clock::now() < sent + std::chrono::seconds(5)) {
                reaped = ::waitpid(pid, &status, WNOHANG);
                ::usleep(5000);
            }
            const auto took = simtest::Clock::now() - sent;
            if (reaped == 0) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, &status, 0);
            }
            ::close(in[1]);
            ::close(err[0]);
            EXPECT_EQ(reaped, pid);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
            EXPECT_LT(took, std::chrono::seconds(1))
                << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
        }
    }
}

// The simulator listening on a TCP port the system picked, which it announces; null
// if it could not be started.
std::unique_ptr<Process> startTcpSimulator(const Image& image, uint16_t& port) {
    auto p = std::make_unique<Process>(cmd(image, {"--serial", "tcp:0", "--speed", "max"}));
    const std::string announced = "serial: tcp 127.0.0.1:";
    const std::optional<std::string> line = p->waitForStderrLine(announced);
    if (!line) {
        return nullptr;
    }
    port = static_cast<uint16_t>(std::stoi(line->substr(line->find(announced) + announced.size())));
    return p;
}

// Up to n bytes from the socket, until `deadline`, its end or a reset.
Bytes receiveUpTo(int s, size_t n, simtest::Clock::time_point deadline) {
    Bytes reply;
    while (reply.size() < n && simtest::Clock::now() < deadline) {
        pollfd pfd{s, POLLIN, 0};
        if (::poll(&pfd, 1, 50) > 0) {
            uint8_t buffer[64];
            ssize_t r = ::recv(s, buffer, sizeof buffer, 0);
            if (r <= 0) {
                break;
            }
            reply.insert(reply.end(), buffer, buffer + r);
        }
    }
    return reply;
}

TEST_P(SimulatorImage, Tcp_AnswersAClientAndExitsCleanlyOnSigint) {
    uint16_t port = 0;
    std::unique_ptr<Process> p = startTcpSimulator(GetParam(), port);
    ASSERT_NE(p, nullptr);

    for (int client = 0; client < 2; ++client) {
        SCOPED_TRACE(client);
        int s = tools::connectLoopback(port);
        ASSERT_GE(s, 0);
        ASSERT_EQ(::send(s, kReadTargetState.data(), kReadTargetState.size(), 0),
                  static_cast<ssize_t>(kReadTargetState.size()));
        EXPECT_EQ(
            receiveUpTo(s, kTargetStateReply.size(), simtest::Clock::now() + simtest::kTimeout),
            kTargetStateReply);
        ::close(s);
        // The next client is accepted once the simulator has seen this one leave.
        ASSERT_TRUE(p->waitForStderrLine(std::string("client disconnected")).has_value());
    }
    p->signal(SIGINT);
    EXPECT_EQ(p->waitExit(), 0) << p->stderrText();
}

// A client that sends far more than the line carries and leaves: the next client is
// answered at once, not after the flood has crossed the simulated line (minutes).
TEST_P(SimulatorImage, Tcp_ClientThatFloodedAndLeft_NextClientIsAnsweredAtOnce) {
    uint16_t port = 0;
    std::unique_ptr<Process> p = startTcpSimulator(GetParam(), port);
    ASSERT_NE(p, nullptr);
    int flood = tools::connectLoopback(port);
    ASSERT_GE(flood, 0);
    ASSERT_TRUE(p->waitForStderrLine(std::string("client connected")).has_value());
    ::fcntl(flood, F_SETFL, ::fcntl(flood, F_GETFL) | O_NONBLOCK);
    const Bytes junk(1 << 16, 0x13);
    // Until the sockets hold no more (some megabytes: minutes of line time).
    size_t sent = 0;
    for (int idle = 0; idle < 20;) {
        const ssize_t n = ::send(flood, junk.data(), junk.size(), MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<size_t>(n);
            idle = 0;
        } else {
            ++idle;
            ::usleep(5000);
        }
    }
    ::close(flood);

    // Each try is refused or answered.
    const auto deadline = simtest::Clock::now() + simtest::kTimeout;
    Bytes reply;
    while (reply != kTargetStateReply && simtest::Clock::now() < deadline) {
        int s = tools::connectLoopback(port);
        ASSERT_GE(s, 0);
        ::send(s, kReadTargetState.data(), kReadTargetState.size(), MSG_NOSIGNAL);
        reply = receiveUpTo(s, kTargetStateReply.size(),
                            simtest::Clock::now() + std::chrono::milliseconds(500));
        ::close(s);
    }
    EXPECT_EQ(reply, kTargetStateReply) << sent << " bytes flooded\n" << p->stderrText();
    p->signal(SIGINT);
    EXPECT_EQ(p->waitExit(), 0) << p->stderrText();
}

// A parsed value change dump: per signal name, the (time, value) changes in order,
// the initial values first at time 0; a value is 0, 1 or kUndriven (z).
constexpr int kUndriven = 2;

struct Dump {
    std::map<std::string, std::vector<std::pair<uint64_t, int>>> changes;
    uint64_t endTime = 0;
    bool sawDumpvars = false;
    bool sawTimescale = false;
};

Dump readDump(const std::string& path) {
    std::ifstream in(path);
    std::map<std::string, std::string> nameOf;
    Dump dump;
    std::string line;
    uint64_t now = 0;
    bool definitions = true;
    while (std::getline(in, line)) {
        if (definitions) {
            std::istringstream words(line);
            std::string w;
            words >> w;
            if (w == "$var") {
                std::string type, size, id, name;
                words >> type >> size >> id >> name;
                nameOf[id] = name;
                dump.changes[name];
            } else if (w == "$timescale") {
                dump.sawTimescale = line.find("1 ns") != std::string::npos;
            } else if (w == "$enddefinitions") {
                definitions = false;
            }
            continue;
        }
        if (line.empty() || line == "$end") {
            continue;
        }
        if (line == "$dumpvars") {
            dump.sawDumpvars = true;
        } else if (line[0] == '#') {
            now = std::stoull(line.substr(1));
            dump.endTime = now;
        } else if ((line[0] == '0' || line[0] == '1') && nameOf.count(line.substr(1))) {
            dump.changes[nameOf[line.substr(1)]].push_back({now, line[0] - '0'});
        } else if (line[0] == 'z' && nameOf.count(line.substr(1))) {
            dump.changes[nameOf[line.substr(1)]].push_back({now, kUndriven});
        }
    }
    return dump;
}

std::vector<uint64_t> risingEdges(const std::vector<std::pair<uint64_t, int>>& changes) {
    std::vector<uint64_t> edges;
    for (size_t i = 1; i < changes.size(); ++i) {
        if (changes[i].second == 1 && changes[i - 1].second == 0) {
            edges.push_back(changes[i].first);
        }
    }
    return edges;
}

class F051Engines : public ::testing::TestWithParam<Image> {};
class F072Engines : public ::testing::TestWithParam<Image> {};

TEST_P(F051Engines, ShortRun_PwmAt10kHzTimingPinPulsesAndLedFollowsButton) {
    std::string vcd = scratchPath("f051.vcd");
    Process p(cmd(GetParam(), {"--serial", "stdio", "--speed", "max", "--vcd", vcd, "--button",
                               "pressed", "--stop-after", "20ms"}));
    EXPECT_EQ(p.waitExit(), 0) << p.stderrText();
    Dump dump = readDump(vcd);
    std::remove(vcd.c_str());

    EXPECT_TRUE(dump.sawTimescale);
    EXPECT_TRUE(dump.sawDumpvars);
    EXPECT_GE(dump.endTime, 20000000u);
    for (const char* pin : {"PA0", "PB0", "PC8", "PC9", "PA7", "PA8"}) {
        ASSERT_TRUE(dump.changes.count(pin)) << pin;
        ASSERT_FALSE(dump.changes[pin].empty()) << pin << " has no initial value";
        EXPECT_EQ(dump.changes[pin][0].first, 0u) << pin;
    }
    EXPECT_EQ(dump.changes["PA0"].back().second, 1);  // pressed: PA0 high
    EXPECT_EQ(dump.changes["PC8"].back().second, 1);  // ledB follows the button

    // PA8 and PA7 float until the PWM starts; it starts high, and its first pulse ends
    // 75 us in, at the first down-count compare, as every one after it.
    for (const char* pin : {"PA8", "PA7"}) {
        const auto& changes = dump.changes[pin];
        ASSERT_GE(changes.size(), 4u) << pin;
        EXPECT_EQ(changes[0].second, kUndriven) << pin;
        EXPECT_EQ(changes[1].second, 1) << pin;
        EXPECT_EQ(changes[2].second, 0) << pin;
        EXPECT_NEAR(static_cast<double>(changes[2].first - changes[1].first), 75000.0,
                    GetParam().setUpSlackNs)
            << pin;
    }
    // PA8 and PA7 carry the same 10 kHz square wave: rising edges 100 us apart.
    std::vector<uint64_t> pa8 = risingEdges(dump.changes["PA8"]);
    std::vector<uint64_t> pa7 = risingEdges(dump.changes["PA7"]);
    ASSERT_GE(pa8.size(), 150u);
    for (size_t i = 1; i < pa8.size(); ++i) {
        ASSERT_NEAR(static_cast<double>(pa8[i] - pa8[i - 1]), 100000.0, 100.0) << i;
    }
    const auto& pa8Changes = dump.changes["PA8"];
    for (size_t i = 3; i + 1 < pa8Changes.size(); ++i) {
        if (pa8Changes[i].second == 1) {  // 50 % duty: high for half the period
            ASSERT_NEAR(static_cast<double>(pa8Changes[i + 1].first - pa8Changes[i].first), 50000.0,
                        100.0)
                << i;
        }
    }
    EXPECT_EQ(pa7, pa8);
    // The timing pin rises once per model step.
    EXPECT_GE(risingEdges(dump.changes["PB0"]).size(), 150u);
}

TEST_P(F072Engines, Sigterm_LedTogglesAndTheDumpIsComplete) {
    std::string vcd = scratchPath("f072.vcd");
    Process p(cmd(GetParam(), {"--serial", "stdio", "--speed", "max", "--vcd", vcd}));
    // Wait until the firmware is surely running: it answers a request.
    p.writeStdin(kReadTargetState);
    EXPECT_EQ(p.readStdout(kTargetStateReply.size()), kTargetStateReply);
    // The led toggles about every 100 ms of simulated time: wait for two toggles (the
    // initial level counts as the first entry).
    auto deadline = simtest::Clock::now() + simtest::kTimeout;
    Dump dump;
    while (simtest::Clock::now() < deadline) {
        dump = readDump(vcd);
        if (dump.changes["PA5"].size() >= 3) {
            break;
        }
        p.readStdout(0);
        ::usleep(20000);
    }
    p.signal(SIGTERM);
    EXPECT_EQ(p.waitExit(), 0) << p.stderrText();
    dump = readDump(vcd);
    std::remove(vcd.c_str());

    EXPECT_TRUE(dump.sawDumpvars);
    ASSERT_EQ(dump.changes.size(), 2u);
    ASSERT_FALSE(dump.changes["PC13"].empty());
    EXPECT_EQ(dump.changes["PC13"][0], (std::pair<uint64_t, int>{0, 1}));  // released: high
    ASSERT_GE(dump.changes["PA5"].size(), 3u);
    // The file ends with a timestamp no earlier than the last change.
    EXPECT_GE(dump.endTime, dump.changes["PA5"].back().first);
}

TEST_P(F072Engines, ButtonPressed_DrivesPC13Low) {
    std::string vcd = scratchPath("f072-pressed.vcd");
    Process p(cmd(GetParam(), {"--serial", "stdio", "--speed", "max", "--vcd", vcd, "--button",
                               "pressed", "--stop-after", "2ms"}));
    EXPECT_EQ(p.waitExit(), 0) << p.stderrText();
    Dump dump = readDump(vcd);
    std::remove(vcd.c_str());
    ASSERT_FALSE(dump.changes["PC13"].empty());
    EXPECT_EQ(dump.changes["PC13"][0], (std::pair<uint64_t, int>{0, 0}));
    EXPECT_GE(dump.endTime, 2000000u);
}

// The board options reach the firmware: its inports, read back with the inport
// service (19: ID, selector 0), hold the button level and the converted temperature.
TEST(SimulatorOptionsEndToEnd, ButtonAndSensorOptions_ReachTheModelInports) {
    struct Case {
        const Image* image;
        std::vector<std::string> args;
        uint8_t inport;
        Bytes value;  // little-endian, as the service replies
    };
    const Case cases[] = {
        {&kF051, {}, 0x11, {30, 0}},
        {&kF051, {"--adc", "1900"}, 0x11, {36, 0}},
        {&kF051, {"--adc", "0"}, 0x11, {0x5E, 0x01}},  // 350
        {&kF051, {"--ts-cal1", "1800", "--ts-cal2", "1400"}, 0x11, {38, 0}},
        {&kF051, {}, 0x10, {0}},
        {&kF051, {"--button", "pressed"}, 0x10, {1}},
        {&kF072, {}, 0x12, {0x00, 0x00, 0xF0, 0x41}},                 // 30.0f
        {&kF072, {"--adc", "1716"}, 0x12, {0x00, 0x00, 0x18, 0x42}},  // 38.0f
        {&kF072, {}, 0x11, {0x00, 0x00}},
        {&kF072, {"--button", "pressed"}, 0x11, {0xFF, 0x7F}},
    };
    for (const Case& base : cases) {
        for (const Image* image : {base.image, base.image == &kF051 ? &kF051Emu : &kF072Emu}) {
            Case c = base;
            c.image = image;
            std::vector<std::string> argv = cmd(*c.image, {"--serial", "stdio", "--speed", "max"});
            argv.insert(argv.end(), c.args.begin(), c.args.end());
            SCOPED_TRACE(std::string(c.image->engine) + " " + c.image->name + " inport " +
                         std::to_string(c.inport) +
                         (c.args.empty() ? "" : " " + c.args[0] + " " + c.args[1]));
            simtest::RunResult r =
                simtest::runToEnd(argv, simtest::requestFrame({19, c.inport, 0, 0}));
            ASSERT_EQ(r.status, 0) << r.err;
            std::vector<Bytes> frames = simtest::replyFrames(Bytes(r.out.begin(), r.out.end()));
            ASSERT_EQ(frames.size(), 1u);
            Bytes expected{19, 0x00};
            expected.insert(expected.end(), c.value.begin(), c.value.end());
            EXPECT_EQ(frames[0], expected);
        }
    }
}

TEST_P(SimulatorImage, Describe_PrintsTheModelDescriptionMatchingTheRunningImage) {
    const Image& image = GetParam();
    simtest::RunResult r = simtest::runToEnd(cmd(image, {"--describe"}));
    ASSERT_EQ(r.status, 0) << r.err;
    nlohmann::json doc = nlohmann::json::parse(r.out, nullptr, false);
    ASSERT_FALSE(doc.is_discarded()) << r.out;
    EXPECT_EQ(doc["format"], "quarn-model-description");
    EXPECT_EQ(doc["image"], image.name);
    EXPECT_EQ(doc["processorCode"], image.processorCode);
    EXPECT_EQ(doc["pointerSize"], image.pointerSize);
    EXPECT_FALSE(doc["blocks"].empty());

    // The identifier in the description is the one the running image reports.
    simtest::RunResult run = simtest::runToEnd(cmd(image, {"--serial", "stdio", "--speed", "max"}),
                                               simtest::requestFrame({0x03}));
    ASSERT_EQ(run.status, 0) << run.err;
    std::vector<Bytes> frames = simtest::replyFrames(Bytes(run.out.begin(), run.out.end()));
    ASSERT_EQ(frames.size(), 1u);
    ASSERT_EQ(frames[0].size(), 6u);
    EXPECT_EQ(doc["modelIdentifier"], le32(frames[0], 2));
}

TEST(SimulatorDescribe, TheTwoImagesCarryDifferentModelIdentifiers) {
    for (const auto& [f051, f072] : {std::pair{&kF051, &kF072}, std::pair{&kF051Emu, &kF072Emu}}) {
        SCOPED_TRACE(f051->engine);
        simtest::RunResult a = simtest::runToEnd(cmd(*f051, {"--describe"}));
        simtest::RunResult b = simtest::runToEnd(cmd(*f072, {"--describe"}));
        ASSERT_EQ(a.status, 0) << a.err;
        ASSERT_EQ(b.status, 0) << b.err;
        auto ja = nlohmann::json::parse(a.out, nullptr, false);
        auto jb = nlohmann::json::parse(b.out, nullptr, false);
        ASSERT_FALSE(ja.is_discarded());
        ASSERT_FALSE(jb.is_discarded());
        EXPECT_NE(ja["modelIdentifier"], jb["modelIdentifier"]);
    }
}

// The emulated runs need the ARM build's images; a missing one fails here with the
// way to build it, besides every emulated case.
// An image the emulator cannot run is refused before the run, with the reason.
TEST(EmulatedImages, ImagesThatCannotRun_AreRefusedWithTheReason) {
    struct Case {
        std::vector<std::string> argv;
        const char* reason;
    };
    const Case cases[] = {
        {{EMU_F051_PATH, F072_IMAGE}, "an image for another chip?"},
        {{EMU_F072_PATH, F051_IMAGE}, "an image for another chip?"},
        {{EMU_F051_PATH, "/"}, "is a directory, not an image file"},
        {{EMU_F051_PATH, SIM_F051_PATH}, "not a 32-bit little-endian ELF file"},
        {{EMU_F051_PATH, "/nonexistent/firmware.elf"}, "cannot open the image"},
        {{EMU_F051_PATH, "--serial", "stdio"}, "the image (IMAGE.elf) comes first"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.argv[1]);
        simtest::RunResult r = simtest::runToEnd(c.argv);
        EXPECT_NE(r.status, 0);
        EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("serial:"), std::string::npos) << r.err;
    }
}

// An exception log that cannot be written fails the run, as the pin dump does.
TEST(EmulatedImages, ExceptionLogThatCannotBeWritten_FailsTheRun) {
    simtest::RunResult r =
        simtest::runToEnd({EMU_F051_PATH, F051_IMAGE, "--exception-log", "/dev/full", "--serial",
                           "stdio", "--speed", "max", "--stop-after", "20ms"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("--exception-log /dev/full: writing failed"), std::string::npos) << r.err;
}

TEST(EmulatedImages, TheArmBuildsImagesArePresent) {
    for (const Image* image : {&kF051Emu, &kF072Emu}) {
        std::ifstream elf(image->command[1]);
        EXPECT_TRUE(elf.good()) << image->command[1]
                                << " is missing: build the ARM presets first (cmake --preset "
                                << std::string(image->name).substr(9)
                                << " && cmake --build --preset "
                                << std::string(image->name).substr(9) << ")";
    }
}

size_t occurrences(const std::string& text, const std::string& word) {
    size_t count = 0;
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
        ++count;
    }
    return count;
}

// A hang of the main loop a few ms in: the watchdog resets the board one period
// later (about 410 ms on F051, 10 ms on F072), once, and the restarted firmware
// serves the host. The stop bound lies far beyond the reset so that the request,
// sent only once the reset is reported, is answered first however fast the image
// runs; the end of stdin then ends the run.
TEST_P(SimulatorImage, HangAfter_OneWatchdogResetThenTheRestartedFirmwareAnswers) {
    const Image& image = GetParam();
    Process p(cmd(image, {"--serial", "stdio", "--speed", "max", "--hang-after", "5ms",
                          "--stop-after", "120s"}));
    ASSERT_TRUE(p.started());
    ASSERT_TRUE(p.waitForStderrLine("watchdog reset").has_value()) << p.stderrText();
    ASSERT_TRUE(p.writeStdin(kReadTargetState));
    EXPECT_EQ(p.readStdout(kTargetStateReply.size()), kTargetStateReply);
    p.closeStdin();
    EXPECT_EQ(p.waitExit(), 0) << p.stderrText();
    EXPECT_EQ(occurrences(p.stderrText(), "watchdog reset"), 1u) << p.stderrText();
}

TEST_P(SimulatorImage, CommandLine_HelpSucceedsAndBadValuesExitWithStatus2) {
    const Image& image = GetParam();
    simtest::RunResult help = simtest::runToEnd(cmd(image, {"--help"}));
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("--serial"), std::string::npos);

    const std::vector<std::vector<std::string>> bad = {
        {"--frobnicate"},         {"--serial", "tcp:70000"},
        {"--adc", "warm"},        {"--adc", "4096"},
        {"--speed", "slow"},      {"--button", "maybe"},
        {"--ts-cal1", "-3"},      {"--vcd", "/nonexistent-dir/x.vcd"},
        {"--hang-after", "soon"},
    };
    for (const auto& args : bad) {
        std::vector<std::string> argv = image.command;
        argv.insert(argv.end(), args.begin(), args.end());
        simtest::RunResult r = simtest::runToEnd(argv);
        SCOPED_TRACE(args[0]);
        EXPECT_EQ(r.status, 2);
        EXPECT_FALSE(r.err.empty());
        EXPECT_TRUE(r.out.empty());
    }
}

// The real images on the emulated core, where an access the chip refuses faults.
class EmulatedImage : public ::testing::TestWithParam<Image> {};

// Sends one request and waits for its reply (the link is half duplex).
Bytes exchange(Process& p, Bytes& out, size_t& frames, const Bytes& request) {
    EXPECT_TRUE(p.writeStdin(simtest::requestFrame(request)));
    auto deadline = simtest::Clock::now() + simtest::kTimeout;
    std::vector<Bytes> replies = simtest::replyFrames(out);
    while (replies.size() <= frames && simtest::Clock::now() < deadline) {
        out = p.readStdout(out.size() + 1);
        replies = simtest::replyFrames(out);
    }
    if (replies.size() <= frames) {
        return {};
    }
    return replies[frames++];
}

Bytes memoryRead(uint32_t address, uint16_t count, uint8_t width) {
    return {9,
            static_cast<uint8_t>(address),
            static_cast<uint8_t>(address >> 8),
            static_cast<uint8_t>(address >> 16),
            static_cast<uint8_t>(address >> 24),
            static_cast<uint8_t>(count),
            static_cast<uint8_t>(count >> 8),
            width};
}

// Each of these reads would fault the core; the firmware's memory map refuses them
// before they are made, so the image never reaches its HardFault handler and keeps
// answering. (That the emulated core faults at such addresses the core's own tests
// show.)
TEST_P(EmulatedImage, HostReadsThatWouldFaultTheChip_AreRefusedAndNeverReachTheHardFault) {
    const Image& image = GetParam();
    Process p(cmd(image, {"--serial", "stdio", "--speed", "max"}));
    ASSERT_TRUE(p.started());
    struct Case {
        const char* what;
        uint32_t address;
        uint16_t count;
        uint8_t width;
    };
    const Case refused[] = {
        {"unaligned word", 0x20000001u, 4, 4},
        {"unaligned half word", 0x20000003u, 2, 2},
        {"unmapped", 0x30000000u, 4, 4},
        {"past the flash", 0x08100000u, 4, 4},
        {"peripheral hole", 0x40000800u, 4, 4},
        {"peripheral hole, bytes", 0x40008000u, 1, 1},
        {"private bus outside the system control space", 0xE0001000u, 4, 4},
    };
    Bytes out;
    size_t frames = 0;
    for (const Case& c : refused) {
        SCOPED_TRACE(c.what);
        Bytes reply = exchange(p, out, frames, memoryRead(c.address, c.count, c.width));
        ASSERT_EQ(reply.size(), 2u) << p.stderrText();
        EXPECT_EQ(reply[0], 9);
        EXPECT_NE(reply[1], 0x00);
    }
    // Still serving: an aligned read of RAM and of a register block is answered.
    Bytes ram = exchange(p, out, frames, memoryRead(0x20000000u, 4, 4));
    ASSERT_EQ(ram.size(), 6u);
    EXPECT_EQ(ram[1], 0x00);
    Bytes idcode = exchange(p, out, frames, memoryRead(0x40015800u, 4, 4));
    ASSERT_EQ(idcode.size(), 6u);
    EXPECT_EQ(idcode[1], 0x00);
    p.closeStdin();
    EXPECT_EQ(p.waitExit(), 0) << p.stderrText();
    EXPECT_EQ(p.stderrText().find("hard fault"), std::string::npos) << p.stderrText();
    EXPECT_EQ(p.stderrText().find("watchdog reset"), std::string::npos) << p.stderrText();
}

// A firmware that makes an unaligned load: the core enters the image's own HardFault
// handler, which loops until the watchdog resets the chip; the restarted firmware
// serves the host.
TEST_P(EmulatedImage, InjectedUnalignedLoad_EntersTheImagesHardFaultHandlerUntilTheWatchdog) {
    const Image& image = GetParam();
    Process p(cmd(image, {"--serial", "stdio", "--speed", "max", "--inject-fault", "5ms",
                          "--stop-after", "120s"}));
    ASSERT_TRUE(p.started());
    auto fault = p.waitForStderrLine("hard fault at");
    ASSERT_TRUE(fault.has_value()) << p.stderrText();
    EXPECT_NE(fault->find("unaligned"), std::string::npos) << *fault;
    EXPECT_NE(fault->find("HardFault_Handler runs"), std::string::npos) << *fault;
    ASSERT_TRUE(p.waitForStderrLine("watchdog reset").has_value()) << p.stderrText();
    ASSERT_TRUE(p.writeStdin(kReadTargetState));
    EXPECT_EQ(p.readStdout(kTargetStateReply.size()), kTargetStateReply);
    p.closeStdin();
    EXPECT_EQ(p.waitExit(), 0) << p.stderrText();
    EXPECT_EQ(occurrences(p.stderrText(), "hard fault"), 1u) << p.stderrText();
}

INSTANTIATE_TEST_SUITE_P(Images, SimulatorImage,
                         ::testing::Values(kF051, kF072, kF051Emu, kF072Emu), testName);
INSTANTIATE_TEST_SUITE_P(Engines, F051Engines, ::testing::Values(kF051, kF051Emu), testName);
INSTANTIATE_TEST_SUITE_P(Images, EmulatedImage, ::testing::Values(kF051Emu, kF072Emu), testName);
INSTANTIATE_TEST_SUITE_P(Engines, F072Engines, ::testing::Values(kF072, kF072Emu), testName);

}  // namespace
