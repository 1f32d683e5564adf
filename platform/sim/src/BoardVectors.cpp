// The firmware's exception handlers installed on the native core, by exception
// number.
#include "hal_def.h"
#include "sim/Board.h"
#include "sim/NativeCpu.h"

// Handlers a firmware may leave out: weak, so they pull nothing in.
extern "C" {
__attribute__((weak)) void TIM1_BRK_UP_TRG_COM_IRQHandler(void);
__attribute__((weak)) void TIM1_CC_IRQHandler(void);
__attribute__((weak)) void TIM17_IRQHandler(void);
__attribute__((weak)) void USART1_IRQHandler(void);
__attribute__((weak)) void USART2_IRQHandler(void);
}

namespace sim {

namespace {

// The core numbers its exceptions from the interrupt numbers on: IRQ n is exception
// 16 + n, and the system exceptions below 16 have negative interrupt numbers.
constexpr int exceptionOf(IRQn_Type irq) {
    return 16 + irq;
}

}  // namespace

void installFirmwareVectors(const FirmwareVectors& firmware) {
    struct Vector {
        int exception;
        void (*handler)(void);
    };
    const Vector vectors[] = {
        {exceptionOf(NonMaskableInt_IRQn), firmware.nmi},
        {exceptionOf(HardFault_IRQn), firmware.hardFault},
        {exceptionOf(SVC_IRQn), firmware.svc},
        {exceptionOf(PendSV_IRQn), firmware.pendSv},
        {exceptionOf(SysTick_IRQn), firmware.sysTick},
        {exceptionOf(ADC1_COMP_IRQn), firmware.adc1Comp},
        {exceptionOf(TIM1_BRK_UP_TRG_COM_IRQn), TIM1_BRK_UP_TRG_COM_IRQHandler},
        {exceptionOf(TIM1_CC_IRQn), TIM1_CC_IRQHandler},
        {exceptionOf(TIM17_IRQn), TIM17_IRQHandler},
        {exceptionOf(USART1_IRQn), USART1_IRQHandler},
        {exceptionOf(USART2_IRQn), USART2_IRQHandler},
    };
    native::clearHandlers();
    for (const Vector& vector : vectors) {
        if (vector.handler != nullptr) {
            native::setHandler(vector.exception, vector.handler);
        }
    }
}

}  // namespace sim
