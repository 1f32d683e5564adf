// What the server makes of the target it is given: a simulator it started itself
// (exec:) ends on the stop signals and, told to end, is not started again; the other
// build's description of the same image is refused in a sentence naming the right one.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ServeHarness.h"

namespace {

using serve_test::announcedPort;
using serve_test::descriptionFile;
using serve_test::kF051;
using serve_test::Server;
using serve_test::Simulator;

// The server's children that are still running (not ended, not a zombie); /proc lists
// them per thread, and any of the server's threads may have started the program.
std::vector<pid_t> runningChildren(pid_t parent) {
    std::vector<pid_t> found;
    std::error_code error;
    const std::string tasks = "/proc/" + std::to_string(parent) + "/task";
    for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
        std::ifstream children(task.path() / "children");
        pid_t pid = 0;
        while (children >> pid) {
            std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
            std::string line;
            std::getline(stat, line);
            const size_t close = line.rfind(')');
            if (close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z') {
                found.push_back(pid);
            }
        }
    }
    return found;
}

TEST(ServeExec, StopSignalToTheSimulator_EndsItWithinASecondAndItIsNotRestarted) {
    const std::string description = descriptionFile(kF051);
    for (int signo : {SIGTERM, SIGINT, SIGKILL}) {
        SCOPED_TRACE(signo);
        Server server(std::string("exec:") + kF051.simulator + " --speed max", description);
        ASSERT_EQ(server.get("/api/target").status, 200);
        const std::vector<pid_t> before = runningChildren(server.pid());
        ASSERT_EQ(before.size(), 1u);
        const auto sent = std::chrono::steady_clock::now();
        ::kill(before[0], signo);
        while (!runningChildren(server.pid()).empty() &&
               std::chrono::steady_clock::now() < sent + std::chrono::seconds(5)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        const auto took = std::chrono::steady_clock::now() - sent;
        EXPECT_LT(took, std::chrono::seconds(1))
            << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
        for (int i = 0; i < 3; ++i) {
            const Server::Reply r = server.get("/api/target");
            EXPECT_EQ(r.status, 502) << r.text;
            EXPECT_NE(r.text.find("not started again"), std::string::npos) << r.text;
        }
        EXPECT_TRUE(runningChildren(server.pid()).empty());
    }
}

TEST(ServeBuild, TheArmImagesDescriptionOnTheSimulator_IsShownReadOnlyNamingTheRightFile) {
    Simulator sim(kF051);
    Server server(sim.port(), TOLK_F051_ARM_DESCRIPTION);
    const Server::Reply target = server.get("/api/target");
    ASSERT_EQ(target.status, 200) << target.text;
    EXPECT_EQ(target.body["matches"], false);
    EXPECT_EQ(target.body["modelIdentifier"], target.body["expectedIdentifier"]);
    EXPECT_EQ(target.body["build"], "arm-image");
    const std::string why = target.body.value("buildMismatch", "");
    EXPECT_NE(why.find("firmware_f051_sim --describe"), std::string::npos) << why;
    // Refused, not a lost link: the target still answers.
    for (const Server::Reply& r :
         {server.get("/api/values"),
          server.post("/api/param", {{"name", "sine.phaseShift"}, {"raw", 1}})}) {
        EXPECT_EQ(r.status, 409) << r.text;
    }
    EXPECT_EQ(server.get("/api/target").body["connected"], true);
}

namespace restart_test {

using nlohmann::json;

// Polls GET /api/restart until it reports one, for up to `wait`.
json awaitRestart(const Server& server, std::chrono::milliseconds wait) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    json r;
    while (std::chrono::steady_clock::now() < deadline) {
        r = server.get("/api/v1/restart").body;
        if (r.is_object()) {
            return r;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return r;
}

json parameter(const Server& server, const std::string& block, const std::string& field) {
    return server.get("/api/values").body["blocks"][block]["parameters"][field];
}

// A watchdog reset inside the simulator (the link stays up) and a simulator started
// anew on the same port (the link is opened again): both are reported within 2 s
// with the tuned value they lost, and one request puts it back.
TEST(ServeRestart, WatchdogResetAndNewSimulator_AreReportedAndTheTunedValuesPutBack) {
    const std::string description = descriptionFile(kF051);
    for (const bool watchdog : {true, false}) {
        SCOPED_TRACE(watchdog ? "watchdog reset" : "new simulator");
        // Real time: the hang comes 3 s after the start, the reset 1 watchdog period later.
        // The new simulator takes the port the first one was given.
        auto start = [&](uint16_t port) {
            return std::make_unique<tools::Subprocess>(
                std::vector<std::string>{kF051.simulator, "--serial", "tcp:" + std::to_string(port),
                                         "--hang-after", watchdog ? "3s" : "1000s"});
        };
        auto sim = start(0);
        const uint16_t port = announcedPort(sim->stderrFd());
        Server server(port, description);
        ASSERT_EQ(server.post("/api/state", {{"state", 3}}).status, 200);
        ASSERT_EQ(
            server.post("/api/param", {{"name", "sineAmplitude.value"}, {"value", 0.25}}).status,
            200);
        // The server's own edits are no restart.
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        EXPECT_TRUE(server.get("/api/v1/restart").body.is_null());
        auto restarted = std::chrono::steady_clock::now();
        if (!watchdog) {
            sim.reset();
            sim = start(port);
            restarted = std::chrono::steady_clock::now();
        }
        const json r = awaitRestart(server, std::chrono::seconds(watchdog ? 8 : 4));
        ASSERT_TRUE(r.is_object()) << r.dump();
        if (!watchdog) {
            EXPECT_LT(std::chrono::steady_clock::now() - restarted, std::chrono::seconds(2));
        }
        // A look the reset falls into has read the state before it and the parameters
        // after: either sign may be the one that shows the restart.
        EXPECT_NE(
            r.value("message", "").find(watchdog ? "the target has restarted" : "opened again"),
            std::string::npos)
            << r.dump();
        ASSERT_EQ(r["lost"].size(), 1u) << r.dump();
        EXPECT_EQ(r["lost"][0]["name"], "sineAmplitude.value");
        EXPECT_EQ(r["lost"][0]["tuned"], "0.25 (8192)");
        EXPECT_NE(parameter(server, "sineAmplitude", "value")["raw"], 8192);

        const Server::Reply restored = server.post("/api/v1/restart/restore", json::object());
        ASSERT_EQ(restored.status, 200) << restored.text;
        bool changed = false;
        for (const json& p : restored.body["parameters"]) {
            if (p["name"] == "sineAmplitude.value") {
                changed = p["outcome"] == "changed";
            }
        }
        EXPECT_TRUE(changed) << restored.text;
        EXPECT_EQ(parameter(server, "sineAmplitude", "value")["raw"], 8192);
        EXPECT_TRUE(server.get("/api/v1/restart").body.is_null());
        // Nothing left to put back.
        EXPECT_EQ(server.post("/api/v1/restart/restore", json::object()).status, 409);
    }
}

}  // namespace restart_test

// The token outlives the server: kept in the user's configuration directory, readable
// by the user alone, the same after a restart; --new-token makes another, and the old
// one is refused.
TEST(ServeToken, KeptAcrossRestarts_AndRotatedOnRequest) {
    const std::string home = testing::TempDir() + "/serve_token_" + std::to_string(::getpid());
    std::filesystem::remove_all(home);
    std::filesystem::create_directories(home);
    const std::string runHome = std::getenv("XDG_CONFIG_HOME");
    ::setenv("XDG_CONFIG_HOME", home.c_str(), 1);
    Simulator sim(kF051);
    const std::string description = descriptionFile(kF051);
    const std::string port = "tcp:127.0.0.1:" + std::to_string(sim.port());
    std::string first;
    {
        Server server(port, description);
        first = server.token();
    }
    struct stat st {};
    ASSERT_EQ(::stat((home + "/tolk/token").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat((home + "/tolk").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 077, 0u);
    {
        Server again(port, description);
        EXPECT_EQ(again.token(), first);
        EXPECT_EQ(again.post("/api/v1/state", {{"state", 2}}).status, 200);
    }
    // A token file others can read is not used again.
    ::chmod((home + "/tolk/token").c_str(), 0644);
    std::string third;
    {
        Server server(port, description);
        third = server.token();
        EXPECT_NE(third, first);
    }
    Server rotated(port, description, {"--new-token"});
    EXPECT_NE(rotated.token(), third);
    EXPECT_NE(rotated.token(), "");
    const Server::Reply old = rotated.post("/api/v1/state", {{"state", 2}}, &third);
    EXPECT_EQ(old.status, 403) << old.text;
    EXPECT_EQ(old.body.value("kind", ""), "forbidden");
    ::setenv("XDG_CONFIG_HOME", runHome.c_str(), 1);
}

// An f072 capture of sine, triangle and the temperature in degC: the capture names an
// axis per quantity, so the temperature does not flatten the full-scale traces.
TEST(ServeAxes, F072CaptureOfSineTriangleAndTemperature_HasAnAxisPerQuantity) {
    Simulator sim(serve_test::kF072);
    Server server(sim.port(), descriptionFile(serve_test::kF072));
    const Server::Reply r =
        server.post("/api/v1/scope/capture",
                    {{"channels", {"sine.out", "triangleIntegrator.out", "temperature"}},
                     {"trigger", nullptr}});
    ASSERT_EQ(r.status, 200) << r.text.substr(0, 300);
    const nlohmann::json& axes =
        r.body.contains("axes") ? r.body["axes"] : r.body["capture"]["axes"];
    ASSERT_EQ(axes.size(), 2u) << axes.dump();
    EXPECT_EQ(axes[0]["columns"], nlohmann::json({0, 1}));
    EXPECT_EQ(axes[1]["label"], "degC");
    EXPECT_EQ(axes[1]["columns"], nlohmann::json({2}));
}

// An input wired from an inport (f072: frequencySelect.control from the button) is read
// through its pointer, as the command line reads it: the page's values, the command
// line's param get and the inport itself agree, the button pressed or not.
TEST(ServeInputs, AnInportWiredInput_ReadsAsTheCommandLineReadsIt) {
    const std::string description = descriptionFile(serve_test::kF072);
    std::set<int64_t> seen;
    for (const char* button : {"released", "pressed"}) {
        SCOPED_TRACE(button);
        tools::Subprocess sim({serve_test::kF072.simulator, "--speed", "max", "--serial", "tcp:0",
                               "--button", button});
        Server server(announcedPort(sim.stderrFd()), description);
        const Server::Reply values = server.get("/api/v1/values");
        ASSERT_EQ(values.status, 200) << values.text.substr(0, 300);
        const nlohmann::json& control =
            values.body["blocks"]["frequencySelect"]["inputs"]["control"];
        ASSERT_TRUE(control.contains("raw")) << values.text.substr(0, 300);
        // The command line, through this server.
        const nlohmann::json cli = nlohmann::json::parse(
            tools::runProgram(
                {TOLK_EXE, "--port", "http://127.0.0.1:" + std::to_string(server.port()), "--json",
                 "watch", "frequencySelect.control", "--count", "1"},
                60000),
            nullptr, false);
        ASSERT_TRUE(cli.is_object() && cli.contains("values")) << cli.dump();
        EXPECT_EQ(control["value"], cli["values"]["frequencySelect.control"]) << cli.dump();
        EXPECT_EQ(control["raw"], values.body["inports"]["button"]["raw"]);
        // One fed by a block's output shows that output.
        EXPECT_EQ(values.body["blocks"]["squareSwitch"]["inputs"]["control"]["raw"].is_number(),
                  true);
        seen.insert(control["raw"].get<int64_t>());
        sim.terminate();
    }
    EXPECT_EQ(seen.size(), 2u) << "the input does not follow the button";
}

}  // namespace
