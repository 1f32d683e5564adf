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

void Gpio::refresh() {
    uint16_t levels = 0;
    for (int pin = 0; pin < 16; ++pin) {
        const uint32_t bit = 1u << pin;
        // What the pin reads without a driver of its own: the outside circuit, else
        // the pull resistor (a floating pin reads 0).
        const unsigned pull = (pupdr_ >> (2 * pin)) & 3u;
        const bool outside = (driven_ & bit) != 0 ? (drivenLevel_ & bit) != 0 : pull == 1;
        bool level = outside;
        switch (mode(pin)) {
            case 1:
                // Open drain releases the line on 1.
                level = (odr_ & bit) != 0 ? ((otyper_ & bit) != 0 ? outside : true) : false;
                break;
            case 2: {
                const unsigned af = (afr_[pin / 8] >> (4 * (pin % 8))) & 0xFu;
                bool driven = false;
                if (machine_.alternateOutput(port_, pin, af, driven)) {
                    level = driven;
                }
                break;
            }
            default:
                break;
        }
        if (level) {
            levels = static_cast<uint16_t>(levels | bit);
        }
    }
    const uint16_t changed = static_cast<uint16_t>(levels ^ levels_);
    levels_ = levels;
    if (!reported_) {
        reported_ = true;
        for (int pin = 0; pin < 16; ++pin) {
            machine_.pinChanged(port_, pin, (levels >> pin) & 1u);
        }
        return;
    }
    for (int pin = 0; pin < 16; ++pin) {
        if ((changed >> pin) & 1u) {
            machine_.pinChanged(port_, pin, (levels >> pin) & 1u);
        }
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
        case 0x10: {
            // Analog pins have their input buffer off and read 0.
            uint32_t idr = levels_;
            for (int pin = 0; pin < 16; ++pin) {
                if (mode(pin) == 3) {
                    idr &= ~(1u << pin);
                }
            }
            return idr;
        }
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
            break;
        case 0x24:
            afr_[1] = value;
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
