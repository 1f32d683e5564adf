// The application frame of board A: start-up in a fixed order, then the host link
// served from the main loop for ever, while the ADC interrupt steps the model.
#include "main.h"

#include "BoardFacts.h"
#include "BoardPins.h"
#include "HostUart.h"
#include "Quarn.h"

UART_HandleTypeDef huart1;

namespace {

constexpr FrameworkImage kFrameworkImage =
    boardFrameworkImage(kBoard.processorCode, quarnModelIdentifier, Quarn_Init);

}  // namespace

// The host link on USART1; the watchdog's 410 ms outlast any reply.
void initSerial(SerialInterface* serial) {
    bindHostUart<&huart1, host_uart::WatchdogPerByte::No>(serial);
}

// HSI 8 MHz / 2 x 12 = 48 MHz for the core, AHB and APB; LSI for the watchdog.
void SystemClock_Config() {
    RCC_PeriphCLKInitTypeDef uartClock{};
    uartClock.PeriphClockSelection = RCC_PERIPHCLK_USART1;
    uartClock.Usart1ClockSelection = RCC_USART1CLKSOURCE_PCLK1;
    configureSystemClock(0, RCC_PLL_MUL12, uartClock);
}

// The timing pin and the two LEDs are driven low before they become outputs, so they
// never show a spurious high. The button's pin stays in its reset mode.
void Gpio_Config() {
    static_assert(kBoard.ledA.port == kBoard.ledB.port, "the LEDs are set up as one port's pins");
    HAL_RCC_GPIOA_CLK_ENABLE();
    HAL_RCC_GPIOB_CLK_ENABLE();
    HAL_RCC_GPIOC_CLK_ENABLE();
    constexpr uint16_t leds = gpioPinMask(kBoard.ledA, kBoard.ledB);
    HAL_GPIO_WritePin(gpioPort(kBoard.timingPin), gpioPinMask(kBoard.timingPin), GPIO_PIN_RESET);
    HAL_GPIO_WritePin(gpioPort(kBoard.ledA), leds, GPIO_PIN_RESET);
    configureOutputPins(gpioPort(kBoard.timingPin), gpioPinMask(kBoard.timingPin));
    configureOutputPins(gpioPort(kBoard.ledA), leds);
}

// End of sequence and overrun raise the sample interrupt once HAL_ADC_Start_IT has
// run.
void Adc_Config() {
    configureTemperatureAdc(ADC_CLOCK_SYNC_PCLK_DIV4, ADC_SAMPLETIME_55CYCLES_5);
}

// The sample clock, and a fixed 50 % PWM on CH1 and CH1N (the board's PWM pins).
void Tim1_Config() {
    configureSampleTimerBase();
    check(HAL_TIM_PWM_Init(&htim1));
    configureSampleTrigger();

    TIM_OC_InitTypeDef oc{};
    oc.OCMode = TIM_OCMODE_PWM1;
    oc.Pulse = 1200;
    oc.OCPolarity = TIM_OCPOLARITY_LOW;
    oc.OCNPolarity = TIM_OCNPOLARITY_HIGH;
    oc.OCFastMode = TIM_OCFAST_DISABLE;
    oc.OCIdleState = TIM_OCIDLESTATE_SET;
    oc.OCNIdleState = TIM_OCNIDLESTATE_RESET;
    check(HAL_TIM_PWM_ConfigChannel(&htim1, &oc, TIM_CHANNEL_1));

    TIM_BreakDeadTimeConfigTypeDef bdt{};
    bdt.OffStateRunMode = TIM_OSSR_DISABLE;
    bdt.OffStateIDLEMode = TIM_OSSI_DISABLE;
    bdt.LockLevel = TIM_LOCKLEVEL_OFF;
    bdt.DeadTime = 0;
    bdt.BreakState = TIM_BREAK_DISABLE;
    bdt.BreakPolarity = TIM_BREAKPOLARITY_HIGH;
    bdt.AutomaticOutput = TIM_AUTOMATICOUTPUT_DISABLE;
    check(HAL_TIMEx_ConfigBreakDeadTime(&htim1, &bdt));

    HAL_TIM_MspPostInit(&htim1);
}

void Usart1_Config() {
    configureHostUart(&huart1, USART1);
}

// LSI / 4 counted down from 4095: about 410 ms per main-loop pass.
void Iwdg_Config() {
    configureWatchdog(4095, IWDG_WINDOW_DISABLE);
}

int main() {
    HAL_Init();

    // The framework and the model are complete before the clock is raised and
    // before any interrupt source is armed.
    startFramework(&kFrameworkImage);

    SystemClock_Config();
    Gpio_Config();
    Adc_Config();
    Tim1_Config();
    Usart1_Config();
    Tim17_Config();
    Iwdg_Config();

    TIM1->ARR = 2400;
    TIM1->RCR = 1;
    TIM17->ARR = 4800;
    CPU_Scale = TIM17->ARR;
    initCpuTemperature(cpuTemperature, kBoard.analogSupplyCentivolts, *TS_CAL1_ADDR, *TS_CAL2_ADDR);

    // The ADC is armed before TIM1 counts, so the first trigger finds it waiting.
    (void)HAL_ADC_Start_IT(&hadc);
    (void)HAL_TIM_PWM_Start(&htim1, TIM_CHANNEL_1);
    (void)HAL_TIMEx_PWMN_Start(&htim1, TIM_CHANNEL_1);
    (void)HAL_TIM_Base_Start(&htim1);
    (void)HAL_TIM_Base_Start(&htim17);

    serveHostLink();
}
