/*
 * Simulates a USART at the level of whole frames: a byte leaves or arrives at the moment its last
 * stop bit ends. txDoneNs_ and rxDoneNs_ hold those two moments, with kNever for none;
 * startTransmit() and startReceive() set them, nextEventCycle() reports the nearer one and
 * advance() acts on them. Host bytes wait in rxQueue_ until the receiver is on and the line is
 * free. Status flags live partly in isr_ and are partly worked out in isrWord().
 */
#include "sim/Usart.h"

#include <algorithm>

#include "sim/Machine.h"

namespace sim {

namespace {

constexpr uint32_t kCr1Rxneie = 1u << 5;
constexpr uint32_t kCr1Tcie = 1u << 6;
constexpr uint32_t kCr1Txeie = 1u << 7;
constexpr uint32_t kCr1Pce = 1u << 10;
constexpr uint32_t kCr1M0 = 1u << 12;
constexpr uint32_t kCr1Over8 = 1u << 15;
constexpr uint32_t kCr1M1 = 1u << 28;
constexpr uint32_t kCr3Eie = 1u << 0;
constexpr uint32_t kCr3Ovrdis = 1u << 12;
constexpr uint32_t kIsrOre = 1u << 3;
constexpr uint32_t kIsrRxne = 1u << 5;
constexpr uint32_t kIsrTc = 1u << 6;
constexpr uint32_t kIsrTxe = 1u << 7;
constexpr uint32_t kIsrBusy = 1u << 16;
constexpr uint32_t kIsrTeack = 1u << 21;
constexpr uint32_t kIsrReack = 1u << 22;
constexpr uint32_t kRqrRxfrq = 1u << 3;
constexpr uint32_t kRqrTxfrq = 1u << 4;

}  // namespace

void Usart::reset() {
    cr1_ = cr2_ = cr3_ = brr_ = gtpr_ = rtor_ = rdr_ = tdr_ = 0;
    // An idle transmitter has an empty data register and nothing left to send, so both flags start
    // out set.
    isr_ = kIsrTxe | kIsrTc;
    tdrFull_ = false;
    shifting_ = false;
    txDoneNs_ = kNever;
    rxDoneNs_ = kNever;
    // Host bytes not yet received stay queued: the line does not forget them.
}

uint32_t Usart::dataMask() const {
    const bool m1 = (cr1_ & kCr1M1) != 0;
    const bool m0 = (cr1_ & kCr1M0) != 0;
    const unsigned bits = m1 ? 7 : m0 ? 9 : 8;
    // Parity takes the place of the top data bit: a 9-bit word with parity leaves 8 data bits and
    // the mask 0xFF.
    const unsigned data = (cr1_ & kCr1Pce) != 0 ? bits - 1 : bits;
    return (1u << data) - 1;
}

uint64_t Usart::frameNs() const {
    const uint32_t hz = number_ == 2 ? machine_.clocks().usart2 : machine_.clocks().usart1;
    // Kernel clocks per bit: BRR with 16x oversampling; with 8x, BRR[3:0] holds
    // USARTDIV[3:0] >> 1.
    uint64_t clocksPerBit = brr_ & 0xFFFFu;
    if ((cr1_ & kCr1Over8) != 0) {
        // BRR 0x64 gives 0x60 | (4 << 1) = 0x68, or 104, and half of it is 52 clocks per bit.
        clocksPerBit = ((brr_ & 0xFFF0u) | ((brr_ & 7u) << 1)) / 2;
    }
    // Without a kernel clock or with too small a divider no frame can ever finish, which callers
    // see as kNever.
    if (hz == 0 || clocksPerBit < 8) {
        return kNever;
    }
    // Start bit, data (and parity) bits, stop bits, counted in half bits.
    const bool m1 = (cr1_ & kCr1M1) != 0;
    const bool m0 = (cr1_ & kCr1M0) != 0;
    const uint64_t dataBits = m1 ? 7 : m0 ? 9 : 8;
    // Indexed by the STOP field, in half bits: 1, 0.5, 2 and 1.5 stop bits.
    static constexpr uint64_t kStopHalves[4] = {2, 1, 4, 3};
    const uint64_t halves = 2 + 2 * dataBits + kStopHalves[(cr2_ >> 12) & 3u];
    // Rounds up, so a frame never ends early. With 8 data bits, 1 stop bit, BRR 416 and 48 MHz, 20
    // half bits of 208 clocks take 86667 ns.
    return (halves * clocksPerBit * 1'000'000'000ull + 2ull * hz - 1) / (2ull * hz);
}

// Moves the waiting byte into the shifter as of the given time. The data register is free again at
// once, so TXE rises while TC falls until the line is idle.
void Usart::startTransmit(uint64_t ns) {
    const uint64_t frame = frameNs();
    shiftByte_ = static_cast<uint8_t>(tdr_ & dataMask());
    tdrFull_ = false;
    shifting_ = true;
    isr_ |= kIsrTxe;
    isr_ &= ~kIsrTc;
    txDoneNs_ = frame == kNever ? kNever : ns + frame;
}

void Usart::startReceive(uint64_t ns) {
    // One frame at a time: while one is on the line this does nothing, so it may be called freely.
    // The byte itself stays queued until advance() finishes its frame.
    if (rxDoneNs_ == kNever && rxEnabled() && !rxQueue_.empty()) {
        const uint64_t frame = frameNs();
        // After the receiver is switched on, the host waits hostSettleNs_ before its first frame
        // starts.
        const uint64_t from = std::max(ns, receiverOnNs_ + hostSettleNs_);
        rxDoneNs_ = frame == kNever ? kNever : from + frame;
    }
}

void Usart::hostSend(uint8_t byte) {
    rxQueue_.push_back(byte);
    startReceive(machine_.nowNs());
    machine_.scheduleChanged();
}

size_t Usart::hostDiscard() {
    const size_t dropped = rxQueue_.size();
    // A byte whose frame is on the line finds the queue empty when its time is up
    // and is lost with the rest.
    rxQueue_.clear();
    return dropped;
}

void Usart::injectLineErrors(uint32_t flags) {
    isr_ |= flags & 7u;
    machine_.rescheduleAll();  // the error interrupt may now be pending
}

bool Usart::irqLine() const {
    // RXNEIE covers the overrun flag as well as a received byte, so reading the data register
    // alone does not lower the line after an overrun.
    return ((cr1_ & kCr1Rxneie) != 0 && (isr_ & (kIsrRxne | kIsrOre)) != 0) ||
           ((cr1_ & kCr1Tcie) != 0 && (isr_ & kIsrTc) != 0) ||
           ((cr1_ & kCr1Txeie) != 0 && (isr_ & kIsrTxe) != 0) ||
           ((cr3_ & kCr3Eie) != 0 && (isr_ & 6u) != 0);
}

bool Usart::txLevel() const {
    // The line rests high while the transmitter is on. The single bits of a frame are not shown on
    // the pin.
    return txEnabled();
}

void Usart::advance(uint64_t toCycle) {
    const uint64_t now = machine_.nsAt(toCycle);
    while (txDoneNs_ <= now) {
        const uint64_t at = txDoneNs_;
        txDoneNs_ = kNever;
        shifting_ = false;
        machine_.uartTx(number_, shiftByte_);
        if (tdrFull_) {
            // The next frame starts when the last one ended, not at the current time, so a late
            // call to advance() opens no gap between frames.
            startTransmit(at);
        } else {
            isr_ |= kIsrTc;
        }
    }
    while (rxDoneNs_ <= now) {
        const uint64_t at = rxDoneNs_;
        // This must be cleared before startReceive() below, which refuses to start while a frame
        // is marked as on the line.
        rxDoneNs_ = kNever;
        if (!rxQueue_.empty()) {
            const uint8_t byte = rxQueue_.front();
            rxQueue_.pop_front();
            if ((isr_ & kIsrRxne) == 0) {
                rdr_ = byte & dataMask();
                isr_ |= kIsrRxne;
            } else if ((cr3_ & kCr3Ovrdis) == 0) {
                isr_ |= kIsrOre;  // the new byte is lost, RDR keeps the unread one
            } else {
                rdr_ = byte & dataMask();
            }
            // The machine is told about each byte taken from the queue, even one that was lost to
            // an overrun.
            machine_.uartRxDelivered(number_);
        }
        startReceive(at);
    }
}

uint64_t Usart::nextEventCycle() const {
    const uint64_t next = txDoneNs_ < rxDoneNs_ ? txDoneNs_ : rxDoneNs_;
    return machine_.cycleAtNs(next);
}

uint32_t Usart::peek32(uint32_t offset) {
    switch (offset) {
        case 0x00:
            return cr1_;
        case 0x04:
            return cr2_;
        case 0x08:
            return cr3_;
        case 0x0C:
            return brr_;
        case 0x10:
            return gtpr_;
        case 0x14:
            return rtor_;
        case 0x1C:
            return isrWord();
        case 0x24:
            return rdr_;
        case 0x28:
            return tdr_;
        default:
            return 0;
    }
}

uint32_t Usart::isrWord() const {
    uint32_t isr = isr_ & 0xFFu;
    if (txEnabled()) {
        isr |= kIsrTeack;
    }
    if (rxEnabled()) {
        isr |= kIsrReack;
    }
    // BUSY follows the receiving side only; a byte being sent does not set it.
    if (rxDoneNs_ != kNever) {
        isr |= kIsrBusy;
    }
    return isr;
}

uint32_t Usart::read32(uint32_t offset) {
    if (offset == 0x1C) {
        return isrWord();  // first: the register a polling loop reads all the time
    }
    const uint32_t value = peek32(offset);
    if (offset == 0x24) {
        // Reading the data register frees it for the next byte. peek32() leaves the flag alone, so
        // looking at the register does not consume the byte.
        isr_ &= ~kIsrRxne;
    }
    return value;
}

void Usart::write32(uint32_t offset, uint32_t value) {
    const uint64_t now = machine_.eventNs();
    switch (offset) {
        case 0x00: {
            const bool wasEnabled = enabled();
            // The old states are taken before cr1_ changes, as only a receiver going from off to
            // on sets a new start for the settling time.
            const bool wasReceiving = rxEnabled();
            cr1_ = value & 0x1FFFFFFDu;
            if (!wasReceiving && rxEnabled()) {
                receiverOnNs_ = now;
            }
            if (!enabled()) {
                // Disabling stops both sides; a byte being shifted out is lost, and
                // every status flag goes back to its reset value.
                shifting_ = false;
                tdrFull_ = false;
                txDoneNs_ = kNever;
                rxDoneNs_ = kNever;
                isr_ = kIsrTxe | kIsrTc;
            } else if (!wasEnabled || rxEnabled()) {
                startReceive(now);
            }
            if (!rxEnabled()) {
                // The frame on the line is dropped, but its byte stays in the queue and is sent
                // again in full once the receiver is back on.
                rxDoneNs_ = kNever;
            }
            machine_.alternateOutputsChanged();
            break;
        }
        case 0x04:
            cr2_ = value;
            break;
        case 0x08:
            cr3_ = value;
            break;
        case 0x0C:
            brr_ = value & 0xFFFFu;
            break;
        case 0x10:
            gtpr_ = value & 0xFFFFu;
            break;
        case 0x14:
            rtor_ = value;
            break;
        case 0x18:
            if ((value & kRqrRxfrq) != 0) {
                // The unread byte is given up: the next one can arrive without an overrun.
                isr_ &= ~kIsrRxne;
            }
            if ((value & kRqrTxfrq) != 0) {
                // Only the waiting byte is discarded; the one in the shifter still goes out.
                tdrFull_ = false;
                isr_ |= kIsrTxe;
            }
            break;
        case 0x20:
            // PE, FE, NF, ORE, IDLE, TC and the other clearable flags.
            isr_ &= ~(value & 0x1FFu & ~(kIsrRxne | kIsrTxe) & ~(1u << 7));
            break;
        case 0x28:
            if (!txEnabled()) {
                break;  // the transmitter is off: the byte goes nowhere
            }
            tdr_ = value & 0x1FFu;
            // The first byte goes straight to the shifter and TXE stays set, so a second one can
            // follow at once. That one waits with TXE clear until advance() ends the first frame.
            if (!shifting_) {
                startTransmit(now);
            } else if (!tdrFull_) {
                tdrFull_ = true;
                isr_ &= ~kIsrTxe;
            } else {
                // Writing while TXE is clear overwrites the waiting byte.
            }
            break;
        default:
            break;
    }
}

}  // namespace sim
