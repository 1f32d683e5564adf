// The machine's interrupt view: the peripherals' interrupt lines by IRQ number, and
// the system control space's answer of which exception the core takes next.
#include "hal_def.h"
#include "sim/Adc.h"
#include "sim/Machine.h"
#include "sim/SystemControl.h"
#include "sim/Timer.h"
#include "sim/Usart.h"

namespace sim {

// The lines are sampled from the peripherals on each call, so the answer does not rest on the
// cached interruptPending_.
int Machine::pendingException(int executionPriority, bool primask) const {
    return scs_->pendingException(executionPriority, primask, irqLines());
}

int Machine::exceptionPriority(int exception) const {
    return scs_->exceptionPriority(exception);
}

void Machine::acknowledgeException(int exception) {
    scs_->acknowledge(exception);
    // Acknowledging changes what is pending, so the cached flag is worked out again.
    refreshInterrupts();
}

// Timer 1 has separate update and capture/compare lines, while timer 17 merges its sources into
// one. An IRQ number without a model reads as inactive.
bool Machine::irqLine(int irq) const {
    switch (irq) {
        case ADC1_COMP_IRQn:
            return adc_->irqLine();
        case TIM1_BRK_UP_TRG_COM_IRQn:
            return tim1_->updateIrqLine();
        case TIM1_CC_IRQn:
            return tim1_->ccIrqLine();
        case TIM17_IRQn:
            return tim17_->anyIrqLine();
        case USART1_IRQn:
            return usart1_->irqLine();
        case USART2_IRQn:
            return usart2_->irqLine();
        default:
            return false;
    }
}

// The same mapping as irqLine, packed with IRQ n at bit n; a peripheral added to one has to be
// added to the other.
uint32_t Machine::irqLines() const {
    uint32_t lines = 0;
    lines |= adc_->irqLine() ? 1u << ADC1_COMP_IRQn : 0;
    lines |= tim1_->updateIrqLine() ? 1u << TIM1_BRK_UP_TRG_COM_IRQn : 0;
    lines |= tim1_->ccIrqLine() ? 1u << TIM1_CC_IRQn : 0;
    lines |= tim17_->anyIrqLine() ? 1u << TIM17_IRQn : 0;
    lines |= usart1_->irqLine() ? 1u << USART1_IRQn : 0;
    lines |= usart2_->irqLine() ? 1u << USART2_IRQn : 0;
    return lines;
}

// Has to run after a change to a line or to the system control space, because interruptPending_ is
// only a snapshot.
void Machine::refreshInterrupts() {
    interruptPending_ = scs_->anyPending(irqLines());
    updateQuickLimit();
}

}  // namespace sim
