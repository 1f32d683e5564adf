// The interrupt handlers both boards share; the sample interrupt is each board's own.
#include "BoardFrame.h"

// Both end in a watchdog reset once the watchdog runs.
void NMI_Handler(void) {
    for (;;) {
    }
}

void HardFault_Handler(void) {
    for (;;) {
    }
}

void SVC_Handler(void) {}

void PendSV_Handler(void) {}

// The HAL's 1 ms tick, used only by HAL time-outs.
void SysTick_Handler(void) {
    HAL_IncTick();
}
