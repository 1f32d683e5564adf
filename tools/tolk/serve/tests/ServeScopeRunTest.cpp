// The page's scope runs against the f051 simulator through the HTTP API: Normal
// and Auto re-arm, Force, a Bool trigger's levels, and the upload's rate beside the
// command line's.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>

#include "Client.h"
#include "Description.h"
#include "ScopeRun.h"
#include "ServeHarness.h"
#include "Session.h"
#include "Transport.h"

namespace {

using nlohmann::json;
using namespace serve_test;

// Follows the event stream until `done` holds for an event of `kind` (at most
// 60 s); returns that event, or null.
json untilEvent(const Server& server, const std::string& kind,
                const std::function<bool(const json&)>& done) {
    // A default json is null, which is what the caller gets when no event matched.
    json found;
    std::string stream;
    // Everything before this offset has been judged, so no event is passed to `done` twice as the
    // stream grows.
    size_t seen = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    server.client()->Get("/api/events", [&](const char* data, size_t n) {
        stream.append(data, n);
        const std::string head = "event: " + kind + "\ndata: ";
        for (size_t at = stream.find(head, seen); at != std::string::npos;
             at = stream.find(head, seen)) {
            // A chunk may end inside the data line. Leaving `seen` where it is lets the next chunk
            // find the same head again, this time with the rest of its line.
            const size_t end = stream.find('\n', at + head.size());
            if (end == std::string::npos) {
                break;
            }
            seen = end;
            const json e = json::parse(stream.substr(at + head.size(), end - at - head.size()));
            if (done(e)) {
                found = e;
                return false;
            }
        }
        // httplib ends the request when this receiver returns false, either on a match or, checked
        // as each chunk arrives, past the deadline.
        return std::chrono::steady_clock::now() < deadline;
    });
    return found;
}

class ServeScopeRun : public testing::Test {
  protected:
    // Writing the description means running the simulator once more, so the tests of the suite
    // share one file.
    static void SetUpTestSuite() { description_ = new std::string(descriptionFile(kF051)); }
    static void TearDownTestSuite() { delete description_; }

    json untilScopeEvent(const std::function<bool(const json&)>& done) {
        return untilEvent(server_, "scope", done);
    }

    json capture() {
        Server::Reply r = server_.get("/api/scope/capture");
        EXPECT_EQ(r.status, 200) << r.text;
        return r.body;
    }

    // Until the run has ended and a new capture may be armed.
    void untilIdle() {
        // Force serves as the probe: 409 says that nothing is capturing, while another answer
        // means the run has not let go yet. That probe may itself force a capture that still
        // waits. The pauses add up to 200 x 50 ms = 10 s, plus the time of the requests.
        for (int i = 0; i < 200; ++i) {
            Server::Reply r = server_.post("/api/scope/force", json::object());
            if (r.status == 409) {
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ADD_FAILURE() << "the run did not end";
    }

    // The simulator is declared first because the server needs its port. Destruction runs the
    // other way round, so the server is stopped while its target still exists.
    Simulator sim_{kF051};
    Server server_{sim_.port(), *description_};
    static std::string* description_;
};

std::string* ServeScopeRun::description_ = nullptr;

// The level is left out here: each test adds its own, 0.0 for one the triangle crosses and 0.9 for
// one it never reaches.
const json kTriangle = {{"channels", {"triangleIntegrator.out", "squareSwitch.out"}},
                        {"trigger", "triangleIntegrator.out"},
                        {"edge", "rising"},
                        {"preTrigger", 0.25}};

// The third round is awaited because one capture would look the same as a single run. Events
// without a "round" count as 0 and cannot satisfy the wait.
TEST_F(ServeScopeRun, NormalRun_ReArmsAfterEachCaptureUntilStopped) {
    json body = kTriangle;
    body["level"] = 0.0;
    body["run"] = "normal";
    Server::Reply arm = server_.post("/api/scope/arm", body);
    ASSERT_EQ(arm.status, 200) << arm.text;
    EXPECT_EQ(arm.body["run"], "normal");
    // Every page learns of each round from the event stream.
    const json third = untilScopeEvent(
        [](const json& e) { return e["phase"] == "done" && e.value("round", 0) >= 3; });
    ASSERT_FALSE(third.is_null()) << "no third capture of the run";
    EXPECT_EQ(third["run"], "normal");
    EXPECT_EQ(third["forced"], false);
    // A run holds the scope: another page's arm is refused until it is stopped.
    EXPECT_EQ(server_.post("/api/scope/arm", {{"channels", {"sine.out"}}}).status, 409);

    // The run keeps re-arming between the event and this request, so the number may already be
    // above 3.
    const json c = capture();
    EXPECT_GE(c["number"].get<int>(), 3);
    EXPECT_EQ(c["trigger"]["name"], "triangleIntegrator.out");
    EXPECT_EQ(c["trigger"]["time"], 0.0);
    // Column 0 is the triangle, the first of the requested channels; time is counted from the
    // trigger.
    EXPECT_EQ(c["trigger"]["column"], 0);
    EXPECT_EQ(c["trigger"]["level"], 0.0);

    // The answer says only that the run is stopping. The event and then untilIdle wait for the
    // end, without which the arm below could still meet the 409 seen above.
    EXPECT_EQ(server_.post("/api/scope/stop", json::object()).body["stopping"], true);
    const json stopped = untilScopeEvent([](const json& e) { return e["phase"] == "stopped"; });
    EXPECT_FALSE(stopped.is_null());
    untilIdle();
    EXPECT_EQ(server_.post("/api/scope/arm", {{"channels", {"sine.out"}}}).status, 200);
}

TEST_F(ServeScopeRun, Force_RecordsOneBufferUntriggeredWhileTheScopeWaits) {
    // Nothing to force while no capture runs.
    EXPECT_EQ(server_.post("/api/scope/force", json::object()).status, 409);

    // The triangle's amplitude is 0.5: a level of 0.9 never comes.
    json body = kTriangle;
    body["level"] = 0.9;
    ASSERT_EQ(server_.post("/api/scope/arm", body).status, 200);
    // Force is sent only once the scope reports that it waits, so the test covers forcing a
    // waiting capture and not one that is still being set up.
    untilScopeEvent([](const json& e) {
        return e["phase"] == "capturing" && e["detail"] == "waiting for the trigger";
    });
    Server::Reply force = server_.post("/api/scope/force", json::object());
    ASSERT_EQ(force.status, 200) << force.text;
    EXPECT_EQ(force.body["forcing"], true);
    const json done = untilScopeEvent([](const json& e) { return e["phase"] == "done"; });
    ASSERT_FALSE(done.is_null());
    EXPECT_EQ(done["forced"], true);

    const json c = capture();
    EXPECT_EQ(c["forced"], true);
    EXPECT_EQ(c["ring"], false);
    // A whole buffer of 4-byte records from time 0, and no trigger time to mark.
    EXPECT_EQ(c["records"], 750);
    EXPECT_EQ(c["time"][0], 0.0);
    EXPECT_TRUE(c["trigger"]["time"].is_null());
    // The tolerance allows for a level that comes back rounded. The level asked for is still
    // reported, although it never fired.
    EXPECT_NEAR(c["trigger"]["level"].get<double>(), 0.9, 1e-4);
    const std::string csv = server_.get("/api/scope/capture.csv").text;
    EXPECT_NE(csv.find("forced: no trigger event came"), std::string::npos) << csv;
    EXPECT_NE(csv.find("time 0 at the first record"), std::string::npos) << csv;

    // An untriggered capture has nothing to force.
    ASSERT_EQ(
        server_.post("/api/scope/arm", {{"channels", {"sine.out"}}, {"prescaler", 200}}).status,
        200);
    Server::Reply untriggered = server_.post("/api/scope/force", json::object());
    if (untriggered.status == 200) {  // unless that capture has ended already
        EXPECT_EQ(untriggered.body["forcing"], false);
    }
}

TEST_F(ServeScopeRun, AutoRun_ForcesOnlyWhenNoTriggerComesInTime) {
    // The triangle crosses 0 every period, well within the time-out; never 0.9.
    const struct {
        double level;
        bool forced;
    } cases[] = {{0.0, false}, {0.9, true}};
    // The second round is awaited in both cases, so the re-arm is covered after a triggered
    // capture as well as after a forced one.
    for (const auto& k : cases) {
        SCOPED_TRACE(k.level);
        json body = kTriangle;
        body["level"] = k.level;
        body["run"] = "auto";
        body["autoMs"] = 300;
        ASSERT_EQ(server_.post("/api/scope/arm", body).status, 200);
        const json second = untilScopeEvent(
            [](const json& e) { return e["phase"] == "done" && e.value("round", 0) >= 2; });
        ASSERT_FALSE(second.is_null());
        EXPECT_EQ(second["run"], "auto");
        EXPECT_EQ(second["forced"], k.forced);
        // Only a triggered capture comes from the ring; a forced one is a plain buffer filled from
        // its first record, as the Force test also checks.
        EXPECT_EQ(capture()["ring"], !k.forced);
        server_.post("/api/scope/stop", json::object());
        // Both cases use the same server, and the next arm would be refused while this run still
        // holds the scope.
        untilIdle();
    }
}

TEST_F(ServeScopeRun, BoolTrigger_DefaultLevelFiresWithTheEdgeAndNoOtherLevelIsTaken) {
    // ledA blinks: both edges come within a few seconds.
    for (const char* edge : {"rising", "falling"}) {
        SCOPED_TRACE(edge);
        Server::Reply arm = server_.post(
            "/api/scope/arm",
            {{"channels", {"ledA"}}, {"trigger", "ledA"}, {"edge", edge}, {"prescaler", 20}});
        ASSERT_EQ(arm.status, 200) << arm.text;
        // An error ends the wait too, so a failed capture shows its event at once instead of
        // running into the time-out.
        const json done = untilScopeEvent(
            [](const json& e) { return e["phase"] == "done" || e["phase"] == "error"; });
        ASSERT_EQ(done["phase"], "done") << done.dump();
        const json c = capture();
        const bool rising = std::string(edge) == "rising";
        EXPECT_EQ(c["trigger"]["level"], rising ? 1 : 0);
        // The trigger record holds the value the edge went to.
        size_t zero = 0;
        // Finds the record at the trigger. With times -2, -1, 0, 1 the index is 2; for a rising
        // edge the raw value there must be 1 and the one at index 1 must be 0.
        for (size_t i = 0; i < c["time"].size(); ++i) {
            if (c["time"][i] == 0.0) {
                zero = i;
            }
        }
        // Index 0 stands both for "not found" and for a trigger without a record before it.
        // Stopping here also keeps `zero - 1` below from wrapping round, as the index is unsigned.
        ASSERT_GT(zero, 0u);
        EXPECT_EQ(c["columns"][0]["raw"][zero], rising ? 1 : 0);
        EXPECT_EQ(c["columns"][0]["raw"][zero - 1], rising ? 0 : 1);
    }

    // The first two rows give each edge the level that belongs to the other; the third is no Bool
    // value at all. The level is a json so that whole numbers and 0.5 fit one table.
    const struct {
        json level;
        const char* edge;
        const char* says;
    } refused[] = {
        {0, "rising", "a Bool rises through 1"},
        {1, "falling", "a Bool falls through 0"},
        {0.5, "rising", "0 or 1"},
    };
    // Only a fragment of each message is compared: enough to show that the request was refused for
    // the expected reason, while the rest of the wording may change.
    for (const auto& k : refused) {
        SCOPED_TRACE(k.level.dump() + " " + k.edge);
        Server::Reply r = server_.post(
            "/api/scope/arm",
            {{"channels", {"ledA"}}, {"trigger", "ledA"}, {"edge", k.edge}, {"level", k.level}});
        EXPECT_EQ(r.status, 400) << r.text;
        EXPECT_NE(r.body.value("error", "").find(k.says), std::string::npos) << r.text;
    }
}

TEST_F(ServeScopeRun, RunOptions_AreRefusedWhereTheyHaveNoPlace) {
    // Each body breaks one rule: a run mode that does not exist, Auto with no trigger to wait for,
    // and an Auto time-out without the Auto mode.
    const struct {
        json body;
        const char* says;
    } cases[] = {
        {{{"channels", {"sine.out"}}, {"run", "often"}}, "\"run\" must be"},
        {{{"channels", {"sine.out"}}, {"run", "auto"}}, "without \"trigger\""},
        {{{"channels", {"sine.out"}}, {"trigger", "sine.out"}, {"autoMs", 100}},
         "belongs to the Auto run mode"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.body.dump());
        Server::Reply r = server_.post("/api/scope/arm", k.body);
        EXPECT_EQ(r.status, 400) << r.text;
        EXPECT_NE(r.body.value("error", "").find(k.says), std::string::npos) << r.text;
    }
    // A client's own capture is answered when done: it is a single one.
    Server::Reply r =
        server_.post("/api/scope/capture", {{"channels", {"sine.out"}}, {"run", "normal"}});
    EXPECT_EQ(r.status, 400) << r.text;
}

// Counts the bytes both ways, for the share of the line an upload keeps busy.
class CountingTransport : public tolk::Transport {
  public:
    // Holds a reference and owns nothing, so the wrapped transport must outlive this object.
    explicit CountingTransport(tolk::Transport& inner) : inner_(inner) {}
    void write(const std::vector<uint8_t>& bytes) override {
        written += bytes.size();
        inner_.write(bytes);
    }
    size_t read(uint8_t* buffer, size_t size, std::chrono::milliseconds timeout) override {
        // Counts what arrived, not the size of the buffer offered, which may be larger.
        const size_t n = inner_.read(buffer, size, timeout);
        received += n;
        return n;
    }
    std::string describe() const override { return inner_.describe(); }
    size_t written = 0, received = 0;

  private:
    tolk::Transport& inner_;
};

// The figures are printed, not checked: they depend on the load of the machine.
TEST(ServeUploadRate, ThroughThePageAsThroughTheCommandLine) {
    const std::string description = descriptionFile(kF051);
    // Real time is what makes the figures mean anything: at full speed the simulator would not
    // keep to the baud rate they are compared with.
    Simulator sim{kF051, 0, true};
    Server server{sim.port(), description};
    constexpr double kLineBytesPerSecond = 11520;  // 115200 baud, 10 bits a byte
    const std::vector<std::string> channels = {"triangleIntegrator.out", "sine.out"};

    // A page watching 8 signals every 20 ms while it captures.
    ASSERT_EQ(server
                  .post("/api/watch", {{"signals",
                                        {"sine.out", "triangleIntegrator.out", "squareSwitch.out",
                                         "threePhaseSine.outA", "threePhaseSine.outB",
                                         "threePhaseSine.outC", "ledA", "temperature"}},
                                       {"intervalMs", 20}})
                  .status,
              200);
    ASSERT_EQ(server.post("/api/scope/arm", {{"channels", channels}}).status, 200);
    // The event that ends the capture carries the rate the server measured itself, so nothing
    // needs timing on this side.
    const json done =
        untilEvent(server, "scope", [](const json& e) { return e["phase"] == "done"; });
    ASSERT_FALSE(done.is_null());
    const double page = done["bytesPerSecond"].get<double>();
    std::printf(
        "upload through the page, watching 8 signals every 20 ms: %.0f B/s (%.1f %% of "
        "%.0f B/s)\n",
        page, 100 * page / kLineBytesPerSecond, kLineBytesPerSecond);
    // The watch goes on once the upload has had the link to itself.
    EXPECT_FALSE(untilEvent(server, "sample", [](const json&) { return true; }).is_null());

    // The command line's way: runCapture on a link of its own, to a simulator of its own.
    Simulator own{kF051, 0, true};
    std::unique_ptr<tolk::Transport> tcp =
        tolk::openTransport("tcp:127.0.0.1:" + std::to_string(own.port()), 115200);
    // The counter sits between the client and the socket, so it sees whole frames, requests and
    // answers alike, and not just the recorded data.
    CountingTransport line(*tcp);
    tolk::Client client(line, std::chrono::milliseconds(1000));
    const tolk::Description model = tolk::Description::fromFile(description);
    tolk::Session session(client, model);
    tolk::CaptureRequest request;
    request.channels = channels;
    std::chrono::steady_clock::time_point start, end;
    size_t lineAtStart = 0, bytes = 0;
    // The progress callback does the timing. Other phases are ignored, so arming and recording do
    // not count towards the upload.
    tolk::runCapture(session, request,
                     [&](const std::string& phase, const std::string&, size_t sent, size_t total) {
                         if (phase != "uploading") {
                             return;
                         }
                         // The report with nothing sent yet marks the start. The line count is
                         // noted with it, because frames exchanged before the upload are already
                         // in the totals.
                         if (sent == 0) {
                             start = std::chrono::steady_clock::now();
                             lineAtStart = line.written + line.received;
                         }
                         // Moved forward by each report, so after the last one it marks the end of
                         // the upload.
                         end = std::chrono::steady_clock::now();
                         bytes = total;
                     });
    const double seconds = std::chrono::duration<double>(end - start).count();
    // If no upload was ever reported, both times are still equal and the test stops here, before
    // dividing by zero.
    ASSERT_GT(seconds, 0);
    const double cli = static_cast<double>(bytes) / seconds;
    // Recorded data and line traffic are kept apart. For example, 3000 bytes in 0.3 s are 10000
    // B/s, or 86.8 % of 11520; with 3300 bytes on the line in that time it is busy 95.5 %. Both
    // directions are added together.
    const double busy = static_cast<double>(line.written + line.received - lineAtStart) / seconds;
    std::printf(
        "upload by the command line: %.0f B/s (%.1f %% of %.0f B/s); with the frames "
        "both ways the line is busy %.1f %% of the time\n",
        cli, 100 * cli / kLineBytesPerSecond, kLineBytesPerSecond,
        100 * busy / kLineBytesPerSecond);
}

}  // namespace
