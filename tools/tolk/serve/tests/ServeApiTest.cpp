// `tolk serve` against the simulators through its HTTP API, as a page uses it.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <fstream>
#include <sstream>
#include <thread>

#include "HttpGate.h"
#include "LoopbackPort.h"
#include "ServeHarness.h"

namespace {

using nlohmann::json;
using namespace serve_test;

// GoogleTest builds a new fixture for each test, so every test gets its own simulator and server
// and no edit carries over to the next. The order of the members matters: server_ is built from
// sim_.port(), and since members are destroyed in reverse, the server goes before the simulator it
// talks to. Only the description is shared by the whole suite.
class ServeF051 : public testing::Test {
  protected:
    static void SetUpTestSuite() { description_ = new std::string(descriptionFile(kF051)); }
    static void TearDownTestSuite() { delete description_; }

    Simulator sim_{kF051};
    Server server_{sim_.port(), *description_};
    static std::string* description_;
};

std::string* ServeF051::description_ = nullptr;

// Fetches all values and picks one parameter. The status is checked with EXPECT because ASSERT
// cannot be used in a function that returns a value. A block or field name that is not in the
// answer yields a null JSON value and no error, so spell the names as the model does: two nulls
// compare equal.
json parameter(const Server& server, const std::string& block, const std::string& field) {
    Server::Reply r = server.get("/api/values");
    EXPECT_EQ(r.status, 200) << r.text;
    return r.body["blocks"][block]["parameters"][field];
}

TEST_F(ServeF051, ModelAndTarget_DescribeTheImageAndItsIdentifier) {
    Server::Reply model = server_.get("/api/model");
    ASSERT_EQ(model.status, 200) << model.text;
    EXPECT_EQ(model.body["image"], "firmware_f051");
    // The checks sit inside a search by name, so without this flag a model lacking the block would
    // skip them all and pass.
    bool sawFrequency = false;
    for (const json& b : model.body["blocks"]) {
        if (b["name"] == "sineFrequency") {
            sawFrequency = true;
            EXPECT_EQ(b["fields"][1]["name"], "value");
            EXPECT_EQ(b["fields"][1]["editable"], true);
            EXPECT_EQ(b["fields"][1]["min"], -1.0);
            // The field is a 16-bit integer in steps of 1/32768: -32768 stands for -1.0, and 32767
            // for the largest value, just below 1.
            EXPECT_EQ(b["fields"][1]["rawMax"], 32767);
        }
    }
    EXPECT_TRUE(sawFrequency);

    Server::Reply target = server_.get("/api/target");
    ASSERT_EQ(target.status, 200) << target.text;
    EXPECT_EQ(target.body["processor"], "STM32F051");
    EXPECT_EQ(target.body["matches"], true);
    EXPECT_EQ(target.body["targetState"], 1);
    EXPECT_EQ(target.body["modelIdentifier"], target.body["expectedIdentifier"]);
}

TEST_F(ServeF051, ParameterWrite_AnswersWithTheValueReadBack) {
    Server::Reply set =
        server_.post("/api/param", {{"name", "sineFrequency.value"}, {"value", 0.02}});
    ASSERT_EQ(set.status, 200) << set.text;
    // 0.02 * 32768 = 655.36, stored as 655. That reads back as about 0.01999, hence the tolerance
    // of one step below.
    EXPECT_EQ(set.body["raw"], 655);
    EXPECT_NEAR(set.body["value"].get<double>(), 0.02, 1.0 / 32768);
    EXPECT_EQ(parameter(server_, "sineFrequency", "value")["raw"], 655);

    // A raw integer, and a block with several parameters keeps the others.
    const json before = parameter(server_, "sine", "offset");
    Server::Reply raw = server_.post("/api/param", {{"name", "sine.phaseShift"}, {"raw", -1234}});
    ASSERT_EQ(raw.status, 200) << raw.text;
    EXPECT_EQ(raw.body["raw"], -1234);
    EXPECT_EQ(parameter(server_, "sine", "offset"), before);

    // A new target reports state 1, as the test above shows, so a 4 in the answer means that the
    // request took effect.
    Server::Reply state = server_.post("/api/state", {{"state", 4}});
    ASSERT_EQ(state.status, 200) << state.text;
    EXPECT_EQ(state.body["targetState"], 4);
}

TEST_F(ServeF051, RefusedRequests_ExplainAndChangeNothing) {
    const json before = parameter(server_, "sineFrequency", "value");
    const std::string wrong = "00000000000000000000000000000000";
    const std::string empty;
    // The requests run while the list is being built, in the order written; each case keeps its
    // finished reply, and the loop at the end checks them all alike.
    struct Case {
        const char* what;
        int status;
        Server::Reply reply;
    };
    // Sends a body as plain text with a chosen type and Host, which server_.post() has no
    // parameters for. The token is the right one, so a refusal comes from the part that the case
    // varies. An empty host leaves the header to the client.
    auto raw = [&](const std::string& body, const std::string& type, const std::string& host) {
        auto c = server_.client();
        httplib::Headers h{{"X-Tolk-Token", server_.token()}};
        if (!host.empty()) {
            h.emplace("Host", host);
        }
        return toReply(c->Post("/api/param", h, body, type.c_str()));
    };
    const json good{{"name", "sineFrequency.value"}, {"value", 0.5}};
    std::vector<Case> cases;
    cases.push_back({"no token", 403, server_.post("/api/param", good, &empty)});
    cases.push_back({"wrong token", 403, server_.post("/api/param", good, &wrong)});
    cases.push_back(
        {"foreign host", 403, raw(good.dump(), "application/json", "attacker.example")});
    cases.push_back(
        {"not JSON", 400, raw("{\"name\": \"sineFrequency.value\", ", "application/json", "")});
    cases.push_back({"form body", 415,
                     raw("name=sineFrequency.value", "application/x-www-form-urlencoded", "")});
    // Blanks alone are no JSON either, yet the answer is 413 and not 400: the size is judged
    // before the body is parsed.
    cases.push_back({"body too large", 413, raw(std::string(100000, ' '), "application/json", "")});
    // The body is valid, so only the type can be the reason: it has to match as a whole, not just
    // by its beginning.
    cases.push_back(
        {"type that only begins as JSON", 415, raw(good.dump(), "application/jsonfoo", "")});
    // The blank line that ends a head is left out here, so that each case can add one more header
    // and then close the head itself.
    const std::string head =
        "POST /api/param HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server_.port()) +
        "\r\nX-Tolk-Token: " + server_.token() + "\r\nContent-Type: application/json\r\n";
    // Announced, not sent: refused on the announcement alone.
    cases.push_back(
        {"huge announced body", 413, server_.raw(head + "Content-Length: 99999999999\r\n\r\n")});
    cases.push_back({"length no number", 400, server_.raw(head + "Content-Length: 12abc\r\n\r\n")});
    // 9000 bytes of padding exceed 8192 on their own, whatever the other headers take.
    cases.push_back({"head above 8 KiB", 431,
                     server_.raw(head + "X-Pad: " + std::string(9000, 'a') + "\r\n\r\n")});
    // The chunk is well formed, with 5 bytes announced and 5 sent. What is refused is the missing
    // Content-Length, which the server needs to judge the size beforehand.
    cases.push_back(
        {"chunked body", 411,
         server_.raw(head + "Transfer-Encoding: chunked\r\n\r\n5\r\n{}{}{\r\n0\r\n\r\n")});
    // The port is the right one and the request only reads, so the foreign address alone decides:
    // the Host check covers GET as well as POST.
    cases.push_back(
        {"host of another machine", 403,
         toReply(server_.client()->Get(
             "/api/target", {{"Host", "192.0.2.7:" + std::to_string(server_.port())}}))});
    cases.push_back(
        {"above range", 400,
         server_.post("/api/param", {{"name", "sineFrequency.value"}, {"value", 1.5}})});
    // 40000 is above 32767, the largest raw value of the field, and must not wrap to a negative
    // number.
    cases.push_back(
        {"raw above range", 400,
         server_.post("/api/param", {{"name", "sineFrequency.value"}, {"raw", 40000}})});
    cases.push_back(
        {"string value", 400,
         server_.post("/api/param", {{"name", "sineFrequency.value"}, {"value", "0.1"}})});
    // sine.phaseShift is a plain integer field, so 0.5 has no exact raw value and is not rounded
    // to one.
    cases.push_back({"real for an integer", 400,
                     server_.post("/api/param", {{"name", "sine.phaseShift"}, {"value", 0.5}})});
    cases.push_back({"both value and raw", 400,
                     server_.post("/api/param",
                                  {{"name", "sineFrequency.value"}, {"value", 0.1}, {"raw", 1}})});
    cases.push_back({"unknown name", 400,
                     server_.post("/api/param", {{"name", "sineFrequency.valu"}, {"value", 0.1}})});
    cases.push_back({"an output", 400,
                     server_.post("/api/param", {{"name", "sineFrequency.out"}, {"value", 0.1}})});
    cases.push_back({"not an object", 400, server_.post("/api/param", json::array({1, 2}))});
    cases.push_back({"state 6", 400, server_.post("/api/state", {{"state", 6}})});
    cases.push_back(
        {"nine channels", 400,
         server_.post("/api/scope/arm", {{"channels", std::vector<std::string>(9, "sine.out")}})});
    cases.push_back(
        {"ring without trigger", 400,
         server_.post("/api/scope/arm", {{"channels", {"sine.out"}}, {"mode", "ring"}})});
    cases.push_back(
        {"bad level", 400,
         server_.post("/api/scope/arm",
                      {{"channels", {"sine.out"}}, {"trigger", "sine.out"}, {"level", 2.0}})});
    cases.push_back({"watch pointer", 400,
                     server_.post("/api/watch", {{"signals", {"triangleSwitch.selected"}}})});
    for (const Case& c : cases) {
        EXPECT_EQ(c.reply.status, c.status) << c.what << ": " << c.reply.text;
        // The order of the conditions matters: "error" is read only once the body is known to be
        // an object that holds it.
        EXPECT_TRUE(c.reply.body.is_object() && c.reply.body.contains("error") &&
                    !c.reply.body["error"].get<std::string>().empty())
            << c.what << ": " << c.reply.text;
    }
    // One comparison after all the cases is enough, since any of them that had got through to the
    // field with another value at the end would show here.
    EXPECT_EQ(parameter(server_, "sineFrequency", "value"), before);
    EXPECT_EQ(server_.get("/api/target").body["targetState"], 1);
}

// Numbers are taken as written or refused, naming the field: nothing wraps (2^64 - 1
// is no -1), is cut (1.5 is no 1) or is stored as another value (a Bool raw 2), and a
// body holds its JSON value alone.
TEST_F(ServeF051, InexactNumbers_AreRefusedNamingTheFieldAndNothingIsWritten) {
    // Three kinds of field are watched for changes: a signed 16-bit one, a Bool that takes 0 to 1,
    // and one that takes 0 to 255.
    const json shift = parameter(server_, "sine", "phaseShift");
    const json enable = parameter(server_, "integratorEnable", "value");
    const json gainShift = parameter(server_, "triangleIntegrator", "gainShift");
    // The body goes out exactly as written. Built as a json object, a number would be converted
    // before it was sent, and text after the closing brace could not be expressed at all.
    auto post = [&](const std::string& path, const std::string& body) {
        auto c = server_.client();
        return toReply(
            c->Post(path, {{"X-Tolk-Token", server_.token()}}, body, "application/json"));
    };
    // Left open on purpose: each case appends its number and the closing brace, so shiftRaw +
    // "1.5}" makes a complete object.
    const std::string shiftRaw = R"({"name": "sine.phaseShift", "raw": )";
    // The two huge integers fail in different ways. 2^64 - 1 still fits an unsigned 64-bit
    // integer, so it is parsed as one and refused for the field; -9223372036854775809 is one below
    // the smallest signed 64-bit integer, so the parser turns it into a floating-point number,
    // which is no integer any more. 2.0 and 4.0 are refused too: a number written with a decimal
    // point counts as real even when it is whole.
    const struct {
        const char* path;
        std::string body;
        const char* message;
    } cases[] = {
        {"/api/param", shiftRaw + "18446744073709551615}",
         "bad value 'raw:18446744073709551615' for a int16 field"},
        {"/api/param", shiftRaw + "-9223372036854775809}", "\"raw\" must be an integer"},
        {"/api/param", shiftRaw + "1.5}", "\"raw\" must be an integer"},
        {"/api/param", R"({"name": "sine.phaseShift", "value": 2.0})",
         "\"value\" must be an integer for a int16 field"},
        {"/api/param", R"({"name": "integratorEnable.value", "raw": 2})",
         "raw:N takes an integer from 0 to 1"},
        {"/api/param", R"({"name": "integratorEnable.value", "value": 2})", "out of range 0 .. 1"},
        {"/api/param", R"({"name": "triangleIntegrator.gainShift", "raw": 256})",
         "raw:N takes an integer from 0 to 255"},
        {"/api/param", shiftRaw + "5} []", "the body is not valid JSON"},
        {"/api/param", shiftRaw + "5}" + std::string(1, '\0') + "xyz", "a NUL byte"},
        {"/api/state", R"({"state": 18446744073709551615})", "\"state\" must be an integer"},
        {"/api/state", R"({"state": 4.0})", "\"state\" must be an integer"},
        {"/api/watch", R"({"signals": ["sine.out"], "intervalMs": 18446744073709551615})",
         "\"intervalMs\" must be an integer"},
        {"/api/scope/arm", R"({"channels": ["sine.out"], "mode": 3})", "\"mode\" must be a string"},
    };
    for (const auto& c : cases) {
        Server::Reply r = post(c.path, c.body);
        EXPECT_EQ(r.status, 400) << c.body << ": " << r.text;
        // A missing "error" gives an empty string, which then fails the search below with the body
        // printed, instead of throwing here.
        const std::string error = r.body.value("error", "");
        EXPECT_NE(error.find(c.message), std::string::npos) << c.body << ": " << r.text;
        // The JSON library begins its own messages with this text; the user is to get a message
        // about the field instead.
        EXPECT_EQ(error.find("json.exception"), std::string::npos) << r.text;
    }
    EXPECT_EQ(parameter(server_, "sine", "phaseShift"), shift);
    EXPECT_EQ(parameter(server_, "integratorEnable", "value"), enable);
    EXPECT_EQ(parameter(server_, "triangleIntegrator", "gainShift"), gainShift);
    EXPECT_EQ(server_.get("/api/target").body["targetState"], 1);

    // The watch takes as many signals as the page plots, 8.
    const std::vector<std::string> nine(9, "sine.out");
    Server::Reply watch = server_.post("/api/watch", {{"signals", nine}});
    EXPECT_EQ(watch.status, 400) << watch.text;
    EXPECT_NE(watch.text.find("at most 8 names"), std::string::npos) << watch.text;
    // Eight are accepted, so the limit itself is allowed, and naming one signal several times is
    // no error.
    EXPECT_EQ(
        server_.post("/api/watch", {{"signals", std::vector<std::string>(8, "sine.out")}}).status,
        200);
}

TEST_F(ServeF051, EventStream_CarriesTargetAndWatchSamples) {
    // The values of a sample come in the order of this list: the triangle is values[0] and the
    // temperature values[2] in the checks below.
    Server::Reply watch = server_.post(
        "/api/watch",
        {{"signals", {"triangleIntegrator.out", "ledA", "temperature"}}, {"intervalMs", 20}});
    ASSERT_EQ(watch.status, 200) << watch.text;
    std::string stream;
    int samples = 0;
    auto c = server_.client();
    // The stream never ends on its own (a ping every few seconds keeps it open), so the
    // wait for what the test needs is bounded here.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    // Returning false from the callback ends the request. A chunk can stop in the middle of an
    // event, so the samples are counted anew over the whole text each time; counting per chunk
    // would miss an event split between two. The deadline is looked at only when data arrives,
    // which the pings see to.
    c->Get("/api/events", [&](const char* data, size_t n) {
        stream.append(data, n);
        samples = 0;
        for (size_t at = stream.find("event: sample"); at != std::string::npos;
             at = stream.find("event: sample", at + 1)) {
            ++samples;
        }
        const bool complete = samples >= 5 && stream.find("event: target") != std::string::npos;
        return !complete && std::chrono::steady_clock::now() < deadline;
    });
    EXPECT_GE(samples, 5) << stream;
    EXPECT_NE(stream.find("\"matches\":true"), std::string::npos) << stream;
    // A sample holds one value per signal: the temperature inport reads 30 degC.
    const size_t at = stream.rfind("event: sample\ndata: ");
    ASSERT_NE(at, std::string::npos);
    // "event: sample" has 13 characters, the line break 1 and "data: " 6, together 20. The JSON
    // begins there and runs to the next line break.
    const size_t start = at + 20;
    const json sample = json::parse(stream.substr(start, stream.find('\n', start) - start));
    ASSERT_EQ(sample["values"].size(), 3u) << sample.dump();
    EXPECT_EQ(sample["values"][2], 30);
    EXPECT_LE(std::fabs(sample["values"][0].get<double>()), 0.51);
}

// Waits for the capture the server runs to finish; the last capture as JSON.
json waitForCapture(const Server& server) {
    // 1200 tries 100 ms apart give a capture about two minutes. 409 is the expected answer until
    // there is a finished one; any other status is noted as a failure while the polling goes on.
    // When time runs out the caller gets a null value, in which contains() finds nothing.
    for (int i = 0; i < 1200; ++i) {
        Server::Reply r = server.get("/api/scope/capture");
        if (r.status == 200) {
            return r.body;
        }
        EXPECT_EQ(r.status, 409) << r.text;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ADD_FAILURE() << "the capture did not finish";
    return json();
}

TEST_F(ServeF051, TriggeredCapture_TimeZeroAtTheTriggerAndCsvAlike) {
    Server::Reply arm =
        server_.post("/api/scope/arm", {{"channels", {"triangleIntegrator.out", "ledA"}},
                                        {"trigger", "triangleIntegrator.out"},
                                        {"level", 0.0},
                                        {"edge", "rising"},
                                        {"preTrigger", 0.25},
                                        {"prescaler", 1}});
    ASSERT_EQ(arm.status, 200) << arm.text;
    // The capture just armed holds the scope, so a second one is refused and not queued.
    EXPECT_EQ(server_.post("/api/scope/arm", {{"channels", {"sine.out"}}}).status, 409);
    const json capture = waitForCapture(server_);
    ASSERT_TRUE(capture.contains("time")) << capture.dump();
    EXPECT_EQ(capture["ring"], true);
    EXPECT_DOUBLE_EQ(capture["periodSeconds"].get<double>(), 0.0002);
    const json& time = capture["time"];
    const json& triangle = capture["columns"][0]["values"];
    // The size stands for "not found", which the ASSERT_LT below catches. Records are 0.0002 s
    // apart, so with a tolerance of 1e-9 no more than one of them can count as time zero.
    size_t zero = time.size();
    for (size_t i = 0; i < time.size(); ++i) {
        if (std::fabs(time[i].get<double>()) < 1e-9) {
            zero = i;
        }
    }
    ASSERT_LT(zero, time.size());
    // The record before the trigger is read below; at zero == 0 the unsigned index would wrap
    // around.
    ASSERT_GT(zero, 0u);
    // preTrigger is the share of records before the trigger: out of 1000, it would have to lie
    // between about 240 and 260.
    EXPECT_NEAR(static_cast<double>(zero) / static_cast<double>(time.size()), 0.25, 0.01);
    // A rising edge through level 0 means that the first record at or above 0 is time zero and the
    // one before it is still negative.
    EXPECT_GE(triangle[zero].get<double>(), 0.0);
    EXPECT_LT(triangle[zero - 1].get<double>(), 0.0);

    // The CSV export holds the same records.
    Server::Reply csv = server_.get("/api/scope/capture.csv");
    ASSERT_EQ(csv.status, 200);
    std::istringstream lines(csv.text);
    std::string line, comment;
    // Comment lines first, saying how the capture was taken.
    while (std::getline(lines, line) && line.rfind("# ", 0) == 0) {
        comment += line + "\n";
    }
    EXPECT_NE(comment.find("triangleIntegrator.out"), std::string::npos) << comment;
    EXPECT_NE(comment.find("ring capture"), std::string::npos) << comment;
    EXPECT_EQ(line, "time_s,triangleIntegrator.out,ledA");
    size_t rows = 0;
    // rows counts the lines and is also the index into the JSON arrays, so a line left out or out
    // of order shows as a wrong time. Only the first two columns are compared; ledA is not parsed.
    while (std::getline(lines, line)) {
        double t = 0, v = 0;
        ASSERT_EQ(std::sscanf(line.c_str(), "%lf,%lf", &t, &v), 2) << line;
        EXPECT_NEAR(t, time[rows].get<double>(), 1e-9);
        EXPECT_NEAR(v, triangle[rows].get<double>(), 1e-6);
        ++rows;
    }
    EXPECT_EQ(rows, time.size());
}

TEST_F(ServeF051, StoppedCapture_ParksTheScopeAndAllowsANewOne) {
    // A trigger level the triangle never reaches: the capture waits until stopped.
    ASSERT_EQ(server_
                  .post("/api/scope/arm", {{"channels", {"triangleIntegrator.out"}},
                                           {"trigger", "triangleIntegrator.out"},
                                           {"level", 0.9}})
                  .status,
              200);
    EXPECT_EQ(server_.post("/api/scope/stop", json::object()).body["stopping"], true);
    Server::Reply again;
    // The stop request answers "stopping", not "stopped": the capture ends a little later and
    // holds the scope until then. So arming is tried again for up to 600 * 50 ms = 30 s.
    for (int i = 0; i < 600 && again.status != 200; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        again = server_.post("/api/scope/arm", {{"channels", {"sine.out"}}});
    }
    EXPECT_EQ(again.status, 200) << again.text;
    // The channel name tells the new capture from the stopped one, which recorded the triangle.
    EXPECT_EQ(waitForCapture(server_)["columns"][0]["name"], "sine.out");
}

// Three pages at once: one edits, one captures, one reads every value while the
// watch polls. Every request gets its own answer: a reply taken by the wrong caller
// or two requests mixed on the link would show as a wrong value or a failed request.
TEST_F(ServeF051, ThreeClients_EditCaptureAndRead_EveryRequestAnswered) {
    ASSERT_EQ(server_
                  .post("/api/watch", {{"signals",
                                        {"sine.out", "squareSwitch.out", "ledA", "temperature",
                                         "threePhaseSine.outA", "threePhaseSine.outB",
                                         "threePhaseSine.outC", "triangleIntegrator.out"}},
                                       {"intervalMs", 20}})
                  .status,
              200);
    std::atomic<int> failures{0};
    std::thread editor([&] {
        for (int i = 0; i < 40; ++i) {
            // Each edit writes another number, from 100 to 100 + 37 * 39 = 1543, so an answer that
            // belongs to a different edit is recognized by its value.
            const int raw = 100 + 37 * i;
            Server::Reply r =
                server_.post("/api/param", {{"name", "sine.phaseShift"}, {"raw", raw}});
            if (r.status != 200 || r.body["raw"] != raw) {
                ++failures;
                ADD_FAILURE() << "edit " << i << ": " << r.status << " " << r.text;
            }
        }
    });
    std::thread capturer([&] {
        for (int i = 0; i < 2; ++i) {
            Server::Reply arm =
                server_.post("/api/scope/arm", {{"channels", {"squareSwitch.out", "ledA"}},
                                                {"trigger", "squareSwitch.out"},
                                                {"level", 0.5},
                                                {"prescaler", 2}});
            if (arm.status != 200) {
                ++failures;
                ADD_FAILURE() << "arm: " << arm.text;
                return;
            }
            for (int wait = 0; wait < 1200; ++wait) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                Server::Reply done = server_.get("/api/scope/capture");
                // Captures are numbered from 1, so the number makes sure that this is the capture
                // armed in this round and not the one before.
                if (done.status == 200 && done.body["number"] == i + 1) {
                    break;
                }
            }
        }
    });
    std::thread reader([&] {
        for (int i = 0; i < 15; ++i) {
            Server::Reply r = server_.get("/api/values");
            // No thread changes these two values, so they must be the same in every read. The raw
            // 16384 is 0.5 * 32768. Any other number would mean that a reply was mixed up with one
            // of the watch, the edits or the capture.
            if (r.status != 200 || r.body["inports"]["temperature"]["value"] != 30 ||
                r.body["blocks"]["sineAmplitude"]["parameters"]["value"]["raw"] != 16384) {
                ++failures;
                ADD_FAILURE() << "read " << i << ": " << r.status << " " << r.text.substr(0, 300);
            }
        }
    });
    // All threads are joined before the final checks, so the last edit is settled and both
    // captures are over by then.
    editor.join();
    capturer.join();
    reader.join();
    EXPECT_EQ(failures.load(), 0);
    const json capture = waitForCapture(server_);
    EXPECT_EQ(capture["number"], 2);
    ASSERT_EQ(capture["columns"].size(), 2u);
    // The LED outport follows the square wave in every record.
    const json& square = capture["columns"][0]["values"];
    const json& led = capture["columns"][1]["values"];
    ASSERT_GT(square.size(), 100u);
    for (size_t i = 0; i < square.size(); ++i) {
        // The signals may have different scales, so each is only judged high or low against 0.5.
        // That they agree in every record also shows that both channels were sampled in the same
        // step.
        ASSERT_EQ(square[i].get<double>() > 0.5, led[i].get<double>() > 0.5) << i;
    }
    EXPECT_EQ(parameter(server_, "sine", "phaseShift")["raw"], 100 + 37 * 39);
}

// A second server on an address in use fails at start instead of sharing the
// address, and so the requests, with the first.
TEST_F(ServeF051, SecondServerOnTheSameAddress_FailsToStart) {
    // The model and the target are the ones the first server uses with success, which leaves the
    // listen address as the reason to fail.
    tools::Subprocess second({TOLK_EXE, "--port", "tcp:127.0.0.1:" + std::to_string(sim_.port()),
                              "--model", *description_, "serve", "--listen",
                              "127.0.0.1:" + std::to_string(server_.port())});
    second.closeStdin();
    std::string out, err;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // The empty body is intended: the condition itself collects the output, until the process has
    // no more to give or the deadline has passed.
    while (second.readOutput(out, err, 200) && std::chrono::steady_clock::now() < deadline) {
    }
    ASSERT_TRUE(second.reap(10000)) << "the second server is still running: " << out << err;
    // The exit code means something only after a normal exit, so WIFEXITED comes first; a server
    // ended by a signal fails here.
    EXPECT_TRUE(WIFEXITED(second.waitStatus()) && WEXITSTATUS(second.waitStatus()) == 1) << err;
    EXPECT_NE(err.find("cannot listen on 127.0.0.1:" + std::to_string(server_.port())),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("address in use"), std::string::npos) << err;
    // The failed start must not have disturbed the first server.
    EXPECT_EQ(server_.get("/api/target").status, 200);
}

// What a socket has received so far, without waiting.
std::string receivedSoFar(int fd) {
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::recv(fd, buffer, sizeof(buffer), MSG_DONTWAIT);
        // Nothing waiting, a closed connection and an error all end the loop alike, so the caller
        // cannot tell them apart. What was read is gone from the socket: a caller that polls has
        // to add the pieces up itself.
        if (n <= 0) {
            return text;
        }
        text.append(buffer, static_cast<size_t>(n));
    }
}

// Clients without the token cannot starve the page: 200 event streams that are never
// read and 40 clients that send their request head a byte a second hold no thread. The
// page's requests are answered at once all the while, the streams beyond the limit are
// refused with 503, and the slow heads end with 408 when their time is up.
TEST_F(ServeF051, IdleStreamsAndSlowHeads_DoNotStarveThePage) {
    const std::string host = "Host: 127.0.0.1:" + std::to_string(server_.port()) + "\r\n";
    std::vector<int> streams;
    for (int i = 0; i < 200; ++i) {
        const int fd = tools::connectLoopback(server_.port());
        ASSERT_GE(fd, 0);
        // host already ends its own line, so the added line break is the blank line that completes
        // the head. No token is sent.
        const std::string request = "GET /api/events HTTP/1.1\r\n" + host + "\r\n";
        ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(request.size()));
        streams.push_back(fd);
    }
    // This head has no blank line. Sent byte by byte and then again from its start, it goes on
    // forever and never becomes a complete request.
    const std::string slowHead = "GET /api/target HTTP/1.1\r\n" + host + "X-Slow: ";
    std::vector<int> slow;
    for (int i = 0; i < 40; ++i) {
        slow.push_back(tools::connectLoopback(server_.port()));
        ASSERT_GE(slow.back(), 0);
    }
    std::atomic<bool> done{false};
    std::thread trickle([&] {
        for (size_t at = 0; !done; ++at) {
            // A send fails once the server has closed that connection, which is expected, so the
            // result is ignored. Without MSG_NOSIGNAL the failed send would raise SIGPIPE and end
            // the whole test process.
            for (int fd : slow) {
                ::send(fd, &slowHead[at % slowHead.size()], 1, MSG_NOSIGNAL);
            }
            // The pause of one second is cut into ten pieces so that the thread notices done
            // within about 100 ms.
            for (int i = 0; i < 10 && !done; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        }
    });
    // Gives the server time to answer or refuse the streams and to have the slow heads under way
    // before anything is measured.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));

    // Each answer within 200 ms; the best of a few, so that a moment's load on the
    // machine does not count, where a starved server answers none at all.
    auto best = std::chrono::milliseconds(60000);
    for (int i = 0; i < 5; ++i) {
        const auto start = std::chrono::steady_clock::now();
        Server::Reply target = server_.get("/api/target");
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - start);
        EXPECT_EQ(target.status, 200) << target.text;
        best = std::min(best, took);
    }
    EXPECT_LT(best.count(), 200) << "the best answer of 5 took " << best.count() << " ms";
    // A write has to reach the target as well while the connections are held, not only a read.
    Server::Reply edit = server_.post("/api/param", {{"name", "sine.phaseShift"}, {"raw", 77}});
    EXPECT_EQ(edit.status, 200) << edit.text;
    EXPECT_EQ(edit.body["raw"], 77);

    int open = 0, refused = 0;
    for (int fd : streams) {
        // rfind() at position 0 tests only whether the text begins so. Accepted and refused
        // streams must add up to all 200, so none may be left without an answer.
        const std::string text = receivedSoFar(fd);
        open += text.rfind("HTTP/1.1 200", 0) == 0 ? 1 : 0;
        refused += text.rfind("HTTP/1.1 503", 0) == 0 ? 1 : 0;
    }
    EXPECT_EQ(open, static_cast<int>(tolk::HttpGate::kMaxStreams));
    EXPECT_EQ(refused, 200 - static_cast<int>(tolk::HttpGate::kMaxStreams));

    // The slow heads run out of time.
    int timedOut = 0;
    // The heads were begun before this point, so the full time limit plus 10 s is ample for the
    // last of them.
    const auto deadline = std::chrono::steady_clock::now() + tolk::HttpGate::kRequestTimeout +
                          std::chrono::seconds(10);
    std::vector<std::string> answers(slow.size());
    while (timedOut < static_cast<int>(slow.size()) &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        // Counted anew in each round from the collected text, since the 408 may arrive in pieces
        // and each connection is to count once.
        timedOut = 0;
        for (size_t i = 0; i < slow.size(); ++i) {
            answers[i] += receivedSoFar(slow[i]);
            timedOut += answers[i].rfind("HTTP/1.1 408", 0) == 0 ? 1 : 0;
        }
    }
    // done has to be set before join(), or the thread would never end. The sockets are closed only
    // after that, because the thread still sends on them and a closed descriptor's number can be
    // given to something else.
    done = true;
    trickle.join();
    EXPECT_EQ(timedOut, static_cast<int>(slow.size())) << answers[0];
    for (int fd : streams) {
        ::close(fd);
    }
    for (int fd : slow) {
        ::close(fd);
    }
    // The server is whole after it all.
    EXPECT_EQ(server_.get("/api/target").status, 200);
}

// A description that gives sineFrequency.value a unit, as a model file can: a value
// "inUnit" is stored over the scale and refused outside the range, and a field
// without a unit takes none.
TEST(ServeUnits, ValueInTheFieldsUnit_IsStoredOverTheScale) {
    json description = json::parse(std::ifstream(descriptionFile(kF051)));
    for (json& b : description["blocks"]) {
        for (json& f : b["fields"]) {
            if (b["name"] == "sineFrequency" && f["name"] == "value") {
                f["unit"] = "Hz";
                // With a scale of 1000 a stored 1.0 means 1000 Hz. The range is narrower than what
                // the field can hold: 600 Hz would be 0.6 and fit, so its refusal below comes from
                // the range alone.
                f["scale"] = 1000;
                f["range"] = {0, 500};
            }
        }
    }
    // The process id in the name keeps test processes running at the same time from overwriting
    // each other's file.
    const std::string path =
        testing::TempDir() + "/serve_units_" + std::to_string(::getpid()) + ".json";
    // The stream is a temporary and is closed at the end of this statement, so the file is
    // complete before the server opens it.
    std::ofstream(path) << description.dump();
    Simulator sim{kF051};
    Server server{sim.port(), path};

    Server::Reply set =
        server.post("/api/param", {{"name", "sineFrequency.value"}, {"inUnit", 20}});
    ASSERT_EQ(set.status, 200) << set.text;
    EXPECT_EQ(set.body["raw"], 655);  // 20 / 1000 * 32768, to the nearest step
    const json stored = parameter(server, "sineFrequency", "value");
    EXPECT_EQ(stored["raw"], 655);

    // In turn: above the range, a string in place of a number, two ways of giving the value at
    // once, and a field without a unit.
    for (const json& refused :
         {json{{"name", "sineFrequency.value"}, {"inUnit", 600}},
          json{{"name", "sineFrequency.value"}, {"inUnit", "20"}},
          json{{"name", "sineFrequency.value"}, {"inUnit", 20}, {"value", 0.02}},
          json{{"name", "sine.phaseShift"}, {"inUnit", 20}}}) {
        Server::Reply r = server.post("/api/param", refused);
        EXPECT_EQ(r.status, 400) << refused.dump() << ": " << r.text;
    }
    EXPECT_NE(server.post("/api/param", {{"name", "sineFrequency.value"}, {"inUnit", 600}})
                  .body["error"]
                  .get<std::string>()
                  .find("sineFrequency.value"),
              std::string::npos);
    EXPECT_EQ(parameter(server, "sineFrequency", "value"), stored);
}

TEST(ServeOtherImage, MismatchedTarget_IsShownReadOnly) {
    Simulator sim(kF051);
    // The server gets the description of another image than the one the simulator runs, so the two
    // identifiers cannot agree.
    Server server(sim.port(), descriptionFile(kF072));
    Server::Reply target = server.get("/api/target");
    ASSERT_EQ(target.status, 200) << target.text;
    EXPECT_EQ(target.body["matches"], false);
    EXPECT_NE(target.body["modelIdentifier"], target.body["expectedIdentifier"]);
    // Reading the values is refused along with the writes, as the description does not fit the
    // target's memory. Only /api/target, asked above, still answers 200 and says why.
    for (const Server::Reply& r :
         {server.post("/api/param", {{"name", "sine.phaseShift"}, {"raw", 1}}),
          server.post("/api/state", {{"state", 2}}), server.get("/api/values"),
          server.post("/api/scope/arm", {{"channels", {"sine.out"}}})}) {
        EXPECT_EQ(r.status, 409) << r.text;
        EXPECT_NE(r.text.find("read-only"), std::string::npos) << r.text;
    }
}

TEST(ServeLink, LostTarget_IsReportedAndTheServerRecoversWhenItReturns) {
    const std::string description = descriptionFile(kF051);
    // Held by pointer so that the simulator can be ended and started again while the server lives
    // on.
    auto sim = std::make_unique<Simulator>(kF051);
    // Kept apart because sim is gone by the time the port is needed again.
    const uint16_t port = sim->port();
    Server server(port, description);
    ASSERT_EQ(server.get("/api/target").status, 200);
    sim.reset();
    Server::Reply lost = server.get("/api/target");
    // 502 rather than 500: the server itself works, but what lies behind it does not answer.
    EXPECT_EQ(lost.status, 502) << lost.text;
    EXPECT_TRUE(lost.body.contains("error")) << lost.text;
    // It must be the same port, the only one the server was told about.
    sim = std::make_unique<Simulator>(kF051, port);
    Server::Reply back;
    // The first requests may still fail while the link is being set up again; one success within
    // 50 is enough.
    for (int i = 0; i < 50 && back.status != 200; ++i) {
        back = server.get("/api/target");
    }
    EXPECT_EQ(back.status, 200) << back.text;
    EXPECT_EQ(back.body["matches"], true);
    // A write shows that the link is usable again, not just that the target was identified.
    EXPECT_EQ(server.post("/api/param", {{"name", "sineFrequency.value"}, {"value", 0.01}}).status,
              200);
}

}  // namespace
