#include "DashboardWatch.h"

#include <optional>

#include "DashboardJson.h"
#include "SessionSlot.h"

namespace tolk {

using nlohmann::json;

DashboardWatch::DashboardWatch(ReopeningTransport& link, Client& client, const Description& model,
                               EventHub& hub, std::chrono::steady_clock::time_point started)
    : link_(link), client_(client), model_(model), hub_(hub), started_(started) {}

DashboardWatch::~DashboardWatch() {
    stop();
}

void DashboardWatch::start() {
    thread_ = std::thread([this] { loop(); });
}

void DashboardWatch::stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) {
        thread_.join();
    }
}

json DashboardWatch::set(const json& body) {
    const auto names = nameList(body, "signals", kMaxSignals);
    const auto interval = integerMember(body, "intervalMs", 20, 5000, 50);
    std::vector<Named> signals;
    std::vector<CaptureColumn> columns;
    json list = json::array();
    for (const std::string& name : names) {
        Named n = resolving([&] { return model_.resolveSignal(name); });
        const ValueType type = n.what == Named::What::Port ? n.port->type : n.field->type;
        if (type == ValueType::Pointer) {
            throw RequestError("'" + name + "' is a pointer; the watch shows values");
        }
        list.push_back({{"name", n.name}, {"type", valueTypeName(type)}});
        columns.push_back({n.name, type, Description::quantityOf(n)});
        signals.push_back(n);
    }
    json config{{"signals", list}, {"intervalMs", interval}, {"axes", axesJson(columns)}};
    {
        std::lock_guard<std::mutex> lock(mutex_);
        signals_ = signals;
        interval_ = std::chrono::milliseconds(interval);
        // Samples carry the version of the list they were read for.
        config["version"] = ++version_;
        hub_.publish("watch", config, true);
    }
    wake_.notify_all();
    return config;
}

void DashboardWatch::loop() {
    SessionSlot slot(client_, model_, link_);
    uint64_t resolvedVersion = ~0ull, resolvedGeneration = ~0ull;
    std::vector<std::optional<uint64_t>> addresses;  // none for ports
    auto next = std::chrono::steady_clock::now();
    for (;;) {
        std::vector<Named> signals;
        std::chrono::milliseconds interval;
        uint64_t version;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [&] { return stopping_ || !signals_.empty(); });
            if (stopping_) {
                return;
            }
            signals = signals_;
            interval = interval_;
            version = version_;
        }
        try {
            Session& s = slot.verified();
            if (version != resolvedVersion || link_.generation() != resolvedGeneration) {
                addresses.clear();
                for (const Named& n : signals) {
                    addresses.push_back(n.what == Named::What::Port
                                            ? std::nullopt
                                            : std::optional<uint64_t>(s.valueAddress(n)));
                }
                resolvedVersion = version;
                resolvedGeneration = link_.generation();
            }
            const double t =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
            json values = json::array(), raws = json::array();
            for (size_t i = 0; i < signals.size(); ++i) {
                Value v;
                if (!addresses[i]) {
                    v = s.readValue(signals[i]);
                } else {
                    // One access of the value's width where aligned, so it is never torn.
                    const ValueType type = signals[i].field->type;
                    const size_t size = valueSize(type, model_.pointerSize);
                    const uint8_t width =
                        *addresses[i] % size == 0 ? static_cast<uint8_t>(size) : 1;
                    auto bytes = client_.readMemory(*addresses[i], size, width);
                    v = decodeValue(type, bytes.data(), model_.pointerSize);
                }
                const Quantity& q = signals[i].what == Named::What::Port
                                        ? signals[i].port->quantity
                                        : signals[i].field->quantity;
                values.push_back(inUnitNumber(v, q));
                raws.push_back(v.raw);
            }
            hub_.publish("sample",
                         {{"version", version}, {"t", t}, {"values", values}, {"raw", raws}});
        } catch (const Error& e) {
            hub_.publish("watchError", {{"error", e.what()}});
            next = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
        }
        next += interval;
        const auto now = std::chrono::steady_clock::now();
        if (next < now) {
            next = now;  // the link is slower than asked: as fast as it goes, no backlog
        }
        std::unique_lock<std::mutex> lock(mutex_);
        wake_.wait_until(lock, next, [&] { return stopping_ || version_ != version; });
        if (stopping_) {
            return;
        }
    }
}

}  // namespace tolk
