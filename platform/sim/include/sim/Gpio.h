// One GPIO port: mode, output type, speed, pulls, alternate functions, output data
// (ODR, BSRR, BRR) and input data. Pins can be driven from outside and observed.
#pragma once

#include "sim/Board.h"
#include "sim/Peripheral.h"

namespace sim {

class Gpio final : public Peripheral {
  public:
    Gpio(Machine& machine, char port) : Peripheral(machine), port_(port) { reset(); }
    void reset() override;

    // Level the pin's input reads (a floating pin reads 0).
    bool level(int pin) const { return (levels_ >> pin) & 1u; }
    uint16_t levels() const { return levels_; }
    // The pin as the outside world sees it: driven or pulled high or low, or floating.
    PinState state(int pin) const {
        return ((floating_ >> pin) & 1u) != 0 ? PinState::Floating
               : level(pin)                   ? PinState::High
                                              : PinState::Low;
    }
    // An outside circuit drives the pin (undrive: back to the pull resistor).
    void drive(int pin, bool level);
    void undrive(int pin);
    // Re-evaluates pins after an alternate function's output changed.
    void refresh();
    // The same, skipped when no pin of the port follows a modelled function.
    void refreshRoutedPins() {
        if (routed_ != 0) {
            refresh();
        }
    }
    bool readChangesState(uint32_t offset) const override {
        (void)offset;
        return false;
    }

  protected:
    uint32_t read32(uint32_t offset) override;
    void write32(uint32_t offset, uint32_t value) override;
    uint32_t peek32(uint32_t offset) override { return read32(offset); }

  private:
    unsigned mode(int pin) const { return (moder_ >> (2 * pin)) & 3u; }
    // Pins whose two-bit field in `word` equals `value`.
    static uint16_t pinsWhere(uint32_t word, unsigned value);
    void resolveRoutes();

    char port_;
    uint32_t moder_, otyper_, ospeedr_, pupdr_, odr_, lckr_, afr_[2];
    uint16_t driven_ = 0;       // pins an outside circuit drives
    uint16_t drivenLevel_ = 0;  // and the levels it drives
    uint16_t levels_ = 0;
    uint16_t floating_ = 0;  // pins nothing drives or pulls
    bool reported_ = false;
    uint16_t routed_ = 0;    // alternate-function pins with a modelled function
    int8_t route_[16] = {};  // their routes (Machine::alternateRoute)
    uint16_t analog_ = 0;    // pins in analog mode (IDR reads 0)
};

}  // namespace sim
