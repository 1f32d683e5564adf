// The firmware's exception handlers installed on the native core, by exception
// number.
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

void installFirmwareVectors(const FirmwareVectors& firmware) {
    struct Vector {
        int exception;
        void (*handler)(void);
    };
    const Vector vectors[] = {
        {2, firmware.nmi},
        {3, firmware.hardFault},
        {11, firmware.svc},
        {14, firmware.pendSv},
        {15, firmware.sysTick},
        {16 + 12, firmware.adc1Comp},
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
