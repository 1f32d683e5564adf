#include "sim/Machine.h"

#include <algorithm>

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

    // The native bus lays its storage out in this order: keep indices stable.
    regions_[0] = {0xE000E000u, 0x1000, scs_.get(), ClockGate::None, 0};
    regions_[1] = {0x40003000u, 0x400, iwdg_.get(), ClockGate::None, 0};
    regions_[2] = {0x40004400u, 0x400, usart2_.get(), ClockGate::Apb1, 1u << 17};
    regions_[3] = {0x40007000u, 0x400, pwr_.get(), ClockGate::Apb1, 1u << 28};
    regions_[4] = {0x40010000u, 0x400, syscfg_.get(), ClockGate::Apb2, 1u << 0};
    regions_[5] = {0x40012400u, 0x400, adc_.get(), ClockGate::Apb2, 1u << 9};
    regions_[6] = {0x40012C00u, 0x400, tim1_.get(), ClockGate::Apb2, 1u << 11};
    regions_[7] = {0x40013800u, 0x400, usart1_.get(), ClockGate::Apb2, 1u << 14};
    regions_[8] = {0x40014800u, 0x400, tim17_.get(), ClockGate::Apb2, 1u << 18};
    regions_[9] = {0x40015800u, 0x400, dbgmcu_.get(), ClockGate::None, 0};
    regions_[10] = {0x40021000u, 0x400, rcc_.get(), ClockGate::None, 0};
    regions_[11] = {0x40022000u, 0x400, flash_.get(), ClockGate::None, 0};
    regions_[12] = {0x48000000u, 0x400, gpio_[0].get(), ClockGate::Ahb, 1u << 17};
    regions_[13] = {0x48000400u, 0x400, gpio_[1].get(), ClockGate::Ahb, 1u << 18};
    regions_[14] = {0x48000800u, 0x400, gpio_[2].get(), ClockGate::Ahb, 1u << 19};
    regions_[15] = {0x00000000u, kRegionSpan, sink_.get(), ClockGate::None, 0};

    scheduled_ = {rcc_.get(),     scs_.get(),     tim1_.get(),   tim17_.get(),
                  adc_.get(),     usart1_.get(),  usart2_.get(), iwdg_.get(),
                  gpio_[0].get(), gpio_[1].get(), gpio_[2].get()};
    clocks_ = Clocks{};
    setSystemMemory16(kTsCal1, 1760);
    setSystemMemory16(kTsCal2, 1320);
    setSystemMemory16(kVrefIntCal, 1530);
    resetChip();
}

Machine::~Machine() = default;

uint64_t Machine::nsAt(uint64_t cycle) const {
    if (cycle <= segmentCycle_) {
        return segmentNs_;
    }
    const unsigned __int128 dc = cycle - segmentCycle_;
    return segmentNs_ + static_cast<uint64_t>(dc * kNsPerSecond / hclk_);
}

uint64_t Machine::cycleAtNs(uint64_t ns) const {
    if (ns == kNever) {
        return kNever;
    }
    if (ns <= segmentNs_) {
        return segmentCycle_;
    }
    const unsigned __int128 dn = ns - segmentNs_;
    const unsigned __int128 dc = (dn * hclk_ + kNsPerSecond - 1) / kNsPerSecond;
    const unsigned __int128 at = dc + segmentCycle_;
    return at >= kNever ? kNever - 1 : static_cast<uint64_t>(at);
}

void Machine::setStartNs(uint64_t ns) {
    segmentCycle_ = cycle_;
    segmentNs_ = ns;
}

void Machine::advanceTo(uint64_t toCycle) {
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
    for (Scheduled* object : scheduled_) {
        object->advance(at);
    }
    inEvents_ = false;
    refreshNextEvent();
    // An object that still claims an event at this cycle would stall the clock.
    if (nextEvent_ <= at) {
        for (uint64_t& next : nextEvents_) {
            next = std::max(next, at + 1);
        }
        nextEvent_ = *std::min_element(nextEvents_.begin(), nextEvents_.end());
    }
    deliverReset();
}

void Machine::advanceAllTo(uint64_t cycle) {
    for (Scheduled* object : scheduled_) {
        object->advance(cycle);
    }
}

void Machine::refreshNextEvent() {
    nextEvents_.resize(scheduled_.size());
    uint64_t next = kNever;
    for (size_t i = 0; i < scheduled_.size(); ++i) {
        nextEvents_[i] = scheduled_[i]->nextEventCycle();
        next = std::min(next, nextEvents_[i]);
    }
    nextEvent_ = next;
}

void Machine::rescheduleAll() {
    refreshNextEvent();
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

uint32_t Machine::regionRead(int region, uint32_t offset, unsigned width) {
    if (region < 0 || region >= kRegionCount) {
        return 0;
    }
    const Region& r = regions_[region];
    if (offset >= r.size || !clockEnabled(r.gate, r.gateBit)) {
        return 0;
    }
    stepCycle_ = cycle_;
    if (nextEvent_ <= cycle_) {
        advanceTo(cycle_);
    }
    r.model->advance(cycle_);
    const uint32_t value = r.model->read(offset, width);
    for (size_t i = 0; i < scheduled_.size(); ++i) {
        if (scheduled_[i] == r.model) {
            nextEvents_[i] = r.model->nextEventCycle();
        }
    }
    nextEvent_ = *std::min_element(nextEvents_.begin(), nextEvents_.end());
    return value;
}

void Machine::regionWrite(int region, uint32_t offset, unsigned width, uint32_t value) {
    if (region < 0 || region >= kRegionCount) {
        return;
    }
    const Region& r = regions_[region];
    if (offset >= r.size || !clockEnabled(r.gate, r.gateBit)) {
        return;
    }
    if (nextEvent_ <= cycle_) {
        advanceTo(cycle_);
    }
    stepCycle_ = cycle_;
    // A write can change rates and routes of other models: all of them catch up
    // first, and all are rescheduled after.
    advanceAllTo(cycle_);
    r.model->write(offset, width, value);
    refreshNextEvent();
    deliverReset();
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
    return scs_->pendingException(executionPriority, primask);
}

int Machine::exceptionPriority(int exception) const {
    return scs_->exceptionPriority(exception);
}

void Machine::acknowledgeException(int exception) {
    scs_->acknowledge(exception);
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

bool Machine::clockEnabled(ClockGate gate, uint32_t bit) const {
    switch (gate) {
        case ClockGate::Ahb:
            return (rcc_->ahbenr() & bit) != 0;
        case ClockGate::Apb2:
            return (rcc_->apb2enr() & bit) != 0;
        case ClockGate::Apb1:
            return (rcc_->apb1enr() & bit) != 0;
        case ClockGate::None:
        default:
            return true;
    }
}

void Machine::clockTreeChanged(const Clocks& clocks) {
    for (Scheduled* object : scheduled_) {
        if (object != rcc_.get()) {
            object->advance(stepCycle_);
        }
    }
    if (clocks.hclk != hclk_ && clocks.hclk != 0) {
        segmentNs_ = nsAt(stepCycle_);
        segmentCycle_ = stepCycle_;
        hclk_ = clocks.hclk;
    }
    clocks_ = clocks;
    checkFlashLatency();
}

void Machine::checkFlashLatency() {
    if (flash_ && clocks_.sysclk > 24000000u && flash_->latency() == 0) {
        flashViolation_ = true;
    }
}

void Machine::trigger(TriggerSource source) {
    adc_->trigger(source);
}

void Machine::alternateOutputsChanged() {
    for (auto& port : gpio_) {
        if (port) {
            port->refresh();
        }
    }
}

bool Machine::alternateOutput(char port, int pin, unsigned af, bool& level) const {
    struct Route {
        char port;
        int pin;
        unsigned af;
        int source;  // 1, 17: timer; 101, 102: USART TX
        int channel;
        bool complementary;
    };
    static constexpr Route kRoutes[] = {
        {'A', 8, 2, 1, 1, false},   {'A', 9, 2, 1, 2, false},    {'A', 10, 2, 1, 3, false},
        {'A', 11, 2, 1, 4, false},  {'A', 7, 2, 1, 1, true},     {'B', 13, 2, 1, 1, true},
        {'B', 0, 2, 1, 2, true},    {'B', 14, 2, 1, 2, true},    {'B', 1, 2, 1, 3, true},
        {'B', 15, 2, 1, 3, true},   {'A', 7, 5, 17, 1, false},   {'B', 9, 2, 17, 1, false},
        {'B', 7, 2, 17, 1, true},   {'A', 9, 1, 101, 0, false},  {'B', 6, 0, 101, 0, false},
        {'A', 2, 1, 102, 0, false}, {'A', 14, 1, 102, 0, false},
    };
    for (const Route& route : kRoutes) {
        if (route.port == port && route.pin == pin && route.af == af) {
            switch (route.source) {
                case 1:
                    level = tim1_->output(route.channel, route.complementary);
                    return true;
                case 17:
                    level = tim17_->output(route.channel, route.complementary);
                    return true;
                case 101:
                    level = usart1_->txLevel();
                    return true;
                default:
                    level = usart2_->txLevel();
                    return true;
            }
        }
    }
    return false;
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

void Machine::deliverReset() {
    if (resetPending_) {
        resetPending_ = false;
        (listener_ != nullptr ? listener_ : &nullListener_)->resetRequested(resetCause_, resetNs_);
    }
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
