// The tool against both simulators over every kind of link: the tool and the
// simulators run as the separate programs a user starts. Every wait is bounded; no
// test depends on how long anything takes.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "LossyRelay.h"
#include "Subprocess.h"

namespace {

using nlohmann::json;
using tools::Subprocess;

// An image and the program that runs it: the native simulator, or the emulator with
// the ARM build's ELF file.
struct Image {
    const char* name;
    std::vector<std::string> simulator;  // the command, before its options
    unsigned processorCode;
    const char* squareOutport;  // the outport that exports the square wave
    const char* engine;         // "" native, "_Emulated"
    // A hang late enough for the tool to reach the target first: the emulated core
    // under the sanitizers runs at about a quarter of real time, so it hangs sooner.
    unsigned hangAfterMs;
};

const Image kF051{"firmware_f051", {TOLK_SIM_F051}, 0x0351, "ledA", "", 3000};
const Image kF072{"firmware_f072", {TOLK_SIM_F072}, 0x0353, "led", "", 3000};
const Image kF051Emu{
    "firmware_f051", {TOLK_EMU_F051, TOLK_F051_IMAGE}, 0x0351, "ledA", "_Emulated", 1000};
const Image kF072Emu{
    "firmware_f072", {TOLK_EMU_F072, TOLK_F072_IMAGE}, 0x0353, "led", "_Emulated", 1000};

// The other image run the same way.
const Image& otherImage(const Image& image) {
    if (&image == &kF051) {
        return kF072;
    }
    if (&image == &kF072) {
        return kF051;
    }
    return &image == &kF051Emu ? kF072Emu : kF051Emu;
}

std::vector<std::string> command(const Image& image, const std::vector<std::string>& args) {
    std::vector<std::string> argv;
    for (const std::string& part : image.simulator) {
        argv.push_back(part);
    }
    for (const std::string& arg : args) {
        argv.push_back(arg);
    }
    return argv;
}

struct Result {
    int status = -1;  // exit status, -1 if it did not end normally
    std::string out;
    std::string err;
};

Result runCommand(const std::vector<std::string>& argv);

// Runs the tool to its end. The bound only ends a hung tool; sanitizer builds of the
// simulators run far slower than real time, so it is generous.
Result runTool(const std::vector<std::string>& args) {
    std::vector<std::string> argv{TOLK_EXE};
    // The reply time-out of a real target is far too short for a sanitizer build of
    // the simulator on a loaded machine, which answers a long reply in seconds.
    if (std::find(args.begin(), args.end(), "--timeout") == args.end()) {
        argv.insert(argv.end(), {"--timeout", "120000"});
    }
    argv.insert(argv.end(), args.begin(), args.end());
    return runCommand(argv);
}

// `command` run by the shell, for a redirection.
Result runShell(const std::string& command) {
    return runCommand({"/bin/sh", "-c", command});
}

Result runCommand(const std::vector<std::string>& argv) {
    Subprocess child(argv);
    child.closeStdin();
    Result r;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(900);
    while (child.readOutput(r.out, r.err, 1000) && std::chrono::steady_clock::now() < deadline) {
    }
    const std::string status = child.terminate();
    if (status.rfind("exited with status ", 0) == 0) {
        r.status = std::stoi(status.substr(19));
    }
    return r;
}

// The tool running in the background, read as it goes, until it is signalled.
class BackgroundTool {
  public:
    explicit BackgroundTool(const std::vector<std::string>& args) : child_(withTimeout(args)) {
        child_.closeStdin();
    }

    // Reads until stdout or stderr holds `text`; false when the tool ended or the
    // bound passed first.
    bool waitFor(const std::string& text) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (std::chrono::steady_clock::now() < deadline) {
            if (out_.find(text) != std::string::npos || err_.find(text) != std::string::npos) {
                return true;
            }
            if (!pump(1000)) {
                return false;
            }
        }
        return false;
    }

    // Sends the signal and reads to the end.
    Result stop(int signal) {
        ::kill(child_.pid(), signal);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (pump(1000) && std::chrono::steady_clock::now() < deadline) {
        }
        Result r;
        const std::string status = child_.terminate();
        if (status.rfind("exited with status ", 0) == 0) {
            r.status = std::stoi(status.substr(19));
        }
        r.out = out_;
        r.err = err_;
        return r;
    }

  private:
    static std::vector<std::string> withTimeout(const std::vector<std::string>& args) {
        std::vector<std::string> argv{TOLK_EXE};
        if (std::find(args.begin(), args.end(), "--timeout") == args.end()) {
            argv.insert(argv.end(), {"--timeout", "120000"});
        }
        argv.insert(argv.end(), args.begin(), args.end());
        return argv;
    }

    // One wait for output; false once both streams have closed.
    bool pump(int timeoutMs) {
        pollfd fds[2] = {{outOpen_ ? child_.stdoutFd() : -1, POLLIN, 0},
                         {errOpen_ ? child_.stderrFd() : -1, POLLIN, 0}};
        ::poll(fds, 2, timeoutMs);
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd >= 0 && (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
                char buffer[4096];
                ssize_t n = ::read(fds[i].fd, buffer, sizeof(buffer));
                if (n <= 0) {
                    (i == 0 ? outOpen_ : errOpen_) = false;
                } else {
                    (i == 0 ? out_ : err_).append(buffer, static_cast<size_t>(n));
                }
            }
        }
        return outOpen_ || errOpen_;
    }

    Subprocess child_;
    bool outOpen_ = true, errOpen_ = true;
    std::string out_, err_;
};

json runJson(const std::vector<std::string>& args) {
    Result r = runTool(args);
    EXPECT_EQ(r.status, 0) << r.err;
    try {
        return json::parse(r.out);
    } catch (const json::exception&) {
        ADD_FAILURE() << "not JSON: " << r.out << "\nstderr: " << r.err;
        return json();
    }
}

std::string execPort(const Image& image) {
    std::string port = "exec:";
    for (const std::string& part : image.simulator) {
        port += part + " ";
    }
    return port + "--speed max";
}

// A simulator on a pty or a TCP port, running until the object goes.
class RunningSimulator {
  public:
    RunningSimulator(const Image& image, const std::string& serial)
        : child_(command(image, {"--speed", "max", "--serial", serial})) {
        // The endpoint is announced on stderr once it is open.
        std::string text;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd fd{child_.stderrFd(), POLLIN, 0};
            if (::poll(&fd, 1, 1000) <= 0) {
                continue;
            }
            char c;
            if (::read(child_.stderrFd(), &c, 1) != 1) {
                break;
            }
            if (c != '\n') {
                text += c;
                continue;
            }
            if (text.rfind("serial: ", 0) == 0) {
                announced_ = text.substr(8);
                return;
            }
            text.clear();
        }
        ADD_FAILURE() << "the simulator did not announce its endpoint: " << text;
    }

    ~RunningSimulator() { child_.terminate(); }

    // "/dev/pts/N" or "tcp 127.0.0.1:PORT" as announced, turned into the tool's --port.
    std::string port() const {
        if (announced_.rfind("tcp ", 0) == 0) {
            return "tcp:" + announced_.substr(4);
        }
        return announced_;
    }

  private:
    Subprocess child_;
    std::string announced_;
};

// Writes the image's description to a file, as the build does beside each image. The
// name carries the process ID: ctest runs cases of this executable side by side.
std::string descriptionFile(const Image& image) {
    const std::string path = testing::TempDir() + "/" + image.name + image.engine + "_" +
                             std::to_string(::getpid()) + ".json";
    std::ofstream(path) << tools::runProgram(command(image, {"--describe"}), 30000);
    return path;
}

enum class Link { Exec, Tcp, Pty };

struct LinkCase {
    const Image* image;
    Link link;
};

std::string linkName(const testing::TestParamInfo<LinkCase>& info) {
    const char* link = info.param.link == Link::Exec  ? "Exec"
                       : info.param.link == Link::Tcp ? "Tcp"
                                                      : "Pty";
    return std::string(info.param.image->name) + info.param.image->engine + "_" + link;
}

class TolkOverLink : public testing::TestWithParam<LinkCase> {
  protected:
    // The tool's arguments to reach the target of this case.
    std::vector<std::string> target() {
        const LinkCase& c = GetParam();
        if (c.link == Link::Exec) {
            return {"--port", execPort(*c.image)};
        }
        sim_ = std::make_unique<RunningSimulator>(*c.image, c.link == Link::Tcp ? "tcp:0" : "pty");
        return {"--port", sim_->port(), "--model", descriptionFile(*c.image)};
    }

    std::unique_ptr<RunningSimulator> sim_;
};

std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST_P(TolkOverLink, InfoIdAndTemperature) {
    const Image& image = *GetParam().image;
    auto port = target();
    json info = runJson(port + std::vector<std::string>{"--json", "info"});
    EXPECT_EQ(info.value("processorCode", 0u), image.processorCode);
    EXPECT_EQ(info.value("maxDataLength", 0), 255);
    EXPECT_EQ(info.value("targetState", -1), 1);
    EXPECT_NE(info.value("tableAddress", 0u), 0u);

    json id = runJson(port + std::vector<std::string>{"--json", "id"});
    EXPECT_EQ(id.value("matches", false), true) << id.dump();

    // The default sensor reading stands for 30 degC on both boards; f072 reports a float.
    json t = runJson(port + std::vector<std::string>{"--json", "io", "temperature"});
    EXPECT_EQ(t.value("type", ""), image.processorCode == 0x0353 ? "float32" : "int16");
    EXPECT_NEAR(t.value("value", 0.0), 30.0, 1.0) << t.dump();
}

TEST_P(TolkOverLink, ScopeCapturesTriangle) {
    auto port = target();
    const std::string csv = testing::TempDir() + "/triangle_" + linkName({GetParam(), 0}) + "_" +
                            std::to_string(::getpid()) + ".csv";
    json s = runJson(port + std::vector<std::string>{"--json", "scope", "triangleIntegrator.out",
                                                     "--csv", csv, "--capture-timeout", "600000"});
    ASSERT_TRUE(s.contains("columns")) << s.dump();
    EXPECT_EQ(s["mode"], "linear");
    EXPECT_GT(s.value("records", 0), 404);  // more than one period of the triangle
    // The triangle spans -16579 .. +16547 raw.
    EXPECT_NEAR(s["columns"][0].value("min", 0.0), -0.506, 0.002);
    EXPECT_NEAR(s["columns"][0].value("max", 0.0), 0.505, 0.002);

    std::ifstream in(csv);
    std::string header, first, second;
    while (std::getline(in, header) && header.rfind("# ", 0) == 0) {
    }
    std::getline(in, first);
    std::getline(in, second);
    EXPECT_EQ(header, "time_s,triangleIntegrator.out");
    EXPECT_EQ(first.substr(0, 2), "0,");
    EXPECT_EQ(second.substr(0, 7), "0.0001,");
}

// A link the user keeps: a capture interrupted with Ctrl-C leaves the target idle and
// the line quiet, so the next command works at once.
class TolkOverKeptLink : public TolkOverLink {};

TEST_P(TolkOverKeptLink, InterruptedCapture_LeavesTheLinkReadyForTheNextCommand) {
    auto port = target();
    // A linear capture at the largest prescaler records for hours of target time.
    BackgroundTool capture(port + std::vector<std::string>{"scope", "sine.out", "--prescaler",
                                                           "65535", "--csv", "/dev/null"});
    ASSERT_TRUE(capture.waitFor("capturing"));
    Result stopped = capture.stop(SIGINT);
    EXPECT_EQ(stopped.status, 130) << stopped.err;
    EXPECT_NE(stopped.err.find("interrupted"), std::string::npos) << stopped.err;

    json info = runJson(port + std::vector<std::string>{"--json", "info"});
    EXPECT_EQ(info.value("processorCode", 0u), GetParam().image->processorCode);
    // The scope was put back to Idle: a short capture starts and ends as usual.
    json s = runJson(port + std::vector<std::string>{"--json", "scope", "squareSwitch.out",
                                                     "--capture-timeout", "600000"});
    EXPECT_EQ(s.value("mode", ""), "linear") << s.dump();
}

TEST_P(TolkOverKeptLink, SecondClient_IsToldTheLinkIsTaken) {
    auto port = target();
    BackgroundTool watch(port + std::vector<std::string>{"watch", "sine.out", "--interval", "100"});
    ASSERT_TRUE(watch.waitFor("time_s"));
    Result second = runTool(port + std::vector<std::string>{"info"});
    EXPECT_EQ(second.status, 1);
    const bool tcp = GetParam().link == Link::Tcp;
    EXPECT_NE(second.err.find(tcp ? "serves one client at a time" : "is in use"), std::string::npos)
        << second.err;
    Result stopped = watch.stop(SIGTERM);
    EXPECT_EQ(stopped.status, 130) << stopped.err;
    json info = runJson(port + std::vector<std::string>{"--json", "info"});
    EXPECT_EQ(info.value("maxDataLength", 0), 255);
}

INSTANTIATE_TEST_SUITE_P(Simulators, TolkOverKeptLink,
                         testing::Values(LinkCase{&kF051, Link::Tcp}, LinkCase{&kF072, Link::Tcp},
                                         LinkCase{&kF051, Link::Pty}, LinkCase{&kF072, Link::Pty},
                                         LinkCase{&kF051Emu, Link::Tcp},
                                         LinkCase{&kF072Emu, Link::Pty}),
                         linkName);

INSTANTIATE_TEST_SUITE_P(Simulators, TolkOverLink,
                         testing::Values(LinkCase{&kF051, Link::Exec}, LinkCase{&kF072, Link::Exec},
                                         LinkCase{&kF051, Link::Tcp}, LinkCase{&kF072, Link::Tcp},
                                         LinkCase{&kF051, Link::Pty}, LinkCase{&kF072, Link::Pty},
                                         LinkCase{&kF051Emu, Link::Exec},
                                         LinkCase{&kF072Emu, Link::Exec},
                                         LinkCase{&kF051Emu, Link::Tcp},
                                         LinkCase{&kF072Emu, Link::Pty}),
                         linkName);

class TolkOnImage : public testing::TestWithParam<const Image*> {};

std::string imageName(const testing::TestParamInfo<const Image*>& info) {
    return std::string(info.param->name) + info.param->engine;
}

TEST_P(TolkOnImage, ParameterSetGetRoundTrip) {
    const Image& image = *GetParam();
    RunningSimulator sim(image, "tcp:0");
    const std::vector<std::string> port{"--port", sim.port(), "--model", descriptionFile(image),
                                        "--json"};
    json set = runJson(port + std::vector<std::string>{"param", "set", "sine.phaseShift", "1234"});
    EXPECT_EQ(set.value("raw", 0), 1234) << set.dump();
    json get = runJson(port + std::vector<std::string>{"param", "get", "sine.phaseShift"});
    EXPECT_EQ(get.value("raw", 0), 1234) << get.dump();
    // A real for a FiP16 field, and hexadecimal.
    json amp =
        runJson(port + std::vector<std::string>{"param", "set", "sineAmplitude.value", "0.25"});
    EXPECT_EQ(amp.value("raw", 0), 8192);
    json whole = runJson(port + std::vector<std::string>{"param", "get", "sine"});
    ASSERT_EQ(whole["parameters"].size(), 3u) << whole.dump();
    EXPECT_EQ(whole["parameters"][1].value("raw", 0), 1234);
    json hex =
        runJson(port + std::vector<std::string>{"param", "set", "sine.phaseShift", "0xFFFF"});
    EXPECT_EQ(hex.value("raw", 0), -1);
    json state = runJson(port + std::vector<std::string>{"state", "4"});
    EXPECT_EQ(state.value("targetState", -1), 4);
}

TEST_P(TolkOnImage, ScopeCapturesSquareWaveOnTrigger) {
    const Image& image = *GetParam();
    const std::string csv =
        testing::TempDir() + "/square_" + image.name + "_" + std::to_string(::getpid()) + ".csv";
    json s =
        runJson({"--port", execPort(image), "--json", "scope", "squareSwitch.out",
                 image.squareOutport, "--trigger", "squareSwitch.out", "--level", "0.5",
                 "--prescaler", "2", "--pre", "0.25", "--csv", csv, "--capture-timeout", "600000"});
    ASSERT_TRUE(s.contains("columns")) << s.dump();
    EXPECT_EQ(s["mode"], "ring");
    EXPECT_DOUBLE_EQ(s.value("periodSeconds", 0.0), 0.0003);
    EXPECT_NEAR(s["columns"][0].value("min", 1.0), 0.0, 1e-9);
    EXPECT_NEAR(s["columns"][0].value("max", 0.0), 1.0, 0.001);

    // The record at time 0 is the first high one after a low one; the outport follows
    // the switch.
    std::ifstream in(csv);
    std::string line, previous;
    while (std::getline(in, line) && line.rfind("# ", 0) == 0) {
    }
    EXPECT_EQ(line, std::string("time_s,squareSwitch.out,") + image.squareOutport);
    bool sawTrigger = false;
    int rows = 0;
    while (std::getline(in, line)) {
        ++rows;
        double t = 0, square = 0, led = 0;
        ASSERT_EQ(std::sscanf(line.c_str(), "%lf,%lf,%lf", &t, &square, &led), 3) << line;
        EXPECT_EQ(square > 0.5, led > 0.5) << line;
        if (std::fabs(t) < 1e-9) {
            sawTrigger = true;
            EXPECT_GT(square, 0.5) << line;
            double ignored = 0, before = 1;
            std::sscanf(previous.c_str(), "%lf,%lf", &ignored, &before);
            EXPECT_LT(before, 0.5) << previous;
        }
        previous = line;
    }
    EXPECT_TRUE(sawTrigger);
    EXPECT_EQ(rows, s.value("records", 0));
}

TEST_P(TolkOnImage, OtherImagesDescription_IsRefused) {
    const Image& image = *GetParam();
    const Image& other = otherImage(image);
    const std::vector<std::string> port{"--port", execPort(image), "--model",
                                        descriptionFile(other)};
    for (const auto& command :
         std::vector<std::vector<std::string>>{{"param", "set", "sine.phaseShift", "1"},
                                               {"io", "temperature"},
                                               {"id"},
                                               {"scope", "triangleIntegrator.out"}}) {
        Result r = runTool(port + command);
        EXPECT_EQ(r.status, 1) << command[0];
        EXPECT_NE(r.err.find(command[0] == "id" ? "is not" : "refusing"), std::string::npos)
            << r.err;
    }
}

// The same image's other build: the same model identifier, other offsets. The tool
// tells them apart by where the target keeps its tables and names the right file.
TEST_P(TolkOnImage, OtherBuildsDescription_IsRefusedNamingTheRightFile) {
    const Image& image = *GetParam();
    const bool emulated = std::string(image.engine) == "_Emulated";
    const Image& otherBuild = &image == &kF051      ? kF051Emu
                              : &image == &kF072    ? kF072Emu
                              : &image == &kF051Emu ? kF051
                                                    : kF072;
    const std::vector<std::string> port{"--port", execPort(image), "--model",
                                        descriptionFile(otherBuild)};
    const std::string rightFile = emulated ? std::string("build/") + (image.name + 9) + "/" +
                                                 image.name + "/" + image.name + ".json"
                                           : std::string(image.name) + "_sim --describe";
    for (const auto& command :
         std::vector<std::vector<std::string>>{{"param", "get", "sine"},
                                               {"io", "temperature"},
                                               {"watch", "sine.out", "--count", "1"}}) {
        Result r = runTool(port + command);
        EXPECT_EQ(r.status, 1) << command[0];
        EXPECT_NE(r.err.find("refusing to act"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(emulated ? "runs the ARM image" : "host simulator build of"),
                  std::string::npos)
            << r.err;
        EXPECT_NE(r.err.find(rightFile), std::string::npos) << r.err;
    }
}

TEST_P(TolkOnImage, SavedParameterSet_IsPutBackAfterARestart) {
    const Image& image = *GetParam();
    const std::string description = descriptionFile(image);
    const std::string set =
        testing::TempDir() + "/set_" + image.name + "_" + std::to_string(::getpid()) + ".json";
    {
        RunningSimulator sim(image, "tcp:0");
        const std::vector<std::string> target{"--port", sim.port(), "--model", description};
        runJson(target + std::vector<std::string>{"--json", "param", "set", "sine.offset", "0.25"});
        runJson(target +
                std::vector<std::string>{"--json", "param", "set", "sine.phaseShift", "1234"});
        json saved = runJson(target + std::vector<std::string>{"--json", "param", "save", set});
        EXPECT_GT(saved.value("parameters", 0), 2) << saved.dump();
    }
    RunningSimulator restarted(image, "tcp:0");
    const std::vector<std::string> target{"--port", restarted.port(), "--model", description,
                                          "--json"};
    json fresh = runJson(target + std::vector<std::string>{"param", "get", "sine.offset"});
    EXPECT_EQ(fresh.value("raw", -1), 0) << "the restarted target should be at its defaults";

    json loaded = runJson(target + std::vector<std::string>{"param", "load", set});
    ASSERT_EQ(loaded["changed"].size(), 2u) << loaded.dump();
    EXPECT_EQ(loaded["changed"][0].value("name", ""), "sine.phaseShift");
    EXPECT_EQ(loaded["changed"][1].value("name", ""), "sine.offset");
    EXPECT_EQ(loaded["refused"].size(), 0u);
    EXPECT_EQ(
        runJson(target + std::vector<std::string>{"param", "get", "sine.offset"}).value("raw", 0),
        8192);
    EXPECT_EQ(runJson(target + std::vector<std::string>{"param", "get", "sine.phaseShift"})
                  .value("raw", 0),
              1234);
}

TEST_P(TolkOnImage, ParameterSetOfTheOtherImage_IsRefusedUnwritten) {
    const Image& image = *GetParam();
    const Image& other = otherImage(image);
    const std::string set =
        testing::TempDir() + "/other_" + image.name + "_" + std::to_string(::getpid()) + ".json";
    runJson({"--port", execPort(other), "--json", "param", "save", set});
    Result r = runTool({"--port", execPort(image), "param", "load", set});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(std::string("refusing to load ") + set), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(other.name), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
}

TEST_P(TolkOnImage, Watch_ReportsATargetRestart) {
    const Image& image = *GetParam();
    // The hang comes at a time of the target's own, which a sanitizer build on a loaded
    // machine reaches far later than the wall clock says, but the tool's start-up can be
    // slower still. When the board has reset before the watch took the state it starts
    // from, the run shows nothing, so it is run again with the hang twice as late.
    unsigned hangAfterMs = image.hangAfterMs;
    for (int attempt = 0; attempt < 4; ++attempt, hangAfterMs *= 2) {
        // In real time, so that the tool reaches the target before the hang.
        Subprocess sim(command(
            image, {"--serial", "tcp:0", "--hang-after", std::to_string(hangAfterMs) + "ms"}));
        std::string announced;
        {
            std::string line;
            char c;
            while (::read(sim.stderrFd(), &c, 1) == 1 && c != '\n') {
                line += c;
            }
            ASSERT_EQ(line.rfind("serial: tcp ", 0), 0u) << line;
            announced = "tcp:" + line.substr(12);
        }
        const std::vector<std::string> target{"--port", announced, "--model",
                                              descriptionFile(image)};
        runTool(target + std::vector<std::string>{"state", "3"});
        // A request the restart cuts off (a poll, or one of the look's) is never
        // answered; the watch waits out its reply time-out before it looks again,
        // which must end well within the wait below.
        BackgroundTool watch(target + std::vector<std::string>{"--timeout", "20000", "watch",
                                                               "sine.out", "--interval", "200"});
        // The header comes once the watch has read the target state it compares with.
        ASSERT_TRUE(watch.waitFor("time_s"));
        std::string simOut, simErr;
        for (size_t seen = 1; seen != simErr.size();) {
            seen = simErr.size();
            sim.readOutput(simOut, simErr, 0);
        }
        if (simErr.find("watchdog reset") != std::string::npos) {
            watch.stop(SIGINT);
            continue;
        }
        const bool restarted =
            watch.waitFor("the target has restarted: the target state went from 3 back to 1");
        Result r = watch.stop(SIGINT);
        EXPECT_TRUE(restarted) << "watch printed:\n" << r.out << r.err;
        EXPECT_EQ(r.status, 130) << r.err;
        sim.terminate();
        return;
    }
    FAIL() << "the board reset before the watch started, also with a hang after " << hangAfterMs / 2
           << " ms";
}

INSTANTIATE_TEST_SUITE_P(Simulators, TolkOnImage,
                         testing::Values(&kF051, &kF072, &kF051Emu, &kF072Emu), imageName);

// A reset can cut off any request of a watch, also one of the look that compares the
// target with its start (the look reads the target state and every parameter, so it
// is on the line for much of each second). The relay loses the look's state request
// the way such a reset does: the watch must look again, and report the restart it
// then finds or, with no restart behind the lost reply, fail with the time-out.
TEST(TolkWatch, AReplyLostInTheRestartLook_IsSurvivedOnlyWhenTheTargetRestarted) {
    struct Case {
        bool restarted;
        int status;
        const char* message;
    };
    const Case cases[] = {
        {true, 0, "the target has restarted: the target state went from 3 back to 1"},
        {false, 1, "no reply from the target within 10000 ms (service 1 (read target state)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.restarted ? "restarted" : "not restarted");
        RunningSimulator sim(kF051, "tcp:0");
        const std::string description = descriptionFile(kF051);
        ASSERT_EQ(runTool({"--port", sim.port(), "--model", description, "state", "3"}).status, 0);
        const std::string simPort = sim.port().substr(sim.port().rfind(':') + 1);
        // The first state request is the watch's first look; the second, a second
        // later, is the look that loses its reply.
        tolktest::LossyRelay relay(static_cast<uint16_t>(std::stoi(simPort)), 1, 2, c.restarted);
        Result r = runTool({"--port", "tcp:127.0.0.1:" + std::to_string(relay.port()), "--model",
                            description, "--timeout", "10000", "watch", "sine.out", "--interval",
                            "200", "--count", "12"});
        EXPECT_TRUE(relay.dropped());
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
}

TEST(TolkErrors, UnknownNameAndBadValue_AreExplained) {
    const std::vector<std::string> port{"--port", execPort(kF051)};
    Result unknown = runTool(port + std::vector<std::string>{"param", "get", "sine.phaseShit"});
    EXPECT_EQ(unknown.status, 1);
    EXPECT_NE(unknown.err.find("did you mean: sine.phaseShift"), std::string::npos) << unknown.err;
    Result range = runTool(port + std::vector<std::string>{"param", "set", "sine.offset", "1.5"});
    EXPECT_EQ(range.status, 2);
    EXPECT_NE(range.err.find("-1.0 .. 1.0"), std::string::npos) << range.err;
    Result state = runTool(port + std::vector<std::string>{"state", "6"});
    EXPECT_EQ(state.status, 2);
    EXPECT_NE(state.err.find("not 0 to 5"), std::string::npos) << state.err;
}

// A port where nothing listens: commands that fail before they reach a target must
// not get as far as connecting. The port stays bound, without listening, for the
// whole run, so a connection to it is refused and no other process can take it.
std::string deadPort() {
    static const uint16_t port = [] {
        const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof addr;
        if (::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &length) != 0) {
            ADD_FAILURE() << "cannot bind a loopback port";
        }
        return ntohs(addr.sin_port);
    }();
    return "tcp:127.0.0.1:" + std::to_string(port);
}

// A set with one number that is not exact is refused as a whole: the good entry
// before it is not written either.
TEST(TolkParamLoad, InexactNumber_RefusesTheSetAndWritesNothing) {
    RunningSimulator sim(kF051, "tcp:0");
    const std::vector<std::string> target{"--port", sim.port(), "--model", descriptionFile(kF051),
                                          "--json"};
    const std::string set = testing::TempDir() + "/inexact_" + std::to_string(::getpid()) + ".json";
    json saved = runJson(target + std::vector<std::string>{"param", "save", set});
    const std::string identifier = saved["modelIdentifier"].dump();
    const std::vector<std::pair<std::string, std::string>> cases = {
        {identifier,
         R"({"name": "sine.phaseShift", "type": "int16", "raw": 18446744073709551615})"},
        {identifier, R"({"name": "sine.phaseShift", "type": "int16", "raw": 1.5})"},
        {std::to_string(saved["modelIdentifier"].get<uint64_t>() + (1ull << 32)),
         R"({"name": "sine.phaseShift", "type": "int16", "raw": 5})"},
        {identifier + ".5", R"({"name": "sine.phaseShift", "type": "int16", "raw": 5})"},
    };
    for (const auto& [id, bad] : cases) {
        std::ofstream(set)
            << R"({"format": "tolk-parameter-set", "version": 1, "image": "firmware_f051", "modelIdentifier": )"
            << id << R"(, "parameters": [{"name": "sine.offset", "type": "FiP16", "raw": 8192}, )"
            << bad << "]}";
        Result r = runTool(target + std::vector<std::string>{"param", "load", set});
        EXPECT_EQ(r.status, 1) << bad;
        EXPECT_NE(r.out.find(set), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("json.exception"), std::string::npos) << r.out;
    }
    // The target keeps its defaults: sine.offset 0, not the 8192 of the good entry.
    json offset = runJson(target + std::vector<std::string>{"param", "get", "sine.offset"});
    EXPECT_EQ(offset.value("raw", -1), 0) << offset.dump();
}

// A description that is no file, or one without end, is refused in a sentence.
TEST(TolkErrors, ModelThatIsNoDescription_IsRefusedInASentence) {
    const std::vector<std::pair<std::string, const char*>> cases = {
        {"/dev/zero", "is larger than 4 MiB"},
        {testing::TempDir(), "it is a directory, not a file"},
    };
    for (const auto& [path, expected] : cases) {
        Result r = runTool({"--port", deadPort(), "--model", path, "param", "get", "sine.offset"});
        EXPECT_EQ(r.status, 1) << path;
        EXPECT_NE(r.err.find(expected), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("not valid JSON"), std::string::npos) << r.err;
    }
}

// An output that cannot be written fails the command, the plot as the CSV, and so
// does a standard output that cannot take the result.
TEST(TolkScope, UnwritableOutputs_FailTheCommand) {
    const std::vector<std::vector<std::string>> cases = {
        {"--png", "/dev/full", "--csv",
         testing::TempDir() + "/full_" + std::to_string(::getpid()) + ".csv"},
        {"--csv", "/dev/full"},
    };
    for (const auto& outputs : cases) {
        std::vector<std::string> args{"--port",   execPort(kF051),     "scope",
                                      "sine.out", "--capture-timeout", "600000"};
        args.insert(args.end(), outputs.begin(), outputs.end());
        Result r = runTool(args);
        EXPECT_EQ(r.status, 1) << outputs[0] << ": " << r.err;
        EXPECT_NE(r.err.find("cannot write"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("plot ->"), std::string::npos) << r.err;
    }
    Result toFull = runShell(std::string(TOLK_EXE) + " --timeout 120000 --port '" +
                             execPort(kF051) + "' info >/dev/full");
    EXPECT_EQ(toFull.status, 1) << toFull.err;
    EXPECT_NE(toFull.err.find("cannot write the output"), std::string::npos) << toFull.err;
}

TEST(TolkCommandLine, UsageErrors_ExitWith2BeforeTheLinkIsOpened) {
    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    const std::string missingFolder = testing::TempDir() + "/no-such-folder/x.csv";
    const Case cases[] = {
        {{"--port", deadPort(), "frob"}, "unknown subcommand 'frob'; the subcommands are info"},
        {{"--port", deadPort(), "param", "frob"}, "unknown subcommand 'param frob'"},
        {{"--port", "tcp:127.0.0.1:99999", "info"}, "must be a number from 1 to 65535"},
        {{"--port", "tcp:127.0.0.1:0", "info"}, "must be a number from 1 to 65535"},
        {{"--port", deadPort(), "scope", "sine.out", "--level", "0.5"},
         "--level has no effect without --trigger"},
        {{"--port", deadPort(), "scope", "sine.out", "--trigger", "sine.out", "--wait", "3",
          "--pre", "0.5"},
         "--pre belongs to a ring capture"},
        {{"--port", deadPort(), "scope", "sine.out", "--csv", missingFolder}, "does not exist"},
        {{"--port", deadPort(), "param", "save", missingFolder}, "does not exist"},
        {{"--port", deadPort(), "state", "6"}, "not 0 to 5"},
        {{"--port", "", "info"}, "--port is empty"},
        {{"--port", "exec:", "info"}, "exec: needs a command"},
        {{"--port", "exec: ", "io", "temperature"}, "exec: needs a command"},
        {{"--port", deadPort(), "serve", "--listen", "127.0.0.1"}, "bad --listen '127.0.0.1'"},
    };
    for (const Case& c : cases) {
        Result r = runTool(c.args);
        EXPECT_EQ(r.status, 2) << c.args.back() << ": " << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("cannot connect"), std::string::npos) << r.err;
    }
}

TEST(TolkCommandLine, HelpVersionAndJsonErrors) {
    Result version = runTool({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind("tolk ", 0), 0u) << version.out;
    Result help = runTool({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("2 a bad command line; 130 interrupted"), std::string::npos)
        << help.out;
    Result stateHelp = runTool({"state", "--help"});
    EXPECT_NE(stateHelp.out.find("1 from the end of its start-up"), std::string::npos)
        << stateHelp.out;

    Result refused = runTool({"--json", "--port", deadPort(), "info"});
    EXPECT_EQ(refused.status, 1);
    json error = json::parse(refused.out);
    EXPECT_EQ(error.value("exitStatus", 0), 1);
    EXPECT_NE(error.value("error", "").find("nothing listens there"), std::string::npos)
        << refused.out;
    Result usage = runTool({"--json", "--port", deadPort(), "frob"});
    EXPECT_EQ(usage.status, 2);
    EXPECT_EQ(json::parse(usage.out).value("exitStatus", 0), 2) << usage.out;
}

TEST(TolkErrors, UnreadableMemory_IsSaidInWords) {
    Result r = runTool({"--port", execPort(kF051), "mem", "read", "0x0", "16"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("address 0x00000000 is not readable on this target"), std::string::npos)
        << r.err;
}

TEST(TolkScope, CsvDash_WritesTheSettingsAndRecordsToStandardOutput) {
    Result r = runTool({"--port", execPort(kF072), "scope", "temperature", "sine.out", "--csv", "-",
                        "--capture-timeout", "600000"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::istringstream in(r.out);
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "# tolk scope capture of firmware_f072, 682 records");
    std::getline(in, line);
    EXPECT_NE(line.find("temperature (float32, degC)"), std::string::npos) << line;
    while (std::getline(in, line) && line.rfind("# ", 0) == 0) {
    }
    EXPECT_EQ(line, "time_s,temperature,sine.out");
}

TEST(TolkErrors, SilentTarget_TimesOutWithMessage) {
    // A listening socket that nobody serves: the connection opens, no reply comes.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
    ASSERT_EQ(::listen(fd, 1), 0);
    socklen_t len = sizeof(a);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    Result r = runTool({"--port", "tcp:127.0.0.1:" + std::to_string(ntohs(a.sin_port)), "--timeout",
                        "200", "state"});
    ::close(fd);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("no reply from the target within 200 ms"), std::string::npos) << r.err;
}

}  // namespace
