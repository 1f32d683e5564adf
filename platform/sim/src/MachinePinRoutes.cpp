// Pin routing: which peripheral output drives a pin in alternate-function mode.
#include "sim/Gpio.h"
#include "sim/Machine.h"
#include "sim/Timer.h"
#include "sim/Usart.h"

namespace sim {

namespace {

enum class RouteSource : uint8_t { Tim1, Tim17, Usart1Tx, Usart2Tx };

// One row says what drives a pin for one key of port, pin and AF number. Keys must stay unique
// because the search stops at the first match: A7 appears twice, but with AF 2 for TIM1 and AF 5
// for TIM17.
struct Route {
    char port;
    int pin;
    unsigned af;
    RouteSource source;
    // The USART rows hold 0 here, and routeState() does not look at it for them.
    int channel;  // timer channel, 1..4
    bool complementary;
};
constexpr RouteSource kTim1 = RouteSource::Tim1;
constexpr RouteSource kTim17 = RouteSource::Tim17;
constexpr Route kRoutes[] = {
    {'A', 8, 2, kTim1, 1, false},
    {'A', 9, 2, kTim1, 2, false},
    {'A', 10, 2, kTim1, 3, false},
    {'A', 11, 2, kTim1, 4, false},
    {'A', 7, 2, kTim1, 1, true},
    {'B', 13, 2, kTim1, 1, true},
    {'B', 0, 2, kTim1, 2, true},
    {'B', 14, 2, kTim1, 2, true},
    {'B', 1, 2, kTim1, 3, true},
    {'B', 15, 2, kTim1, 3, true},
    {'A', 7, 5, kTim17, 1, false},
    {'B', 9, 2, kTim17, 1, false},
    {'B', 7, 2, kTim17, 1, true},
    {'A', 9, 1, RouteSource::Usart1Tx, 0, false},
    {'B', 6, 0, RouteSource::Usart1Tx, 0, false},
    {'A', 2, 1, RouteSource::Usart2Tx, 0, false},
    {'A', 14, 1, RouteSource::Usart2Tx, 0, false},
};

}  // namespace

// The result is a position in kRoutes, for routeState() to use, or -1 when no row matches. For
// example A7 with AF 5 gives 10, the eleventh row.
int Machine::alternateRoute(char port, int pin, unsigned af) const {
    for (size_t i = 0; i < sizeof kRoutes / sizeof kRoutes[0]; ++i) {
        const Route& route = kRoutes[i];
        if (route.port == port && route.pin == pin && route.af == af) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// The index is not checked, so it must come from a successful alternateRoute(). The level is asked
// of the peripheral on each call; nothing is cached here.
PinState Machine::routeState(int index) const {
    const Route& route = kRoutes[index];
    switch (route.source) {
        case RouteSource::Tim1:
            return tim1_->output(route.channel, route.complementary);
        case RouteSource::Tim17:
            return tim17_->output(route.channel, route.complementary);
        case RouteSource::Usart1Tx:
            return usart1_->txLevel() ? PinState::High : PinState::Low;
        case RouteSource::Usart2Tx:
            break;
    }
    return usart2_->txLevel() ? PinState::High : PinState::Low;
}

// When no row matches, state is left untouched, so callers must look at the result first.
bool Machine::alternateOutput(char port, int pin, unsigned af, PinState& state) const {
    const int route = alternateRoute(port, pin, af);
    if (route < 0) {
        return false;
    }
    state = routeState(route);
    return true;
}

void Machine::alternateOutputsChanged() {
    for (auto& port : gpio_) {
        // Entries of gpio_ may be null.
        if (port) {
            port->refreshRoutedPins();
        }
    }
}

}  // namespace sim
