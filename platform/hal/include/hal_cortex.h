// Core services: HAL start-up, the 1 ms tick, NVIC priorities and enables, and
// global interrupt masking.
#pragma once

#include "hal_def.h"

extern "C" {

// Core clock in Hz as the HAL last set it: 8 MHz (HSI) from reset, updated by
// HAL_RCC_ClockConfig. SysTick and every time-out are derived from it.
extern uint32_t SystemCoreClock;

// Enables the flash prefetch buffer, starts the 1 ms tick from the current core
// clock at the tick priority (HAL_SetTickPriority, default 0) and calls
// HAL_MspInit. Returns HAL_ERROR when the tick cannot be set up.
HAL_StatusTypeDef HAL_Init(void);

// Sets the priority HAL_Init and HAL_RCC_ClockConfig give the tick. Call it before
// HAL_Init. Values above 3 (the lowest level of the Cortex-M0) are taken as 3.
void HAL_SetTickPriority(uint32_t tickPriority);
uint32_t HAL_GetTickPrio(void);

// (Re)programs SysTick for a 1 ms period from SystemCoreClock with its interrupt at
// tickPriority (0..3) and remembers the priority. Returns HAL_ERROR (SysTick left
// as it was) for a priority above 3 or a core clock SysTick cannot divide to 1 ms.
HAL_StatusTypeDef HAL_InitTick(uint32_t tickPriority);

// Advances the tick by 1 ms; the firmware's SysTick_Handler calls it.
void HAL_IncTick(void);
// Milliseconds since HAL_Init (wraps after 49 days).
uint32_t HAL_GetTick(void);

// Board hook called by HAL_Init; the firmware defines it.
void HAL_MspInit(void);

// Cortex-M0 priorities have 2 bits: preemptPriority 0 (highest) .. 3 (lowest);
// larger values are taken as 3. The M0 has no sub-priorities: subPriority is ignored.
// Works for peripheral interrupts and for SVCall, PendSV and SysTick.
void HAL_NVIC_SetPriority(IRQn_Type irq, uint32_t preemptPriority, uint32_t subPriority);
// 0..3 as set; system exceptions included.
uint32_t HAL_NVIC_GetPriority(IRQn_Type irq);
// Enable, disable, and clear pending, of peripheral interrupts (irq >= 0; negative
// numbers are ignored: system exceptions are always enabled).
void HAL_NVIC_EnableIRQ(IRQn_Type irq);
void HAL_NVIC_DisableIRQ(IRQn_Type irq);
void HAL_NVIC_ClearPendingIRQ(IRQn_Type irq);

}  // extern "C"

// PRIMASK: masks every maskable interrupt until HAL_EnableIrq.
inline void HAL_DisableIrq() {
    platformDisableIrq();
}
inline void HAL_EnableIrq() {
    platformEnableIrq();
}

// Factory calibration words of the temperature sensor (unsigned 16-bit readings at
// 30 degC and 110 degC with a 3.3 V analogue supply).
#define TS_CAL1_ADDR (platformSystemMemory16(TS_CAL1_ADDRESS))
#define TS_CAL2_ADDR (platformSystemMemory16(TS_CAL2_ADDRESS))
#define VREFINT_CAL_ADDR (platformSystemMemory16(VREFINT_CAL_ADDRESS))
