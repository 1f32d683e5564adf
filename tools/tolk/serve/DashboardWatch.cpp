/*
 * Polls the signals that the open tabs watch and sends each tab its own samples. Requests replace
 * a tab's list in a table guarded by a mutex, and one thread started by start() picks the tabs
 * that are due, copies their lists, reads the target with the mutex released and publishes the
 * values. Each change of a list raises a shared version number, which wakes the thread early and
 * marks the samples read for that list. A failed round is reported to the tabs it was for, and the
 * thread carries on until stop() joins it.
 */
#include "DashboardWatch.h"

#include <algorithm>
#include <optional>
#include <set>

#include "DashboardJson.h"
#include "QueryText.h"
#include "SessionSlot.h"

namespace tolk {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

DashboardWatch::DashboardWatch(ReopeningTransport& link, Client& client, const Description& model,
                               EventHub& hub)
    : link_(link), client_(client), model_(model), hub_(hub) {}

DashboardWatch::~DashboardWatch() {
    stop();
}

void DashboardWatch::start() {
    thread_ = std::thread([this] { loop(); });
}

void DashboardWatch::stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Set under the mutex so that the change cannot fall between the loop's test of its
        // condition and its going to sleep, where the notification would be lost.
        stopping_ = true;
    }
    wake_.notify_all();
    // Makes a second stop() harmless, as when the destructor follows an explicit one, and covers a
    // watch that was never started.
    if (thread_.joinable()) {
        thread_.join();
    }
}

// The caller holds mutex_, since this walks tabs_. A name watched by several tabs is listed once,
// in the order first met. With `except` that tab's own signals are left out unless another tab
// watches them too.
std::vector<std::string> DashboardWatch::unionNames(const std::string* except) const {
    std::vector<std::string> names;
    for (const auto& [tab, w] : tabs_) {
        if (except != nullptr && tab == *except) {
            continue;
        }
        for (const Named& n : w.signals) {
            if (std::find(names.begin(), names.end(), n.name) == names.end()) {
                names.push_back(n.name);
            }
        }
    }
    return names;
}

json DashboardWatch::set(const json& body) {
    const std::string tab = body.contains("tab") ? stringMember(body, "tab") : "";
    if (body.contains("tab") && !isTabName(tab)) {
        throw RequestError("\"tab\" is a tab's name: 1 to 40 letters, digits, '-' or '_'");
    }
    const auto names = nameList(body, "signals", kMaxSignals);
    const auto interval = integerMember(body, "intervalMs", 20, 5000, 50);
    std::vector<Named> signals;
    std::vector<CaptureColumn> columns;
    json list = json::array();
    for (const std::string& name : names) {
        Named n = resolving([&] { return model_.resolveSignal(name); });
        const ValueType type = n.what == Named::What::Port ? n.port->type : n.field->type;
        // Refused before the table is touched, so one pointer in the list leaves the tab's earlier
        // watch running unchanged.
        if (type == ValueType::Pointer) {
            throw RequestError("'" + name + "' is a pointer; the watch shows values");
        }
        list.push_back({{"name", n.name}, {"type", valueTypeName(type)}});
        columns.push_back({n.name, type, Description::quantityOf(n)});
        signals.push_back(n);
    }
    json config{{"signals", list}, {"intervalMs", interval}, {"axes", axesJson(columns)}};
    if (!tab.empty()) {
        config["tab"] = tab;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // An empty list ends the tab's watch; erasing a tab that has none does nothing.
        if (signals.empty()) {
            tabs_.erase(tab);
        } else {
            // The tab's old list is left out because the new one replaces it. If other tabs poll a
            // and b and this one asks for b and c, `others` is 2 and the total 3, as b is read
            // once for both.
            std::vector<std::string> all = unionNames(&tab);
            const size_t others = all.size();
            for (const Named& n : signals) {
                if (std::find(all.begin(), all.end(), n.name) == all.end()) {
                    all.push_back(n.name);
                }
            }
            // Tested before tabs_ is written, so a refused request keeps the tab's previous watch.
            if (all.size() > kMaxPolled) {
                throw ConflictError(
                    "the watches of all open tabs together would poll " +
                    std::to_string(all.size()) + " signals (" + std::to_string(others) +
                    " for other tabs), and the link serves at most " + std::to_string(kMaxPolled) +
                    ": choose fewer, or end the watch in another tab");
            }
            const auto now = Clock::now();
            TabWatch& w = tabs_[tab];
            w.signals = signals;
            w.interval = std::chrono::milliseconds(interval);
            w.due = now;
            // Starts the grace period of dropClosedTabs() afresh, so a tab whose event stream is
            // not open yet is not dropped at once.
            w.seen = now;
        }
        // Samples carry the version of the list they were read for.
        config["version"] = ++version_;
        // The test keeps operator[] from creating an entry again for a watch that was just ended.
        if (tabs_.count(tab) != 0) {
            tabs_[tab].version = version_;
        }
    }
    wake_.notify_all();
    hub_.publishTo(tab, "watch", config);
    return config;
}

json DashboardWatch::polled() {
    std::lock_guard<std::mutex> lock(mutex_);
    return {{"signals", unionNames(nullptr)}, {"tabs", tabs_.size()}, {"limit", kMaxPolled}};
}

// Called with mutex_ held. A tab with an open stream has its time renewed; one without is kept
// until more than kGone has passed since it was last seen, so a brief reconnect does not lose its
// watch. The watch with the empty tab name does not expire.
void DashboardWatch::dropClosedTabs(Clock::time_point now) {
    const std::set<std::string> open = hub_.tabs();
    for (auto it = tabs_.begin(); it != tabs_.end();) {
        if (it->first.empty() || open.count(it->first) != 0) {
            it->second.seen = now;
            ++it;
        } else if (now - it->second.seen > kGone) {
            it = tabs_.erase(it);
        } else {
            ++it;
        }
    }
}

void DashboardWatch::loop() {
    SessionSlot slot(client_, model_, link_);
    // Starts at a value meant to differ from the link's generation, so the first round records the
    // real one.
    uint64_t resolvedGeneration = ~0ull;
    std::map<std::string, std::optional<uint64_t>> addresses;  // by name; none for ports
    struct Due {
        std::string tab;
        std::vector<Named> signals;
        uint64_t version;
    };
    for (;;) {
        std::vector<Due> due;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            // Sleeps without polling while no tab watches anything.
            wake_.wait(lock, [&] { return stopping_ || !tabs_.empty(); });
            if (stopping_) {
                return;
            }
            const auto now = Clock::now();
            dropClosedTabs(now);
            // The next tab due, and no later than a second from now, so that closed
            // tabs are seen to go.
            auto next = now + std::chrono::seconds(1);
            for (auto& [tab, w] : tabs_) {
                if (w.due <= now) {
                    // The list and its version are copied because the mutex is released during the
                    // reads; set() can then replace the list without waiting for the link. With an
                    // interval of 50 ms, a tab due at 1000 and served at 1120 is next due at 1120,
                    // not at 1050.
                    due.push_back({tab, w.signals, w.version});
                    // The link slower than asked: as fast as it goes, no backlog.
                    w.due = std::max(w.due + w.interval, now);
                }
                next = std::min(next, w.due);
            }
            if (due.empty()) {
                // Remembered while the lock is still held, so a set() made during the wait is
                // noticed by its higher version and a new watch need not wait for `next`.
                const uint64_t version = version_;
                wake_.wait_until(lock, next, [&] { return stopping_ || version_ != version; });
                continue;
            }
        }
        try {
            Session& s = slot.verified();
            // Resolved addresses hold for one generation of the link; when it changes, each is
            // looked up again at its next use.
            if (link_.generation() != resolvedGeneration) {
                addresses.clear();
                resolvedGeneration = link_.generation();
            }
            std::map<std::string, Value> read;  // each signal once, whoever watches it
            for (const Due& d : due) {
                for (const Named& n : d.signals) {
                    if (read.count(n.name) != 0) {
                        continue;
                    }
                    auto at = addresses.find(n.name);
                    if (at == addresses.end()) {
                        at = addresses
                                 .emplace(n.name, n.what == Named::What::Port
                                                      ? std::nullopt
                                                      : std::optional<uint64_t>(s.valueAddress(n)))
                                 .first;
                    }
                    // Ports have no address here and go through the session's own read.
                    if (!at->second) {
                        read[n.name] = s.readValue(n);
                        continue;
                    }
                    // One access of the value's width where aligned, so it is never torn.
                    const ValueType type = n.field->type;
                    const size_t size = valueSize(type, model_.pointerSize);
                    // A 4-byte value at an address ending in 0x4 is read with width 4; at one
                    // ending in 0x6 the remainder is 2, so it is read with width 1.
                    const uint8_t width = *at->second % size == 0 ? static_cast<uint8_t>(size) : 1;
                    auto bytes = client_.readMemory(*at->second, size, width);
                    read[n.name] = decodeValue(type, bytes.data(), model_.pointerSize);
                }
            }
            // Clock time, so that a page can show the time of day or the time since its
            // own watch started, whichever its user prefers.
            const double t =
                std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
                    .count();
            for (const Due& d : due) {
                json values = json::array(), raws = json::array();
                for (const Named& n : d.signals) {
                    // Cannot miss, because the loop above has read every signal of every due tab
                    // or has thrown. The page gets the number in its unit and the raw value side
                    // by side, in the order of the tab's list.
                    const Value& v = read.at(n.name);
                    values.push_back(inUnitNumber(v, Description::quantityOf(n)));
                    raws.push_back(v.raw);
                }
                hub_.publishTo(
                    d.tab, "sample",
                    {{"version", d.version}, {"t", t}, {"values", values}, {"raw", raws}});
            }
        } catch (const Error& e) {
            std::lock_guard<std::mutex> lock(mutex_);
            for (const Due& d : due) {
                hub_.publishTo(d.tab, "watchError", {{"error", e.what()}});
                const auto it = tabs_.find(d.tab);
                // Waits half a second before trying again, so a broken link is not hammered. The
                // version test leaves alone a list that set() put in meanwhile, which stays due at
                // once, and a tab that has ended its watch is not brought back.
                if (it != tabs_.end() && it->second.version == d.version) {
                    it->second.due = Clock::now() + std::chrono::milliseconds(500);
                }
            }
        }
    }
}

}  // namespace tolk
