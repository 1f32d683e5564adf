#include "sim/Machine.h"

#include <algorithm>
#include <numeric>

#include "sim/Adc.h"
#include "sim/Flash.h"
#include "sim/Gpio.h"
#include "sim/Iwdg.h"
#include "sim/PlainRegisters.h"
#include "sim/Rcc.h"
#include "sim/SystemControl.h"
#include "sim/Timer.h"
#include "sim/Usart.h"

namespace sim {

namespace {

constexpr uint32_t kSystemMemoryBase = 0x1FFFF7A0u;
constexpr uint32_t kTsCal1 = 0x1FFFF7B8u;
constexpr uint32_t kVrefIntCal = 0x1FFFF7BAu;
constexpr uint32_t kTsCal2 = 0x1FFFF7C2u;
constexpr uint64_t kNsPerSecond = 1'000'000'000ull;

}  // namespace

Machine::Machine(Chip chip) : chip_(chip) {
    setSegment(0, 0, hclk_);
    rcc_ = std::make_unique<Rcc>(*this, chip);
    flash_ = std::make_unique<Flash>(*this);
    gpio_[0] = std::make_unique<Gpio>(*this, 'A');
    gpio_[1] = std::make_unique<Gpio>(*this, 'B');
    gpio_[2] = std::make_unique<Gpio>(*this, 'C');
    adc_ = std::make_unique<Adc>(*this);
    tim1_ = std::make_unique<Timer>(*this, 1, 4);
    tim17_ = std::make_unique<Timer>(*this, 17, 1);
    usart1_ = std::make_unique<Usart>(*this, 1);
    usart2_ = std::make_unique<Usart>(*this, 2);
    iwdg_ = std::make_unique<Iwdg>(*this);
    scs_ = std::make_unique<SystemControl>(*this);
    dbgmcu_ = std::make_unique<Dbgmcu>(*this, chip);
    syscfg_ = std::make_unique<PlainRegisters>(*this, 0x20, false);
    pwr_ = std::make_unique<PlainRegisters>(*this, 0x08, false);
    sink_ = std::make_unique<PlainRegisters>(*this, kRegionSpan, true);

    scheduled_ = {rcc_.get(),     scs_.get(),     tim1_.get(),   tim17_.get(),
                  adc_.get(),     usart1_.get(),  usart2_.get(), iwdg_.get(),
                  gpio_[0].get(), gpio_[1].get(), gpio_[2].get()};

    // The native bus lays its storage out in this order: keep indices stable.
    setRegion(0, 0xE000E000u, 0x1000, scs_.get(), ClockGate::None, 0);
    setRegion(1, 0x40003000u, 0x400, iwdg_.get(), ClockGate::None, 0);
    setRegion(2, 0x40004400u, 0x400, usart2_.get(), ClockGate::Apb1, 1u << 17);
    setRegion(3, 0x40007000u, 0x400, pwr_.get(), ClockGate::Apb1, 1u << 28);
    setRegion(4, 0x40010000u, 0x400, syscfg_.get(), ClockGate::Apb2, 1u << 0);
    setRegion(5, 0x40012400u, 0x400, adc_.get(), ClockGate::Apb2, 1u << 9);
    setRegion(6, 0x40012C00u, 0x400, tim1_.get(), ClockGate::Apb2, 1u << 11);
    setRegion(7, 0x40013800u, 0x400, usart1_.get(), ClockGate::Apb2, 1u << 14);
    setRegion(8, 0x40014800u, 0x400, tim17_.get(), ClockGate::Apb2, 1u << 18);
    setRegion(9, 0x40015800u, 0x400, dbgmcu_.get(), ClockGate::None, 0);
    setRegion(10, 0x40021000u, 0x400, rcc_.get(), ClockGate::None, 0);
    setRegion(11, 0x40022000u, 0x400, flash_.get(), ClockGate::None, 0);
    setRegion(12, 0x48000000u, 0x400, gpio_[0].get(), ClockGate::Ahb, 1u << 17);
    setRegion(13, 0x48000400u, 0x400, gpio_[1].get(), ClockGate::Ahb, 1u << 18);
    setRegion(14, 0x48000800u, 0x400, gpio_[2].get(), ClockGate::Ahb, 1u << 19);
    setRegion(15, 0x00000000u, kRegionSpan, sink_.get(), ClockGate::None, 0);
    // Clock gates and rates: every model catches up before an RCC write.
    regions_[10].advanceAllOnWrite = true;
    for (int index : {0, 2, 5, 6, 7, 8}) {
        regions_[index].interrupts = true;
    }
    clocks_ = Clocks{};
    setSystemMemory16(kTsCal1, 1760);
    setSystemMemory16(kTsCal2, 1320);
    setSystemMemory16(kVrefIntCal, 1530);
    resetChip();
}

Machine::~Machine() = default;

void Machine::setRegion(int index, uint32_t base, uint32_t size, Peripheral* model, ClockGate gate,
                        uint32_t gateBit) {
    Region& r = regions_[index];
    r.base = base;
    r.size = size;
    r.model = model;
    r.gate = gate;
    r.gateBit = gateBit;
    r.scheduled = -1;
    for (size_t i = 0; i < scheduled_.size(); ++i) {
        if (scheduled_[i] == model) {
            r.scheduled = static_cast<int>(i);
        }
    }
    r.eventDriven = model->changesOnlyAtEvents();
    r.quick = r.eventDriven && clockEnabled(gate, gateBit);
    for (uint32_t offset = 0; offset < kRegionSpan; offset += 4) {
        if (offset >= size || model->readChangesState(offset)) {
            const uint32_t word = offset / 4;
            r.readEffects[word / 64] |= uint64_t{1} << (word % 64);
        }
    }
}

void Machine::setSegment(uint64_t cycle, uint64_t ns, uint32_t hclk) {
    segmentCycle_ = cycle;
    segmentNs_ = ns;
    hclk_ = hclk;
    ++segment_;
    const uint64_t common = std::gcd(kNsPerSecond, static_cast<uint64_t>(hclk));
    nsNum_ = kNsPerSecond / common;
    nsDen_ = hclk / common;
    nsFastCycles_ = UINT64_MAX / nsNum_;
    cycleFastNs_ = (UINT64_MAX - nsNum_) / nsDen_;
}

uint64_t Machine::nsAt(uint64_t cycle) const {
    if (cycle <= segmentCycle_) {
        return segmentNs_;
    }
    const uint64_t dc = cycle - segmentCycle_;
    if (dc <= nsFastCycles_) {
        return segmentNs_ + dc * nsNum_ / nsDen_;
    }
    const unsigned __int128 wide = dc;
    return segmentNs_ + static_cast<uint64_t>(wide * kNsPerSecond / hclk_);
}

uint64_t Machine::cycleAtNs(uint64_t ns) const {
    if (ns == kNever) {
        return kNever;
    }
    if (ns <= segmentNs_) {
        return segmentCycle_;
    }
    const uint64_t dn = ns - segmentNs_;
    unsigned __int128 dc = 0;
    if (dn <= cycleFastNs_) {
        dc = (dn * nsDen_ + nsNum_ - 1) / nsNum_;
    } else {
        const unsigned __int128 wide = dn;
        dc = (wide * hclk_ + kNsPerSecond - 1) / kNsPerSecond;
    }
    const unsigned __int128 at = dc + segmentCycle_;
    return at >= kNever ? kNever - 1 : static_cast<uint64_t>(at);
}

void Machine::setStartNs(uint64_t ns) {
    setSegment(cycle_, ns, hclk_);
}

void Machine::runEventsTo(uint64_t toCycle) {
    if (toCycle < cycle_) {
        return;
    }
    while (nextEvent_ <= toCycle) {
        stepTo(std::max(nextEvent_, cycle_));
    }
    cycle_ = toCycle;
    stepCycle_ = toCycle;
}

void Machine::stepTo(uint64_t at) {
    inEvents_ = true;
    stepCycle_ = at;
    cycle_ = at;
    // Only the objects due now are advanced; the others stay where they are, which
    // between their events changes nothing anyone can see. An event that makes
    // another object due at this same cycle gets that one advanced too.
    const size_t count = scheduled_.size();
    stepped_.assign(count, 0);
    for (;;) {
        bool any = false;
        for (size_t i = 0; i < count; ++i) {
            if (stepped_[i] == 0 && nextEvents_[i] <= at) {
                stepped_[i] = 1;
                any = true;
                scheduled_[i]->advance(at);
            }
        }
        if (!any) {
            break;
        }
        if (scheduleDirty_) {
            scheduleDirty_ = false;
            for (size_t i = 0; i < count; ++i) {
                nextEvents_[i] = scheduled_[i]->nextEventCycle();
            }
        } else {
            for (size_t i = 0; i < count; ++i) {
                if (stepped_[i] != 0) {
                    nextEvents_[i] = scheduled_[i]->nextEventCycle();
                }
            }
        }
    }
    inEvents_ = false;
    // An object that still claims an event at this cycle would stall the clock.
    uint64_t next = kNever;
    for (size_t i = 0; i < count; ++i) {
        if (nextEvents_[i] <= at) {
            nextEvents_[i] = at + 1;
        }
        next = std::min(next, nextEvents_[i]);
    }
    nextEvent_ = next;
    refreshInterrupts();
    deliverReset();
}

void Machine::setClockGates(uint32_t ahb, uint32_t apb2, uint32_t apb1) {
    gates_[static_cast<int>(ClockGate::Ahb)] = ahb;
    gates_[static_cast<int>(ClockGate::Apb2)] = apb2;
    gates_[static_cast<int>(ClockGate::Apb1)] = apb1;
    for (Region& r : regions_) {
        r.quick = r.model != nullptr && r.eventDriven && clockEnabled(r.gate, r.gateBit);
    }
}

void Machine::advanceAllTo(uint64_t cycle) {
    for (Scheduled* object : scheduled_) {
        object->advance(cycle);
    }
}

void Machine::refreshNextEvent() {
    scheduleDirty_ = false;
    nextEvents_.resize(scheduled_.size());
    uint64_t next = kNever;
    for (size_t i = 0; i < scheduled_.size(); ++i) {
        nextEvents_[i] = scheduled_[i]->nextEventCycle();
        next = std::min(next, nextEvents_[i]);
    }
    nextEvent_ = next;
    updateQuickLimit();
}

void Machine::refreshInterrupts() {
    interruptPending_ = scs_->anyPending(irqLines());
    updateQuickLimit();
}

void Machine::rescheduleAll() {
    refreshNextEvent();
    refreshInterrupts();
}

void Machine::addScheduled(Scheduled* object) {
    object->advance(cycle_);
    scheduled_.push_back(object);
    refreshNextEvent();
}

void Machine::removeScheduled(Scheduled* object) {
    scheduled_.erase(std::remove(scheduled_.begin(), scheduled_.end(), object), scheduled_.end());
    refreshNextEvent();
}

int Machine::regionOf(uint32_t chipAddress) const {
    for (int i = 0; i + 1 < kRegionCount; ++i) {
        if (chipAddress >= regions_[i].base && chipAddress - regions_[i].base < regions_[i].size) {
            return i;
        }
    }
    return -1;
}

uint32_t Machine::regionBase(int region) const {
    return region >= 0 && region < kRegionCount ? regions_[region].base : 0;
}

uint32_t Machine::busRead(uint32_t chipAddress, unsigned width) {
    const int region = regionOf(chipAddress);
    if (region < 0) {
        const volatile uint16_t* word = systemMemory16(chipAddress & ~1u);
        return word != nullptr ? *word : 0;
    }
    return regionRead(region, chipAddress - regions_[region].base, width);
}

void Machine::busWrite(uint32_t chipAddress, unsigned width, uint32_t value) {
    const int region = regionOf(chipAddress);
    if (region >= 0) {
        regionWrite(region, chipAddress - regions_[region].base, width, value);
    }
}

void Machine::setSystemMemory16(uint32_t chipAddress, uint16_t value) {
    if (chipAddress >= kSystemMemoryBase && chipAddress - kSystemMemoryBase < 2 * 0x30) {
        systemMemory_[(chipAddress - kSystemMemoryBase) / 2] = value;
    }
}

const volatile uint16_t* Machine::systemMemory16(uint32_t chipAddress) const {
    if (chipAddress >= kSystemMemoryBase && chipAddress - kSystemMemoryBase < 2 * 0x30 &&
        (chipAddress & 1u) == 0) {
        return &systemMemory_[(chipAddress - kSystemMemoryBase) / 2];
    }
    return nullptr;
}

int Machine::pendingException(int executionPriority, bool primask) const {
    return scs_->pendingException(executionPriority, primask, irqLines());
}

int Machine::exceptionPriority(int exception) const {
    return scs_->exceptionPriority(exception);
}

void Machine::acknowledgeException(int exception) {
    scs_->acknowledge(exception);
    refreshInterrupts();
}

bool Machine::irqLine(int irq) const {
    switch (irq) {
        case 12:
            return adc_->irqLine();
        case 13:
            return tim1_->updateIrqLine();
        case 14:
            return tim1_->ccIrqLine();
        case 22:
            return tim17_->anyIrqLine();
        case 27:
            return usart1_->irqLine();
        case 28:
            return usart2_->irqLine();
        default:
            return false;
    }
}

uint32_t Machine::irqLines() const {
    uint32_t lines = 0;
    lines |= adc_->irqLine() ? 1u << 12 : 0;
    lines |= tim1_->updateIrqLine() ? 1u << 13 : 0;
    lines |= tim1_->ccIrqLine() ? 1u << 14 : 0;
    lines |= tim17_->anyIrqLine() ? 1u << 22 : 0;
    lines |= usart1_->irqLine() ? 1u << 27 : 0;
    lines |= usart2_->irqLine() ? 1u << 28 : 0;
    return lines;
}

void Machine::clockTreeChanged(const Clocks& clocks) {
    for (Scheduled* object : scheduled_) {
        if (object != rcc_.get()) {
            object->advance(stepCycle_);
        }
    }
    if (clocks.hclk != hclk_ && clocks.hclk != 0) {
        setSegment(stepCycle_, nsAt(stepCycle_), clocks.hclk);
    }
    clocks_ = clocks;
    scheduleChanged();
    checkFlashLatency();
}

void Machine::checkFlashLatency() {
    if (flash_ && clocks_.sysclk > 24000000u && flash_->latency() == 0) {
        flashViolation_ = true;
    }
}

void Machine::trigger(TriggerSource source) {
    adc_->trigger(source);
    scheduleChanged();
}

void Machine::alternateOutputsChanged() {
    for (auto& port : gpio_) {
        if (port) {
            port->refreshRoutedPins();
        }
    }
}

namespace {

struct Route {
    char port;
    int pin;
    unsigned af;
    int source;  // 1, 17: timer; 101, 102: USART TX
    int channel;
    bool complementary;
};
constexpr Route kRoutes[] = {
    {'A', 8, 2, 1, 1, false},   {'A', 9, 2, 1, 2, false},    {'A', 10, 2, 1, 3, false},
    {'A', 11, 2, 1, 4, false},  {'A', 7, 2, 1, 1, true},     {'B', 13, 2, 1, 1, true},
    {'B', 0, 2, 1, 2, true},    {'B', 14, 2, 1, 2, true},    {'B', 1, 2, 1, 3, true},
    {'B', 15, 2, 1, 3, true},   {'A', 7, 5, 17, 1, false},   {'B', 9, 2, 17, 1, false},
    {'B', 7, 2, 17, 1, true},   {'A', 9, 1, 101, 0, false},  {'B', 6, 0, 101, 0, false},
    {'A', 2, 1, 102, 0, false}, {'A', 14, 1, 102, 0, false},
};

}  // namespace

int Machine::alternateRoute(char port, int pin, unsigned af) const {
    for (size_t i = 0; i < sizeof kRoutes / sizeof kRoutes[0]; ++i) {
        const Route& route = kRoutes[i];
        if (route.port == port && route.pin == pin && route.af == af) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

bool Machine::routeLevel(int index) const {
    const Route& route = kRoutes[index];
    switch (route.source) {
        case 1:
            return tim1_->output(route.channel, route.complementary);
        case 17:
            return tim17_->output(route.channel, route.complementary);
        case 101:
            return usart1_->txLevel();
        default:
            return usart2_->txLevel();
    }
}

bool Machine::alternateOutput(char port, int pin, unsigned af, bool& level) const {
    const int route = alternateRoute(port, pin, af);
    if (route < 0) {
        return false;
    }
    level = routeLevel(route);
    return true;
}

void Machine::requestReset(ResetCause cause) {
    // Delivered once the access or event step in progress is complete, so that a
    // listener may reset the chip at once.
    if (!resetPending_) {
        resetPending_ = true;
        resetCause_ = cause;
        resetNs_ = eventNs();
    }
}

void Machine::reportReset() {
    resetPending_ = false;
    (listener_ != nullptr ? listener_ : &nullListener_)->resetRequested(resetCause_, resetNs_);
}

void Machine::refreshAfterCrossChange() {
    refreshNextEvent();
    refreshInterrupts();
}

void Machine::findNextEvent() {
    nextEvent_ = *std::min_element(nextEvents_.begin(), nextEvents_.end());
    updateQuickLimit();
}

void Machine::uartTx(int usart, uint8_t byte) {
    (listener_ != nullptr ? listener_ : &nullListener_)->uartTx(usart, byte, eventNs());
}

void Machine::uartRxDelivered(int usart) {
    (listener_ != nullptr ? listener_ : &nullListener_)->uartRxDelivered(usart);
}

void Machine::pinChanged(char port, int pin, bool level) {
    (listener_ != nullptr ? listener_ : &nullListener_)->pinChanged(port, pin, level, eventNs());
}

void Machine::resetChip() {
    stepCycle_ = cycle_;
    for (Scheduled* object : scheduled_) {
        object->advance(cycle_);
    }
    rcc_->reset();
    flash_->reset();
    adc_->reset();
    tim1_->reset();
    tim17_->reset();
    usart1_->reset();
    usart2_->reset();
    iwdg_->reset();
    scs_->reset();
    dbgmcu_->reset();
    syscfg_->reset();
    pwr_->reset();
    for (auto& port : gpio_) {
        port->reset();
    }
    flashViolation_ = false;
    refreshNextEvent();
    refreshInterrupts();
}

Gpio& Machine::gpio(char port) {
    const int index = port == 'B' ? 1 : port == 'C' ? 2 : 0;
    return *gpio_[index];
}

const Gpio& Machine::gpio(char port) const {
    const int index = port == 'B' ? 1 : port == 'C' ? 2 : 0;
    return *gpio_[index];
}

Usart& Machine::usart(int number) {
    return number == 2 ? *usart2_ : *usart1_;
}

}  // namespace sim
