// Board B's sample interrupt: the board's signals into the model, one model step, and
// the LED from the model's outport (the model's generated code binds its ports to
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

// One model step per end of conversion (every 100 us). CPU_Load counts from the
// counter reset to the end of the step, in 48 MHz ticks; there is no timing pin.
QUARN_RAM_CODE QUARN_PROLOGUE_FIRST void ADC1_COMP_IRQHandler(void) {
    HAL_ADC_IRQHandlerInline(&hadc);
    TIM17->CNT = 0;

    Quarn_BoardButton(isPressed(kBoard));
    Quarn_BoardTemperature(convertCpuTemperature(cpuTemperature, static_cast<int16_t>(ADC1->DR)));

    Quarn_Update();

    writePin(kBoard.ledA, Quarn_BoardLed());
    CPU_Load = TIM17->CNT;
}
