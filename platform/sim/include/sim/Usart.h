// USART (USART1, USART2) in asynchronous mode: byte timing from BRR and the frame
// format (start, data, stop bits), transmit data and shift registers with TXE and
// TC, a receiver fed by the host at the line's byte timing with RXNE and overrun,
// ICR and RQR, the enable acknowledges and the interrupt line.
#pragma once

#include <cstddef>
#include <deque>

#include "sim/Peripheral.h"

namespace sim {

class Usart final : public Peripheral {
  public:
    Usart(Machine& machine, int number) : Peripheral(machine), number_(number) { reset(); }
    void reset() override;
    void advance(uint64_t toCycle) override;
    uint64_t nextEventCycle() const override;
    bool readChangesState(uint32_t offset) const override { return offset == 0x24; }  // RDR

    // Bytes from the host, queued without loss; they reach the receiver one frame
    // time apart while it is enabled, the first no earlier than the settle time
    // after the enable.
    void hostSend(uint8_t byte);
    // The settle time (0 by default): the forked board sets one so that a host
    // talks to a board whose firmware is up. A firmware that sets up more after
    // enabling its receiver (the F072 image does for about 0.2 ms) would otherwise
    // lose to an overrun the bytes of a host that sent before it started.
    void setHostSettleNs(uint64_t ns) { hostSettleNs_ = ns; }
    size_t hostQueued() const { return rxQueue_.size(); }
    // Drops the queued host bytes, the one being received included; returns how many.
    size_t hostDiscard();
    // Sets line-error flags (PE, FE, NE: bits 0..2 of ISR) as a noisy line would.
    void injectLineErrors(uint32_t flags);
    bool irqLine() const;
    // Level of the TX pin (idle high while the transmitter is enabled).
    bool txLevel() const;
    // One frame on the line at the current settings, in ns (kNever: no clock/BRR).
    uint64_t frameNs() const;

  protected:
    uint32_t read32(uint32_t offset) override;
    void write32(uint32_t offset, uint32_t value) override;
    uint32_t peek32(uint32_t offset) override;

  private:
    bool enabled() const { return (cr1_ & 1u) != 0; }
    bool txEnabled() const { return enabled() && (cr1_ & 8u) != 0; }
    bool rxEnabled() const { return enabled() && (cr1_ & 4u) != 0; }
    uint32_t dataMask() const;
    uint32_t isrWord() const;
    void startTransmit(uint64_t ns);
    void startReceive(uint64_t ns);

    int number_;
    uint32_t cr1_, cr2_, cr3_, brr_, gtpr_, rtor_, isr_, rdr_, tdr_;
    bool tdrFull_ = false;
    bool shifting_ = false;
    uint8_t shiftByte_ = 0;
    uint64_t txDoneNs_ = kNever;
    std::deque<uint8_t> rxQueue_;
    uint64_t rxDoneNs_ = kNever;
    uint64_t receiverOnNs_ = 0;  // when the receiver was last enabled
    uint64_t hostSettleNs_ = 0;
};

}  // namespace sim
