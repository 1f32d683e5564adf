/*
 * Captures run on two paths that share one queue: arm starts a thread that goes through run and
 * captureOnce, while captureFor works in the caller's own thread and answers with the result. Both
 * take a turn from queue_ before runCapture touches the target, and lease hands such a turn to a
 * client that captures by itself. mutex_ guards the thread handle, capturing_ and the last result.
 * Stop and force requests travel as atomic flags, which runCapture polls through callbacks, so
 * they take effect at its next poll and not at once.
 */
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
    // The thread uses this object, and destroying a std::thread that is still joinable ends the
    // process, so it is joined before any member goes.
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
        // Moved out under the lock but joined without it: a run takes mutex_ to record its end, so
        // joining while holding it would deadlock.
        capture = std::move(thread_);
    }
    if (capture.joinable()) {
        capture.join();
    }
}

json DashboardScope::arm(const CaptureRequest& request, ScopeRunMode mode, const std::string& tab) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (capturing_) {
        throw ConflictError("a capture is running; stop it first");
    }
    // A run that ended by itself leaves its thread joinable, and assigning over that would end the
    // process. Joining under the lock is possible here because a thread that has cleared
    // capturing_ doesn't take mutex_ again.
    if (thread_.joinable()) {
        thread_.join();
    }
    capturing_ = true;
    cancel_ = false;
    force_ = false;
    triggered_ = request.trigger.has_value();
    tab_ = tab;
    json armed{{"phase", "armed"},
               {"channels", request.channels},
               {"run", runModeName(mode)},
               {"round", 1},
               {"tab", tab_}};
    hub_.publish("scope", armed, true);
    // The request is copied into the thread, since the caller's reference may be gone once arm has
    // returned. "armed" was published before this, so it precedes every event of the run.
    thread_ = std::thread([this, request, mode] { run(request, mode); });
    return armed;
}

json DashboardScope::cancel() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!capturing_) {
        return {{"stopping", false}};
    }
    // Only the flag is set; the thread publishes "stopped" itself once it has noticed.
    cancel_ = true;
    return {{"stopping", true}};
}

json DashboardScope::force() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!capturing_) {
        throw ConflictError("no capture is running: arm one first");
    }
    if (!triggered_) {
        return {{"forcing", false}, {"detail", "the capture has no trigger; it records at once"}};
    }
    force_ = true;
    return {{"forcing", true}};
}

void DashboardScope::run(CaptureRequest request, ScopeRunMode mode) {
    // One slot serves all rounds of the run, while the turn at the scope is taken anew in each.
    SessionSlot slot(client_, model_, link_);
    for (uint64_t round = 1;; ++round) {
        // Round 1 was already announced by arm.
        if (round > 1) {
            // Whoever waited in line for the scope goes first.
            queue_.letOthersFirst(std::chrono::seconds(2));
            hub_.publish("scope",
                         {{"phase", "armed"},
                          {"channels", request.channels},
                          {"run", runModeName(mode)},
                          {"round", round},
                          {"tab", tab_}},
                         true);
        }
        // In both cases captureOnce has already cleared capturing_ and published the last event,
        // so nothing is left to do.
        if (!captureOnce(slot, request, mode, round) || mode == ScopeRunMode::Single) {
            return;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        if (cancel_) {
            // Stopped between two captures: said as a capture stopped under way.
            capturing_ = false;
            hub_.publish("scope", {{"phase", "stopped"}, {"run", runModeName(mode)}, {"tab", tab_}},
                         true);
            return;
        }
    }
}

bool DashboardScope::captureOnce(SessionSlot& slot, const CaptureRequest& request,
                                 ScopeRunMode mode, uint64_t round) {
    const char* runName = runModeName(mode);
    std::string lastPhase;
    auto lastReport = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point uploadStart;
    auto progress = [&](const std::string& phase, const std::string& detail, size_t done,
                        size_t total) {
        const auto now = std::chrono::steady_clock::now();
        // lastPhase holds phase and detail joined, so the upload test below looks only at its
        // beginning: a new detail during the upload is reported at once but doesn't restart the
        // clock. A report 40 ms after the last with 300 of 1000 done is dropped; 1000 of 1000 goes
        // out.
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
        json j{{"phase", phase}, {"detail", detail}, {"done", done}, {"total", total},
               {"run", runName}, {"round", round},   {"tab", tab_}};
        if (phase == "uploading") {
            const double seconds = std::chrono::duration<double>(now - uploadStart).count();
            // The first upload report comes at zero seconds, so it gives a rate of 0 and not a
            // division by zero.
            j["bytesPerSecond"] = seconds > 0 ? static_cast<double>(done) / seconds : 0.0;
        }
        hub_.publish("scope", j, true);
    };
    json finished;
    try {
        // A force meant for the previous round must not fire this one. It is cleared before the
        // wait in line, so one given during that wait still counts.
        force_ = false;
        // Behind any other client's capture; the page sees that it waits, and may stop.
        const ScopeTurn turn(
            queue_, queue_.take(
                        "a capture from a page", std::chrono::hours(24), false,
                        [this](const std::string& holder) {
                            hub_.publish(
                                "scope",
                                {{"phase", "queued"},
                                 {"detail", "waiting for the scope: " + holder + " is running"},
                                 {"tab", tab_}},
                                true);
                        },
                        [this] { return cancel_.load(); }));
        CaptureResult result = runCapture(
            slot.verified(), request, progress, [this] { return cancel_.load(); },
            [this] { return force_.load(); });
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - uploadStart).count();
        size_t record = 0;
        for (const CaptureColumn& c : result.capture.columns) {
            // Bytes per record, summed over the columns: sizes 4, 4 and 2 give 10, so 500 records
            // are 5000 bytes, and over half a second 10000 bytes per second.
            record += valueSize(c.type, model_.pointerSize);
        }
        const size_t bytes = result.capture.rows.size() * record;
        finished = {{"phase", "done"},
                    {"records", result.capture.rows.size()},
                    {"ring", result.ring},
                    {"forced", result.forced},
                    {"periodSeconds", result.periodSeconds},
                    {"bytes", bytes},
                    {"bytesPerSecond", seconds > 0 ? static_cast<double>(bytes) / seconds : 0.0},
                    {"run", runName},
                    {"round", round},
                    {"tab", tab_}};
        std::lock_guard<std::mutex> lock(mutex_);
        // The result, its tab and its number change under one lock, so capture() can't pair a new
        // number with old data.
        last_ = std::move(result);
        lastTab_ = tab_;
        finished["number"] = ++captures_;
        // A page told of the end of the run may arm the next at once.
        if (mode == ScopeRunMode::Single) {
            capturing_ = false;
        }
        // Published with the lock held, so the "armed" of a following run can't overtake this
        // event.
        hub_.publish("scope", finished, true);
        return true;
    } catch (const InterruptedError&) {
        // runCapture has put the scope back to Idle.
        finished = {{"phase", "stopped"}, {"run", runName}, {"tab", tab_}};
    } catch (const Error& e) {
        finished = {{"phase", "error"}, {"error", e.what()}, {"run", runName}, {"tab", tab_}};
    }
    // Stopped and failed captures both end here; last_ and captures_ stay as they were, so pages
    // can still fetch the previous capture.
    std::lock_guard<std::mutex> lock(mutex_);
    capturing_ = false;
    hub_.publish("scope", finished, true);
    return false;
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

// Leaves last_, capturing_ and tab_ alone, so a script's capture doesn't replace the one the pages
// show.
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
        // Only closing_ ends this capture early; a page's stop or force doesn't reach it.
        CaptureResult result =
            runCapture(slot.verified(), request, {}, [this] { return closing_.load(); });
        json answer = captureJson(result, 0);
        // The 0 was a filler: this capture isn't counted in captures_.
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
        // The pages have been told; the caller still needs the error for its own reply.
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
    // Written to memory under the lock, so a capture finishing meanwhile waits to replace last_.
    writeCsv(out, last_->capture, &last_->settings);
    return out.str();
}

}  // namespace tolk
