// The application frame both boards share: the HAL handles every board has, the
// load measurement, the host-link objects, the error trap and the interrupt
// handlers, and the framework's start-up with this frame's host link. Each board's
// main.h adds its own UART handle and set-up steps.
#pragma once

#include <cstdint>

#include "CpuTemperature.h"
#include "FrameworkStart.h"
#include "SerialGeneric.h"
#include "Tolk.h"
#include "hal.h"

extern ADC_HandleTypeDef hadc;
extern TIM_HandleTypeDef htim1;
extern TIM_HandleTypeDef htim17;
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
extern uint8_t bufferTolk[wire::kFrameBufferSize];

// The interrupt handlers, by the names the vector table (or the simulated board)
// calls them. Each board defines the sample interrupt ADC1_COMP_IRQHandler.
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

// errorTrap unless the HAL call reported HAL_OK.
inline void check(HAL_StatusTypeDef status) {
    if (status != HAL_OK) {
        errorTrap();
    }
}

// The board's UART binding of the serial record (HostUart.h): overwrites the
// operations the UART implements over the generic defaults.
void initSerial(SerialInterface* serial);

// The framework's start-up record for this frame: version 1, the host link over
// `interface` with initSerial, `protocol` on `bufferTolk`, the link's whole frame
// buffer, at the images' node address, and the image's own processor code, model identifier and
// model.
constexpr FrameworkImage boardFrameworkImage(uint16_t processorCode, uint32_t modelIdentifier,
                                             void (*initModel)()) {
    return FrameworkImage{
        .processorCode = processorCode,
        .modelIdentifier = modelIdentifier,
        .appVersion = 1,
        .serial = &interface,
        .bindSerial = initSerial,
        .protocol = &protocol,
        .frameBuffer = bufferTolk,
        .frameBufferSize = sizeof(bufferTolk),
        .nodeAddress = wire::kDefaultNode,
        .initModel = initModel,
    };
}

// The main loop, for ever: one pass of the host link, then the watchdog refresh.
// Nothing else runs in it.
[[noreturn]] void serveHostLink();
