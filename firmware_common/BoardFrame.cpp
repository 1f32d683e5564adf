/*
 * Defines the objects the boards share; the main loop refreshes the watchdog only after
 * communicate returns, so a pass that hangs stops the refresh.
 */
#include "BoardFrame.h"

ADC_HandleTypeDef hadc;
TIM_HandleTypeDef htim1;
TIM_HandleTypeDef htim17;
IWDG_HandleTypeDef hiwdg;

volatile uint32_t CPU_Load;
uint32_t CPU_Scale;
CpuTemperatureConversion cpuTemperature;

SerialInterface interface;
TolkProtocol protocol;
uint8_t bufferTolk[wire::kFrameBufferSize];

void errorTrap() {
    HAL_DisableIrq();
    for (;;) {
    }
}

void serveHostLink() {
    for (;;) {
        protocol.communicate(&protocol);
        (void)HAL_IWDG_Refresh(&hiwdg);
    }
}
