#include "DashboardScope.h"

#include <chrono>
#include <sstream>

#include "CaptureCsv.h"
#include "DashboardJson.h"
#include "Interrupt.h"
#include "SessionSlot.h"

namespace tolk {

using nlohmann::json;

DashboardScope::~DashboardScope() {
    stop();
}

void DashboardScope::close() {
    closing_ = true;
    cancel_ = true;
    queue_.close();
}

void DashboardScope::stop() {
    cancel_ = true;
    std::thread capture;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        capture = std::move(thread_);
    }
    if (capture.joinable()) {
        capture.join();
    }
}

json DashboardScope::arm(const CaptureRequest& request, const std::string& tab) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (capturing_) {
        throw ConflictError("a capture is running; stop it first");
    }
    if (thread_.joinable()) {
        thread_.join();
    }
    capturing_ = true;
    cancel_ = false;
    json armed{{"phase", "armed"}, {"channels", request.channels}, {"tab", tab}};
    hub_.publish("scope", armed, true);
    thread_ = std::thread([this, request, tab] { run(request, tab); });
    return armed;
}

json DashboardScope::cancel() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!capturing_) {
        return {{"stopping", false}};
    }
    cancel_ = true;
    return {{"stopping", true}};
}

void DashboardScope::run(CaptureRequest request, std::string tab) {
    SessionSlot slot(client_, model_, link_);
    std::string lastPhase;
    auto lastReport = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point uploadStart;
    auto progress = [&](const std::string& phase, const std::string& detail, size_t done,
                        size_t total) {
        const auto now = std::chrono::steady_clock::now();
        const bool changed = phase + detail != lastPhase;
        if (phase == "uploading" && lastPhase.rfind("uploading", 0) != 0) {
            uploadStart = now;
        }
        // A page needs a few reports a second, not one per request.
        if (!changed && done != total && now - lastReport < std::chrono::milliseconds(100)) {
            return;
        }
        lastPhase = phase + detail;
        lastReport = now;
        json j{
            {"phase", phase}, {"detail", detail}, {"done", done}, {"total", total}, {"tab", tab}};
        if (phase == "uploading") {
            const double seconds = std::chrono::duration<double>(now - uploadStart).count();
            j["bytesPerSecond"] = seconds > 0 ? static_cast<double>(done) / seconds : 0.0;
        }
        hub_.publish("scope", j, true);
    };
    json finished;
    try {
        // Behind any other client's capture; the page sees that it waits, and may stop.
        const ScopeTurn turn(
            queue_, queue_.take(
                        "a capture from a page", std::chrono::hours(24), false,
                        [this, &tab](const std::string& holder) {
                            hub_.publish(
                                "scope",
                                {{"phase", "queued"},
                                 {"detail", "waiting for the scope: " + holder + " is running"},
                                 {"tab", tab}},
                                true);
                        },
                        [this] { return cancel_.load(); }));
        CaptureResult result =
            runCapture(slot.verified(), request, progress, [this] { return cancel_.load(); });
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - uploadStart).count();
        const size_t bytes = result.capture.rows.size() * [&] {
            size_t record = 0;
            for (const CaptureColumn& c : result.capture.columns) {
                record += valueSize(c.type, model_.pointerSize);
            }
            return record;
        }();
        finished = {{"phase", "done"},
                    {"records", result.capture.rows.size()},
                    {"ring", result.ring},
                    {"periodSeconds", result.periodSeconds},
                    {"bytes", bytes},
                    {"bytesPerSecond", seconds > 0 ? static_cast<double>(bytes) / seconds : 0.0}};
        std::lock_guard<std::mutex> lock(mutex_);
        last_ = std::move(result);
        lastTab_ = tab;
        finished["number"] = ++captures_;
        finished["tab"] = tab;
        capturing_ = false;
        hub_.publish("scope", finished, true);
        return;
    } catch (const InterruptedError&) {
        // runCapture has put the scope back to Idle.
        finished = {{"phase", "stopped"}, {"tab", tab}};
    } catch (const Error& e) {
        finished = {{"phase", "error"}, {"error", e.what()}, {"tab", tab}};
    }
    std::lock_guard<std::mutex> lock(mutex_);
    capturing_ = false;
    hub_.publish("scope", finished, true);
}

namespace {

std::string channelList(const CaptureRequest& request) {
    std::string names;
    for (const std::string& n : request.channels) {
        names += (names.empty() ? "" : ", ") + n;
    }
    return names;
}

}  // namespace

json DashboardScope::captureFor(const CaptureRequest& request, const std::string& who) {
    SessionSlot slot(client_, model_, link_);
    // The client waits in its request; the pages and, in the answer, the client learn
    // that it did and behind what.
    std::string waited;
    const ScopeTurn turn(
        queue_, queue_.take(who, std::chrono::minutes(10), false, [&](const std::string& holder) {
            waited = holder;
            hub_.publish("activity", {{"text", who + " waits in line: " + holder + " is running"}});
        }));
    hub_.publish("activity", {{"text", who + ": capture of " + channelList(request) + " started"}});
    try {
        CaptureResult result =
            runCapture(slot.verified(), request, {}, [this] { return closing_.load(); });
        json answer = captureJson(result, 0);
        answer.erase("number");
        answer["settings"] = captureSettingsJson(result.settings);
        if (!waited.empty()) {
            answer["waited"] = "waited in line behind " + waited;
        }
        hub_.publish("activity",
                     {{"text", who + ": capture of " + channelList(request) + " done, " +
                                   std::to_string(result.capture.rows.size()) + " records"}});
        return answer;
    } catch (const Error& e) {
        hub_.publish("activity", {{"text", who + ": capture failed: " + e.what()}});
        throw;
    }
}

uint64_t DashboardScope::lease(std::chrono::milliseconds wait, const std::string& who) {
    const uint64_t lease = queue_.take(who, wait, true);
    hub_.publish("activity", {{"text", who + " has the scope"}});
    return lease;
}

void DashboardScope::release(uint64_t lease) {
    queue_.give(lease);
}

json DashboardScope::capture() const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!last_) {
        throw ConflictError("no capture has finished yet");
    }
    json c = captureJson(*last_, captures_);
    c["tab"] = lastTab_;
    c["settings"] = captureSettingsJson(last_->settings);
    return c;
}

std::string DashboardScope::captureCsv() const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!last_) {
        throw ConflictError("no capture has finished yet");
    }
    std::ostringstream out;
    writeCsv(out, last_->capture, &last_->settings);
    return out.str();
}

}  // namespace tolk
