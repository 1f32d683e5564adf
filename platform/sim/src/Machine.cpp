// The machine's assembly: the peripheral models of the chip, the objects the scheduler
// steps, the reset of the whole chip, and the reports to the world outside.
#include "sim/Machine.h"

#include "sim/Adc.h"
#include "sim/Flash.h"
#include "sim/Gpio.h"
#include "sim/Iwdg.h"
#include "sim/PlainRegisters.h"
#include "sim/Rcc.h"
#include "sim/SystemControl.h"
#include "sim/Timer.h"
#include "sim/Usart.h"
#include "stm32f0_regs.h"

namespace sim {

Machine::Machine(Chip chip) : chip_(chip) {
    // Opens the first clock segment at cycle 0, time 0, and works out the ratios that nsAt and
    // cycleAtNs divide by.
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

    // Must be filled before mapRegions: setRegion searches this list for each model and stores its
    // index, or -1 for a model that is not stepped.
    scheduled_ = {rcc_.get(),     scs_.get(),     tim1_.get(),   tim17_.get(),
                  adc_.get(),     usart1_.get(),  usart2_.get(), iwdg_.get(),
                  gpio_[0].get(), gpio_[1].get(), gpio_[2].get()};

    mapRegions();
    clocks_ = Clocks{};
    setSystemMemory16(TS_CAL1_ADDRESS, 1760);
    setSystemMemory16(TS_CAL2_ADDRESS, 1320);
    setSystemMemory16(VREFINT_CAL_ADDRESS, 1530);
    resetChip();
}

Machine::~Machine() = default;

void Machine::requestReset(ResetCause cause) {
    // Delivered once the access or event step in progress is complete, so that a
    // listener may reset the chip at once.
    if (!resetPending_) {
        // The first request wins: its cause and time stay until reportReset, and later requests
        // are dropped.
        resetPending_ = true;
        resetCause_ = cause;
        resetNs_ = eventNs();
    }
}

void Machine::reportReset() {
    // Cleared before the call, so that a request raised while the listener runs is kept instead of
    // being wiped on return.
    resetPending_ = false;
    (listener_ != nullptr ? listener_ : &nullListener_)->resetRequested(resetCause_, resetNs_);
}

void Machine::uartTx(int usart, uint8_t byte) {
    (listener_ != nullptr ? listener_ : &nullListener_)->uartTx(usart, byte, eventNs());
}

void Machine::uartRxDelivered(int usart) {
    (listener_ != nullptr ? listener_ : &nullListener_)->uartRxDelivered(usart);
}

void Machine::pinChanged(char port, int pin, PinState state) {
    (listener_ != nullptr ? listener_ : &nullListener_)->pinChanged(port, pin, state, eventNs());
}

void Machine::resetChip() {
    // A clock change during the resets advances the models to stepCycle_ and starts its segment
    // there, so it has to be the present cycle.
    stepCycle_ = cycle_;
    // Models catch up under the old clocks and register values before any of them is cleared.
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
    // Ports follow the peripherals: Gpio::reset refreshes its pins and asks the machine for the
    // state of routed ones.
    for (auto& port : gpio_) {
        port->reset();
    }
    // Cleared after the resets, since a clock change among them can set it through
    // checkFlashLatency.
    flashViolation_ = false;
    // Both cached results, the next event and the pending interrupt, are stale once the models
    // have been reset.
    refreshNextEvent();
    refreshInterrupts();
}

Gpio& Machine::gpio(char port) {
    // Any letter other than B or C selects port A.
    const int index = port == 'B' ? 1 : port == 'C' ? 2 : 0;
    return *gpio_[index];
}

const Gpio& Machine::gpio(char port) const {
    const int index = port == 'B' ? 1 : port == 'C' ? 2 : 0;
    return *gpio_[index];
}

Usart& Machine::usart(int number) {
    // Any number other than 2 selects USART1.
    return number == 2 ? *usart2_ : *usart1_;
}

}  // namespace sim
