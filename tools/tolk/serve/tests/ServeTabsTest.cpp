// Several tabs on one `tolk serve`: each with its own watch list, each seeing what the
// others do.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>

#include "ServeHarness.h"

namespace {

using nlohmann::json;
using namespace serve_test;

struct Event {
    std::string kind;
    json data;
};

// A tab's event stream, read on a thread of its own until it is closed.
class TabStream {
  public:
    TabStream(const Server& server, const std::string& tab) : client_(server.client()) {
        thread_ = std::thread([this, tab] {
            client_->Get("/api/v1/events?tab=" + tab, [this](const char* data, size_t n) {
                std::lock_guard<std::mutex> lock(mutex_);
                text_.append(data, n);
                return !closing_.load();
            });
        });
    }
    ~TabStream() { close(); }

    void close() {
        closing_ = true;
        if (thread_.joinable()) {
            thread_.join();
        }
    }

    std::vector<Event> events() {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<Event> out;
        size_t at = 0;
        for (size_t end; (end = text_.find("\n\n", at)) != std::string::npos; at = end + 2) {
            const std::string block = text_.substr(at, end - at);
            const size_t data = block.find("\ndata: ");
            if (block.rfind("event: ", 0) == 0 && data != std::string::npos) {
                out.push_back({block.substr(7, data - 7), json::parse(block.substr(data + 7))});
            }
        }
        return out;
    }

    // The time of the last sample, 0 before the first.
    double lastSampleTime() {
        double t = 0;
        for (const Event& e : events()) {
            t = e.kind == "sample" ? e.data.value("t", 0.0) : t;
        }
        return t;
    }

    // Waits up to 30 s for an event of `kind` that `match` takes.
    std::optional<json> await(const std::string& kind,
                              const std::function<bool(const json&)>& match) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline) {
            for (const Event& e : events()) {
                if (e.kind == kind && match(e.data)) {
                    return e.data;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return std::nullopt;
    }

  private:
    std::unique_ptr<httplib::Client> client_;
    std::mutex mutex_;
    std::string text_;
    std::atomic<bool> closing_{false};
    std::thread thread_;
};

class ServeTabs : public testing::Test {
  protected:
    static void SetUpTestSuite() { description_ = new std::string(descriptionFile(kF051)); }
    static void TearDownTestSuite() { delete description_; }

    Server::Reply postAs(const std::string& tab, const std::string& path, const json& body) {
        return toReply(
            server_.client()->Post(path, {{"X-Tolk-Token", server_.token()}, {"X-Tolk-Tab", tab}},
                                   body.dump(), "application/json"));
    }
    Server::Reply watch(const std::string& tab, const std::vector<std::string>& signals,
                        int intervalMs = 50) {
        return server_.post("/api/v1/watch",
                            {{"tab", tab}, {"signals", signals}, {"intervalMs", intervalMs}});
    }
    std::set<std::string> polled() {
        const Server::Reply r = server_.get("/api/v1/watch");
        EXPECT_EQ(r.status, 200) << r.text;
        return r.body["signals"].get<std::set<std::string>>();
    }

    Simulator sim_{kF051};
    Server server_{sim_.port(), *description_};
    static std::string* description_;
};

std::string* ServeTabs::description_ = nullptr;

// Two tabs watch different signals at different intervals: each stream carries its
// own tab's samples alone, a Watch in one leaves the other's list as it was, and the
// server polls the union, a shared signal once.
TEST_F(ServeTabs, EachTabGetsItsOwnWatch_TheServerPollsTheUnion) {
    TabStream a(server_, "tabA"), b(server_, "tabB");
    const Server::Reply wa = watch("tabA", {"sine.out", "ledA"}, 20);
    ASSERT_EQ(wa.status, 200) << wa.text;
    const Server::Reply wb = watch("tabB", {"temperature", "sine.out"}, 200);
    ASSERT_EQ(wb.status, 200) << wb.text;
    EXPECT_EQ(polled(), (std::set<std::string>{"sine.out", "ledA", "temperature"}));

    const auto versionIs = [](const json& config) {
        return [v = config["version"]](const json& s) { return s["version"] == v; };
    };
    ASSERT_TRUE(b.await("sample", versionIs(wb.body)));
    // A's watch goes on after B's Watch, with A's own list.
    const auto newA = [&](const json& s) {
        return s["version"] == wa.body["version"] && s["t"] > b.lastSampleTime();
    };
    ASSERT_TRUE(a.await("sample", newA));
    std::this_thread::sleep_for(std::chrono::seconds(1));

    int samplesA = 0, samplesB = 0;
    double firstB = 0, lastB = 0;
    for (const Event& e : a.events()) {
        if (e.kind == "sample") {
            EXPECT_EQ(e.data["version"], wa.body["version"]) << e.data.dump();
            EXPECT_EQ(e.data["values"].size(), 2u);
            ++samplesA;
        }
        if (e.kind == "watch") {
            EXPECT_EQ(e.data["tab"], "tabA") << "another tab's list reached A";
        }
    }
    for (const Event& e : b.events()) {
        if (e.kind == "sample") {
            EXPECT_EQ(e.data["version"], wb.body["version"]) << e.data.dump();
            ASSERT_EQ(e.data["values"].size(), 2u);
            EXPECT_EQ(e.data["values"][0], 30);  // the temperature inport reads 30 degC
            lastB = e.data["t"].get<double>();
            firstB = samplesB++ == 0 ? lastB : firstB;
        }
        if (e.kind == "watch") {
            EXPECT_EQ(e.data["tab"], "tabB") << "another tab's list reached B";
        }
    }
    // Each at its own interval: B, at 200 ms, is not polled at A's 20 ms. (After a
    // poll that took longer than the interval the next comes at once, so single gaps
    // may be short; their mean is not.)
    EXPECT_GE(samplesA, 2);
    ASSERT_GE(samplesB, 3);
    EXPECT_GT((lastB - firstB) / (samplesB - 1), 0.15) << samplesB << " samples";
    // Samples carry the clock time, not the time since the server started.
    const double now =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    EXPECT_NEAR(a.lastSampleTime(), now, 60.0);

    // An empty list ends B's watch alone.
    ASSERT_EQ(watch("tabB", {}).status, 200);
    EXPECT_EQ(polled(), (std::set<std::string>{"sine.out", "ledA"}));
}

// The union is bounded, counting a signal that several tabs watch once; a tab that
// closes takes its signals out of it.
TEST_F(ServeTabs, UnionIsBounded_AndAClosedTabsSignalsLeaveIt) {
    const std::vector<std::string> first{
        "triangleSwitch.out", "slopeUp.out",   "integratorStart.out", "triangleIntegrator.out",
        "triangleDelay.out",  "slopeDown.out", "sineAmplitude.out",   "squareSwitch.out"};
    const std::vector<std::string> second{
        "sineFrequency.out",   "squareLow.out",       "squareHigh.out", "threePhaseSine.outA",
        "threePhaseSine.outB", "threePhaseSine.outC", "sine.out",       "temperature"};
    TabStream a(server_, "tabA"), b(server_, "tabB"), c(server_, "tabC");
    ASSERT_EQ(watch("tabA", first).status, 200);
    ASSERT_EQ(watch("tabB", second).status, 200);
    const Server::Reply over = watch("tabC", {"sine.out", "ledA"});
    EXPECT_EQ(over.status, 409) << over.text;
    EXPECT_NE(over.text.find("17 signals"), std::string::npos) << over.text;
    EXPECT_NE(over.text.find("at most 16"), std::string::npos) << over.text;
    // Signals the others watch already cost nothing.
    ASSERT_EQ(watch("tabC", {"sine.out", "temperature", "slopeUp.out"}).status, 200);
    // A tab replacing its own list is measured without its old one.
    ASSERT_EQ(watch("tabB", {"ledA", "ledB", "button", "squareBool.out", "sine.out"}).status, 200);
    EXPECT_EQ(polled().size(), 14u);

    b.close();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (polled().count("ledA") != 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    std::set<std::string> left(first.begin(), first.end());
    left.insert({"sine.out", "temperature"});
    EXPECT_EQ(polled(), left);
    EXPECT_EQ(server_.get("/api/v1/watch").body["tabs"], 2);

    // A tab name that is none is refused before anything changes.
    const Server::Reply bad = watch("tab A/../x", {"sine.out"});
    EXPECT_EQ(bad.status, 400) << bad.text;
}

// Every tab sees in its log what another tab did: an edit, a state change and a
// capture arrive on every stream naming the tab that made them, and the capture
// itself says whose it is and how it was taken.
TEST_F(ServeTabs, EveryTabSeesTheOthersEditsStateAndCaptures) {
    TabStream a(server_, "tabA"), b(server_, "tabB");
    ASSERT_EQ(
        postAs("tabA", "/api/v1/param", {{"name", "sineAmplitude.value"}, {"value", 0.25}}).status,
        200);
    ASSERT_EQ(postAs("tabA", "/api/v1/state", {{"state", 2}}).status, 200);
    const Server::Reply arm = postAs(
        "tabA", "/api/v1/scope/arm",
        {{"channels", {"sine.out"}}, {"trigger", "sine.out"}, {"level", 0.2}, {"edge", "rising"}});
    ASSERT_EQ(arm.status, 200) << arm.text;
    for (TabStream* s : {&a, &b}) {
        const auto edit = s->await("parameter", [](const json& e) {
            return e["name"] == "sineAmplitude.value" && e["raw"] == 8192;
        });
        ASSERT_TRUE(edit);
        EXPECT_EQ((*edit)["tab"], "tabA");
        const auto state = s->await("state", [](const json& e) { return e["targetState"] == 2; });
        ASSERT_TRUE(state);
        EXPECT_EQ((*state)["tab"], "tabA");
        const auto done = s->await("scope", [](const json& e) { return e["phase"] == "done"; });
        ASSERT_TRUE(done);
        EXPECT_EQ((*done)["tab"], "tabA");
    }
    const Server::Reply capture = server_.get("/api/v1/scope/capture");
    ASSERT_EQ(capture.status, 200) << capture.text.substr(0, 300);
    EXPECT_EQ(capture.body["tab"], "tabA");
    EXPECT_EQ(capture.body["settings"]["trigger"], "sine.out");
    // The level as a person gave it, not the nearest double's 17 digits.
    EXPECT_EQ(capture.body["settings"]["level"], "0.2");
}

}  // namespace
