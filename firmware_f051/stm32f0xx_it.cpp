// Board A's sample interrupt: the board's signals into the model, one model step, and
// the LEDs from the model's outports (the model's generated code binds its ports to
// these signals).
#include "BoardFacts.h"
#include "BoardPins.h"
#include "CpuTemperature.h"
#include "Quarn.h"
#include "RamCode.h"
#include "main.h"

// Called by the ADC handling below on every conversion; nothing to do, as the HAL's
// default. Defined here, beside its one caller, so that the call compiles away
// instead of costing a call and a return on every step.
void HAL_ADC_ConvCpltCallback(ADC_HandleTypeDef* adc) {
    (void)adc;
}

// One model step per conversion (every 100 us). Every entry performs the whole step,
// whichever ADC event raised it. CPU_Load counts from the counter reset to the end
// of the step, in 48 MHz ticks.
QUARN_RAM_CODE QUARN_PROLOGUE_FIRST void ADC1_COMP_IRQHandler(void) {
    HAL_ADC_IRQHandlerInline(&hadc);
    TIM17->CNT = 0;
    writePin(kBoard.timingPin, true);

    Quarn_BoardButton(isPressed(kBoard));
    Quarn_BoardTemperature(convertCpuTemperature(cpuTemperature, static_cast<int32_t>(ADC1->DR)));

    Quarn_Update();

    writePin(kBoard.ledB, Quarn_BoardLedB());
    writePin(kBoard.ledA, Quarn_BoardLedA());
    writePin(kBoard.timingPin, false);
    CPU_Load = TIM17->CNT;
}
