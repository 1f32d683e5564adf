// The firmware's exception handlers, by the names its vector table uses on the
// chip. The handlers every firmware defines are referenced strongly, so linking a
// board runner pulls them in; the ones a firmware may leave out are weak.
#include "sim/NativeCpu.h"

extern "C" {
void NMI_Handler(void);
void HardFault_Handler(void);
void SVC_Handler(void);
void PendSV_Handler(void);
void SysTick_Handler(void);
void ADC1_COMP_IRQHandler(void);
__attribute__((weak)) void TIM1_BRK_UP_TRG_COM_IRQHandler(void);
__attribute__((weak)) void TIM1_CC_IRQHandler(void);
__attribute__((weak)) void TIM17_IRQHandler(void);
__attribute__((weak)) void USART1_IRQHandler(void);
__attribute__((weak)) void USART2_IRQHandler(void);
}

namespace sim {

void installFirmwareVectors() {
    struct Vector {
        int exception;
        void (*handler)(void);
    };
    const Vector vectors[] = {
        {2, NMI_Handler},
        {3, HardFault_Handler},
        {11, SVC_Handler},
        {14, PendSV_Handler},
        {15, SysTick_Handler},
        {16 + 12, ADC1_COMP_IRQHandler},
        {16 + 13, TIM1_BRK_UP_TRG_COM_IRQHandler},
        {16 + 14, TIM1_CC_IRQHandler},
        {16 + 22, TIM17_IRQHandler},
        {16 + 27, USART1_IRQHandler},
        {16 + 28, USART2_IRQHandler},
    };
    native::clearHandlers();
    for (const Vector& vector : vectors) {
        if (vector.handler != nullptr) {
            native::setHandler(vector.exception, vector.handler);
        }
    }
}

}  // namespace sim
