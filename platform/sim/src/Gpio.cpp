#include "sim/Gpio.h"

#include "sim/Machine.h"

namespace sim {

void Gpio::reset() {
    // Port A comes out of reset with its debug pins (PA13, PA14) in alternate mode.
    const bool portA = port_ == 'A';
    moder_ = portA ? 0x28000000u : 0;
    otyper_ = 0;
    ospeedr_ = portA ? 0x0C000000u : 0;
    pupdr_ = portA ? 0x24000000u : 0;
    odr_ = 0;
    lckr_ = 0;
    afr_[0] = afr_[1] = 0;
    resolveRoutes();
    refresh();
}

void Gpio::drive(int pin, bool level) {
    if (pin < 0 || pin > 15) {
        return;
    }
    driven_ |= static_cast<uint16_t>(1u << pin);
    drivenLevel_ =
        static_cast<uint16_t>(level ? drivenLevel_ | (1u << pin) : drivenLevel_ & ~(1u << pin));
    refresh();
}

void Gpio::undrive(int pin) {
    if (pin < 0 || pin > 15) {
        return;
    }
    driven_ = static_cast<uint16_t>(driven_ & ~(1u << pin));
    refresh();
}

// Without a loop over the pins: a refresh runs at every edge of a modelled output.
uint16_t Gpio::pinsWhere(uint32_t word, unsigned value) {
    // A field equals `value` where both bits of word ^ (value in every field) are 0;
    // the even bits marking those fields are then packed into 16.
    const uint32_t differs = word ^ ((value & 3u) * 0x55555555u);
    uint32_t bits = ~(differs | (differs >> 1)) & 0x55555555u;
    bits = (bits | (bits >> 1)) & 0x33333333u;
    bits = (bits | (bits >> 2)) & 0x0F0F0F0Fu;
    bits = (bits | (bits >> 4)) & 0x00FF00FFu;
    bits = (bits | (bits >> 8)) & 0x0000FFFFu;
    return static_cast<uint16_t>(bits);
}

// Runs when the mode or the function selection changed, so that a refresh needs no
// search of the route table.
void Gpio::resolveRoutes() {
    routed_ = 0;
    analog_ = pinsWhere(moder_, 3);
    for (int pin = 0; pin < 16; ++pin) {
        route_[pin] = -1;
        if (mode(pin) == 2) {
            const unsigned af = (afr_[pin / 8] >> (4 * (pin % 8))) & 0xFu;
            const int route = machine_.alternateRoute(port_, pin, af);
            if (route >= 0) {
                route_[pin] = static_cast<int8_t>(route);
                routed_ = static_cast<uint16_t>(routed_ | (1u << pin));
            }
        }
    }
}

void Gpio::refresh() {
    // What a pin shows without a driver of its own: the outside circuit, else the
    // pull resistor, else nothing (it floats and reads 0).
    const uint16_t pullUp = pinsWhere(pupdr_, 1);
    const uint16_t pulled = static_cast<uint16_t>(pullUp | pinsWhere(pupdr_, 2));
    const uint16_t outside = static_cast<uint16_t>((driven_ & drivenLevel_) | (~driven_ & pullUp));
    const uint16_t outsideFloats = static_cast<uint16_t>(~driven_ & ~pulled);
    // Output mode: push-pull drives ODR; open drain releases the line on 1.
    const uint16_t outputs = pinsWhere(moder_, 1);
    const auto odr = static_cast<uint16_t>(odr_);
    const auto openDrain = static_cast<uint16_t>(otyper_);
    const uint16_t released = static_cast<uint16_t>(outputs & openDrain & odr);
    const uint16_t driven = static_cast<uint16_t>(odr & (~openDrain | outside));
    uint16_t levels = static_cast<uint16_t>((outside & ~outputs) | (driven & outputs));
    uint16_t floating = static_cast<uint16_t>(outsideFloats & (~outputs | released));
    // Alternate functions that are modelled drive the pin while their peripheral
    // drives it; the others leave it to the outside.
    for (uint32_t pins = routed_; pins != 0; pins &= pins - 1) {
        const int pin = __builtin_ctz(pins);
        const uint16_t bit = static_cast<uint16_t>(1u << pin);
        const PinState state = machine_.routeState(route_[pin]);
        if (state == PinState::Floating) {
            levels = (outside & bit) != 0 ? static_cast<uint16_t>(levels | bit)
                                          : static_cast<uint16_t>(levels & ~bit);
            floating = (outsideFloats & bit) != 0 ? static_cast<uint16_t>(floating | bit)
                                                  : static_cast<uint16_t>(floating & ~bit);
        } else {
            levels = state == PinState::High ? static_cast<uint16_t>(levels | bit)
                                             : static_cast<uint16_t>(levels & ~bit);
            floating = static_cast<uint16_t>(floating & ~bit);
        }
    }
    const uint16_t changed = static_cast<uint16_t>((levels ^ levels_) | (floating ^ floating_));
    levels_ = levels;
    floating_ = floating;
    if (!reported_) {
        reported_ = true;
        for (int pin = 0; pin < 16; ++pin) {
            machine_.pinChanged(port_, pin, state(pin));
        }
        return;
    }
    for (uint32_t pins = changed; pins != 0; pins &= pins - 1) {
        const int pin = __builtin_ctz(pins);
        machine_.pinChanged(port_, pin, state(pin));
    }
}

uint32_t Gpio::read32(uint32_t offset) {
    switch (offset) {
        case 0x00:
            return moder_;
        case 0x04:
            return otyper_;
        case 0x08:
            return ospeedr_;
        case 0x0C:
            return pupdr_;
        case 0x10:
            // Analog pins have their input buffer off and read 0.
            return static_cast<uint32_t>(levels_ & ~analog_);
        case 0x14:
            return odr_;
        case 0x1C:
            return lckr_;
        case 0x20:
            return afr_[0];
        case 0x24:
            return afr_[1];
        default:
            return 0;  // BSRR and BRR read 0
    }
}

void Gpio::write32(uint32_t offset, uint32_t value) {
    switch (offset) {
        case 0x00:
            moder_ = value;
            resolveRoutes();
            break;
        case 0x04:
            otyper_ = value & 0xFFFFu;
            break;
        case 0x08:
            ospeedr_ = value;
            break;
        case 0x0C:
            pupdr_ = value;
            break;
        case 0x14:
            odr_ = value & 0xFFFFu;
            break;
        case 0x18:
            // Set wins over reset for a pin named in both halves.
            odr_ = ((odr_ & ~(value >> 16)) | value) & 0xFFFFu;
            break;
        case 0x1C:
            lckr_ = value & 0x1FFFFu;
            break;
        case 0x20:
            afr_[0] = value;
            resolveRoutes();
            break;
        case 0x24:
            afr_[1] = value;
            resolveRoutes();
            break;
        case 0x28:
            odr_ &= ~(value & 0xFFFFu);
            break;
        default:
            return;
    }
    refresh();
}

}  // namespace sim
