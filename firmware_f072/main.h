// What the application frame's files share: the HAL handles, the load measurement,
// the host-link objects, the board set-up steps and the error trap.
#pragma once

#include <cstdint>

#include "CpuTemperature.h"
#include "SerialGeneric.h"
#include "Tolk.h"
#include "hal.h"

extern ADC_HandleTypeDef hadc;
extern TIM_HandleTypeDef htim1;
extern TIM_HandleTypeDef htim17;
extern UART_HandleTypeDef huart2;
extern IWDG_HandleTypeDef hiwdg;

// TIM17 ticks (48 MHz) the last model step took, and the ticks of one sample period
// (4800). Nothing in the firmware reads them: they are named so that the host can
// read them by address or record them with the scope.
extern volatile uint32_t CPU_Load;
extern uint32_t CPU_Scale;

// The sensor conversion's constants, worked out from the factory calibration words
// before the first sample.
extern CpuTemperatureConversion cpuTemperature;

extern SerialInterface interface;
extern TolkProtocol protocol;
extern uint8_t bufferTolk[255];

// Board B set-up steps, in the order main calls them; each ends in errorTrap when a
// HAL call reports anything but HAL_OK.
void SystemClock_Config();
void Gpio_Config();
void Tim1_Config();
void Usart2_Config();
void Adc_Config();
void Tim17_Config();
void Iwdg_Config();

// The interrupt handlers, by the names the vector table (or the simulated board)
// calls them.
extern "C" {
void NMI_Handler(void);
void HardFault_Handler(void);
void SVC_Handler(void);
void PendSV_Handler(void);
void SysTick_Handler(void);
void ADC1_COMP_IRQHandler(void);
}

// Interrupts off, then an endless loop: a board that could not be set up stops here
// (and is reset by the watchdog if that already runs).
[[noreturn]] void errorTrap();

// The UART binding of the serial record over huart2: overwrites sendSerial,
// receiveSerial, isReceiveDataAvailable and isSendReady; getTxFifoFree and flush
// keep the defaults initSerialGeneric put there.
void initSerial(SerialInterface* serial);
