// Parameter sets through the server, as the page keeps them: saved under a name in a
// folder of their own, listed, compared with the start-up values and with the values
// in force, loaded back with each change and refusal reported; the very files the
// command line's `param save` and `param load` use, both ways.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "CuttableRelay.h"
#include "ServeHarness.h"

namespace {

using nlohmann::json;
using namespace serve_test;
namespace fs = std::filesystem;

std::string readFile(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Every file in the folder, hidden ones too: a temporary file left behind shows here.
std::vector<std::string> filesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The change reported for `name` in a diff's list, null when there is none.
json changeOf(const json& changes, const std::string& name) {
    for (const json& c : changes) {
        if (c["name"] == name) {
            return c;
        }
    }
    return nullptr;
}

// A thread that is waited for however the test ends.
struct Joined {
    std::thread thread;
    ~Joined() {
        if (thread.joinable()) {
            thread.join();
        }
    }
};

class ServeSets : public testing::Test {
  protected:
    static void SetUpTestSuite() { description_ = new std::string(descriptionFile(kF051)); }
    static void TearDownTestSuite() { delete description_; }

    static fs::path freshFolder(const std::string& name) {
        const fs::path folder = fs::path(testing::TempDir()) /
                                ("serve_sets_" + name + "_" + std::to_string(::getpid()));
        fs::remove_all(folder);
        return folder;
    }

    void setAmplitude(double value) {
        const Server::Reply r =
            server_.post("/api/v1/param", {{"name", "sineAmplitude.value"}, {"value", value}});
        ASSERT_EQ(r.status, 200) << r.text;
    }
    int64_t amplitudeRaw() {
        return server_.get("/api/v1/values")
            .body["blocks"]["sineAmplitude"]["parameters"]["value"]["raw"];
    }
    // The command line through this server.
    std::string tolk(std::vector<std::string> args) {
        std::vector<std::string> argv{TOLK_EXE, "--port",
                                      "http://127.0.0.1:" + std::to_string(server_.port()),
                                      "--token", server_.token()};
        argv.insert(argv.end(), args.begin(), args.end());
        return tools::runProgram(argv, 120000);
    }

    const fs::path folder_ =
        freshFolder(testing::UnitTest::GetInstance()->current_test_info()->name());
    Simulator sim_{kF051};
    Server server_{"tcp:127.0.0.1:" + std::to_string(sim_.port()),
                   *description_,
                   {"--sets", folder_.string()}};
    static std::string* description_;
};

std::string* ServeSets::description_ = nullptr;

// Save under a name, list, compare, change, load back: the kept file is the one
// `param save` writes, the comparisons name each changed parameter with both values
// and its unit, and every page is told who saved and loaded which set.
TEST_F(ServeSets, SavedByName_ListedComparedAndLoadedBack) {
    std::string events;
    std::atomic<bool> seen{false};
    Joined listener;
    listener.thread = std::thread([&] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        server_.client()->Get("/api/v1/events", [&](const char* data, size_t n) {
            events.append(data, n);
            seen = events.find("\"action\":\"saved\"") != std::string::npos &&
                   events.find("\"action\":\"loaded\"") != std::string::npos;
            return !seen && std::chrono::steady_clock::now() < deadline;
        });
    });

    const Server::Reply empty = server_.get("/api/v1/sets");
    ASSERT_EQ(empty.status, 200) << empty.text;
    EXPECT_EQ(empty.body["folder"], folder_.string());
    EXPECT_EQ(empty.body["sets"], json::array());

    setAmplitude(0.25);
    const Server::Reply saved = server_.post("/api/v1/sets/save", {{"name", "tuned"}});
    ASSERT_EQ(saved.status, 200) << saved.text;
    EXPECT_EQ(saved.body["file"], (folder_ / "tuned.json").string());
    // No temporary file is left beside it, and it is what GET /params answers.
    EXPECT_EQ(filesIn(folder_), std::vector<std::string>{"tuned.json"});
    EXPECT_EQ(json::parse(readFile(folder_ / "tuned.json")), server_.get("/api/v1/params").body);
    const Server::Reply file = server_.get("/api/v1/sets/file?name=tuned");
    EXPECT_EQ(file.status, 200);
    EXPECT_EQ(file.text, readFile(folder_ / "tuned.json"));

    // A kept name is not written over unless asked.
    const Server::Reply again = server_.post("/api/v1/sets/save", {{"name", "tuned"}});
    EXPECT_EQ(again.status, 409) << again.text;
    EXPECT_EQ(server_.post("/api/v1/sets/save", {{"name", "tuned.json"}, {"replace", true}}).status,
              200);
    EXPECT_EQ(filesIn(folder_), std::vector<std::string>{"tuned.json"});

    const json list = server_.get("/api/v1/sets").body["sets"];
    ASSERT_EQ(list.size(), 1u) << list.dump();
    EXPECT_EQ(list[0]["name"], "tuned");
    EXPECT_EQ(list[0]["image"], "firmware_f051");
    EXPECT_EQ(list[0]["parameters"], saved.body["parameters"]);

    // The values in force against the start-up values: the one edit.
    const json sinceStart = server_.post("/api/v1/sets/diff", json::object()).body;
    ASSERT_EQ(sinceStart["startup"]["changes"].size(), 1u) << sinceStart.dump();
    const json amplitude = sinceStart["startup"]["changes"][0];
    EXPECT_EQ(amplitude["name"], "sineAmplitude.value");
    EXPECT_EQ(amplitude["old"], "0.5 (16384)");
    EXPECT_EQ(amplitude["new"], "0.25 (8192)");
    EXPECT_TRUE(amplitude.contains("unit"));
    EXPECT_EQ(sinceStart["current"]["changes"], json::array());

    // The kept set against another value in force, then loaded.
    setAmplitude(0.125);
    const json before = server_.post("/api/v1/sets/diff", {{"name", "tuned"}}).body;
    EXPECT_EQ(before["set"], "set 'tuned'");
    EXPECT_EQ(changeOf(before["current"]["changes"], "sineAmplitude.value")["old"], "0.125 (4096)");
    EXPECT_EQ(changeOf(before["startup"]["changes"], "sineAmplitude.value")["old"], "0.5 (16384)");
    EXPECT_EQ(before["current"]["changes"].size(), 1u) << before.dump();

    const Server::Reply loaded = server_.post("/api/v1/sets/load", {{"name", "tuned"}});
    ASSERT_EQ(loaded.status, 200) << loaded.text;
    ASSERT_EQ(loaded.body["changed"].size(), 1u) << loaded.text;
    EXPECT_EQ(loaded.body["changed"][0]["name"], "sineAmplitude.value");
    EXPECT_EQ(loaded.body["changed"][0]["before"], "0.125 (4096)");
    EXPECT_EQ(loaded.body["changed"][0]["after"], "0.25 (8192)");
    EXPECT_EQ(loaded.body["refused"], json::array());
    EXPECT_EQ(amplitudeRaw(), 8192);

    listener.thread.join();
    EXPECT_TRUE(seen) << events;
    EXPECT_NE(events.find("\"saved\":\"tuned\""), std::string::npos) << events;
    EXPECT_NE(events.find("\"source\":\"set 'tuned'\""), std::string::npos) << events;
}

// A name that would leave the folder, or is no plain name, is refused with the reason
// by every request that takes one, and nothing is written anywhere.
TEST_F(ServeSets, NamesThatWouldLeaveTheFolder_AreRefusedSayingWhy) {
    const std::vector<std::pair<std::string, const char*>> cases = {
        {"", "needs a name"},
        {".json", "begins with '.'"},
        {"../outside", "names a path"},
        {"/tmp/outside", "names a path"},
        {"a/b", "names a path"},
        {"a\\b", "names a path"},
        {"..", "begins with '.'"},
        {".hidden", "begins with '.'"},
        {"-rf", "begins with '-'"},
        {std::string("a\0b", 3), "NUL"},
        {std::string(65, 'a'), "65 characters long"},
        {"two words", "holds ' '"},
        {"caf\xC3\xA9", "holds byte 0xC3"},
    };
    for (const auto& [name, why] : cases) {
        SCOPED_TRACE(json(name).dump());
        for (const char* path : {"/api/v1/sets/save", "/api/v1/sets/load", "/api/v1/sets/diff"}) {
            const Server::Reply r = server_.post(path, {{"name", name}});
            EXPECT_EQ(r.status, 400) << path << ": " << r.text;
            EXPECT_NE(r.body.value("error", "").find(why), std::string::npos) << r.text;
        }
    }
    // In the query too, where a NUL comes as %00.
    for (const char* query : {"..%2Foutside", "a%00b", "", "%2Fetc%2Fpasswd"}) {
        const Server::Reply r = server_.get(std::string("/api/v1/sets/file?name=") + query);
        EXPECT_EQ(r.status, 400) << query << ": " << r.text;
    }
    EXPECT_FALSE(fs::exists(folder_));
    EXPECT_FALSE(fs::exists(folder_.parent_path() / "outside"));

    // The longest name and the other characters of the set are taken.
    for (const std::string& name : {std::string(64, 'z'), std::string("A_b-2.c")}) {
        EXPECT_EQ(server_.post("/api/v1/sets/save", {{"name", name}}).status, 200) << name;
        EXPECT_TRUE(fs::exists(folder_ / (name + ".json"))) << name;
    }
    const Server::Reply missing = server_.post("/api/v1/sets/load", {{"name", "nosuch"}});
    EXPECT_EQ(missing.status, 404) << missing.text;
    EXPECT_NE(missing.body.value("error", "").find("no set named 'nosuch'"), std::string::npos);
}

// A write that fails on the disk leaves no temporary file and says so; a kept file
// that is no set is listed with its fault and refused whole on load.
TEST_F(ServeSets, FailedWrites_LeaveNoTemporaryFileAndBadFilesAreNamed) {
    fs::create_directories(folder_ / "blocked.json");  // a folder where the file would go
    const Server::Reply r =
        server_.post("/api/v1/sets/save", {{"name", "blocked"}, {"replace", true}});
    EXPECT_EQ(r.status, 500) << r.text;
    EXPECT_NE(r.body.value("error", "").find("cannot write"), std::string::npos) << r.text;
    EXPECT_EQ(filesIn(folder_), std::vector<std::string>{"blocked.json"});

    std::ofstream(folder_ / "broken.json") << "{\"format\": \"tolk-parameter-set\", \"version\": 1";
    std::ofstream(folder_ / "notes.txt") << "not a set";
    const json list = server_.get("/api/v1/sets").body["sets"];
    ASSERT_EQ(list.size(), 1u) << list.dump();  // neither the folder nor notes.txt
    EXPECT_EQ(list[0]["name"], "broken");
    EXPECT_NE(list[0].value("error", "").find("broken.json"), std::string::npos) << list.dump();
    const int64_t before = amplitudeRaw();
    const Server::Reply load = server_.post("/api/v1/sets/load", {{"name", "broken"}});
    EXPECT_EQ(load.status, 400) << load.text;
    EXPECT_EQ(amplitudeRaw(), before);
}

// A kept set with parameters this model does not take: each refused with its reason,
// the rest written, and the status says not all of it was.
TEST_F(ServeSets, RefusedValues_AreReportedOneByOne) {
    json set = server_.get("/api/v1/params").body;
    set["parameters"] = json::array({
        {{"name", "sineAmplitude.value"}, {"type", "FiP16"}, {"raw", 4096}},
        {{"name", "nosuch.value"}, {"type", "FiP16"}, {"raw", 1}},
        {{"name", "sineAmplitude.value2"}, {"type", "FiP16"}, {"raw", 1}},
        {{"name", "sine.phaseShift"}, {"type", "Bool"}, {"raw", 1}},
    });
    ASSERT_EQ(server_.post("/api/v1/sets/save", {{"name", "mixed"}, {"set", set}}).status, 200);
    const json diff = server_.post("/api/v1/sets/diff", {{"name", "mixed"}}).body;
    EXPECT_EQ(changeOf(diff["current"]["changes"], "nosuch.value")["old"], nullptr) << diff.dump();

    const Server::Reply r = server_.post("/api/v1/sets/load", {{"name", "mixed"}});
    EXPECT_EQ(r.status, 422) << r.text;
    const json report = r.body["report"];
    ASSERT_EQ(report["refused"].size(), 3u) << r.text;
    for (const json& refused : report["refused"]) {
        EXPECT_FALSE(refused.value("reason", "").empty()) << refused.dump();
    }
    EXPECT_NE(report["refused"][2]["reason"].get<std::string>().find("here, the set has a Bool"),
              std::string::npos)
        << r.text;
    ASSERT_EQ(report["changed"].size(), 1u) << r.text;
    EXPECT_EQ(amplitudeRaw(), 4096);

    // Another model's set is refused before anything is written.
    set["modelIdentifier"] = 1;
    set["parameters"] =
        json::array({{{"name", "sineAmplitude.value"}, {"type", "FiP16"}, {"raw", 1}}});
    ASSERT_EQ(server_.post("/api/v1/sets/save", {{"name", "other"}, {"set", set}}).status, 200);
    EXPECT_EQ(server_.post("/api/v1/sets/load", {{"name", "other"}}).status, 409);
    EXPECT_EQ(amplitudeRaw(), 4096);
}

// The command line's files and the server's are one format: byte for byte the same
// for the same values, and each loads where the other was saved.
TEST_F(ServeSets, CommandLineFiles_InterchangeBothWays) {
    setAmplitude(0.25);
    const fs::path cliFile =
        folder_.parent_path() / ("cli_" + std::to_string(::getpid()) + ".json");
    tolk({"param", "save", cliFile.string()});
    ASSERT_EQ(server_.post("/api/v1/sets/save", {{"name", "page"}}).status, 200);
    EXPECT_EQ(readFile(cliFile), readFile(folder_ / "page.json"));

    // The command line's file, copied into the folder, is listed and loads.
    fs::copy_file(cliFile, folder_ / "from-cli.json");
    setAmplitude(0.125);
    EXPECT_EQ(server_.get("/api/v1/sets").body["sets"].size(), 2u);
    const Server::Reply loaded = server_.post("/api/v1/sets/load", {{"name", "from-cli"}});
    ASSERT_EQ(loaded.status, 200) << loaded.text;
    EXPECT_EQ(loaded.body["changed"].size(), 1u) << loaded.text;
    EXPECT_EQ(amplitudeRaw(), 8192);
    // And sent as the page sends an uploaded file.
    setAmplitude(0.125);
    const Server::Reply uploaded = server_.post(
        "/api/v1/params", {{"set", json::parse(readFile(cliFile))}, {"source", "cli.json"}});
    ASSERT_EQ(uploaded.status, 200) << uploaded.text;
    EXPECT_EQ(amplitudeRaw(), 8192);

    // The page's file loads through the command line.
    setAmplitude(0.125);
    const json report =
        json::parse(tolk({"--json", "param", "load", (folder_ / "page.json").string()}));
    ASSERT_EQ(report["changed"].size(), 1u) << report.dump();
    EXPECT_EQ(report["changed"][0]["after"], "0.25 (8192)");
    EXPECT_EQ(amplitudeRaw(), 8192);
    fs::remove(cliFile);
}

// The start-up values are the ones read when the link was opened: a restarted
// simulator brings new ones, and edits before it no longer count as changes.
TEST(ServeSetsStartup, AfterARestart_TheStartupValuesAreTheNewRunsValues) {
    const std::string description = descriptionFile(kF051);
    auto sim = std::make_unique<Simulator>(kF051);
    const uint16_t port = sim->port();  // the new simulator takes it again
    Server server("tcp:127.0.0.1:" + std::to_string(port), description,
                  {"--sets", testing::TempDir() + "/serve_sets_startup"});
    ASSERT_EQ(
        server.post("/api/v1/param", {{"name", "sineAmplitude.value"}, {"value", 0.25}}).status,
        200);
    const json tuned = server.post("/api/v1/sets/diff", json::object()).body;
    EXPECT_EQ(tuned["startup"]["changes"].size(), 1u) << tuned.dump();
    const double firstRead = tuned["startup"]["read"];

    sim.reset();
    sim = std::make_unique<Simulator>(kF051, port);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!server.get("/api/v1/restart").body.is_object() &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    const json fresh = server.post("/api/v1/sets/diff", json::object()).body;
    EXPECT_EQ(fresh["startup"]["changes"], json::array()) << fresh.dump();
    EXPECT_GT(fresh["startup"]["read"].get<double>(), firstRead);
}

// A link that drops while the target runs on (the relay is cut, the server opens the
// link again) is no restart: the target kept its tuned value, nothing is reported, and
// the start-up values stay those read when the target started, not the tuned ones.
TEST(ServeSetsStartup, ALinkThatDropsWhileTheTargetRunsOn_KeepsTheStartupValues) {
    const std::string description = descriptionFile(kF051);
    Simulator sim(kF051);
    CuttableRelay relay(sim.port());
    Server server("tcp:127.0.0.1:" + std::to_string(relay.port()), description,
                  {"--sets", testing::TempDir() + "/serve_sets_dropped_link"});
    ASSERT_EQ(server.post("/api/state", {{"state", 3}}).status, 200);
    ASSERT_EQ(
        server.post("/api/v1/param", {{"name", "sineAmplitude.value"}, {"value", 0.25}}).status,
        200);
    const json tuned = server.post("/api/v1/sets/diff", json::object()).body;
    ASSERT_EQ(tuned["startup"]["changes"].size(), 1u) << tuned.dump();

    relay.cut();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (relay.connections() < 2 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_GE(relay.connections(), 2u) << "the server did not open the link again";
    // Two looks of the monitor on the new link.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    EXPECT_TRUE(server.get("/api/v1/restart").body.is_null()) << server.get("/api/v1/restart").text;
    const json after = server.post("/api/v1/sets/diff", json::object()).body;
    EXPECT_EQ(after["startup"]["changes"], tuned["startup"]["changes"]) << after.dump();
    EXPECT_EQ(after["startup"]["read"], tuned["startup"]["read"]);
}

}  // namespace
