// The application frame of board B: start-up in a fixed order, then the host link
// served from the main loop for ever, while the ADC interrupt steps the model.
#include "main.h"

#include "BoardFacts.h"
#include "BoardPins.h"
#include "HostUart.h"
#include "Quarn.h"

UART_HandleTypeDef huart2;

namespace {

constexpr FrameworkImage kFrameworkImage =
    boardFrameworkImage(kBoard.processorCode, quarnModelIdentifier, Quarn_Init);

}  // namespace

// The host link on USART2. A whole reply goes out within one main-loop pass, about
// 87 us a byte, while this board's watchdog allows only about 10 ms between
// refreshes: a reply of more than about 115 bytes would outlast it, so every byte
// refreshes the watchdog before it is sent.
void initSerial(SerialInterface* serial) {
    bindHostUart<&huart2, host_uart::WatchdogPerByte::Yes>(serial);
}

// HSI 8 MHz x 6 = 48 MHz for the core, AHB and APB; HSI14 for the ADC, LSI for the
// watchdog.
void SystemClock_Config() {
    RCC_PeriphCLKInitTypeDef uartClock{};
    uartClock.PeriphClockSelection = RCC_PERIPHCLK_USART2;
    uartClock.Usart2ClockSelection = RCC_USART2CLKSOURCE_PCLK1;
    configureSystemClock(RCC_OSCILLATORTYPE_HSI14, RCC_PLL_MUL6, uartClock);
}

// The LED is driven low before it becomes an output, so it never shows a spurious
// high. The button is an input without the chip's pull: the board's resistor holds it.
void Gpio_Config() {
    HAL_RCC_GPIOC_CLK_ENABLE();
    HAL_RCC_GPIOA_CLK_ENABLE();
    HAL_GPIO_WritePin(gpioPort(kBoard.ledA), gpioPinMask(kBoard.ledA), GPIO_PIN_RESET);

    GPIO_InitTypeDef button{};
    button.Pin = gpioPinMask(kBoard.button);
    button.Mode = GPIO_MODE_INPUT;
    button.Pull = GPIO_NOPULL;
    HAL_GPIO_Init(gpioPort(kBoard.button), &button);

    configureOutputPins(gpioPort(kBoard.ledA), gpioPinMask(kBoard.ledA));
}

// From the ADC's own 14 MHz clock. HAL_ADC_Start enables no interrupt: the
// end-of-conversion enable written here is what makes the sample interrupt (the
// NVIC line is enabled by HAL_ADC_MspInit); overrun raises none.
void Adc_Config() {
    configureTemperatureAdc(ADC_CLOCK_ASYNC_DIV1, ADC_SAMPLETIME_71CYCLES_5);
    ADC1->IER |= ADC_IER_EOCIE;
}

// The sample clock alone: no PWM on this board.
void Tim1_Config() {
    configureSampleTimerBase();
    configureSampleTrigger();
}

void Usart2_Config() {
    configureHostUart(&huart2, USART2);
}

// LSI / 4 counted down from 100: about 10 ms per main-loop pass. The window equals
// the reload value, so a refresh is accepted at any time.
void Iwdg_Config() {
    configureWatchdog(100, 100);
}

int main() {
    // The tick runs below the sample interrupt on this board.
    HAL_SetTickPriority(3);
    HAL_Init();

    // The framework and the model are complete before the clock is raised and
    // before any interrupt source is armed.
    startFramework(&kFrameworkImage);

    SystemClock_Config();
    Gpio_Config();
    Tim1_Config();
    Usart2_Config();
    Adc_Config();
    Tim17_Config();
    Iwdg_Config();

    TIM1->ARR = 2400;
    TIM17->ARR = 4800;
    CPU_Scale = TIM17->ARR;
    initCpuTemperature(cpuTemperature, kBoard.analogSupplyCentivolts, *TS_CAL1_ADDR, *TS_CAL2_ADDR);

    // The end-of-conversion interrupt is already enabled; TIM1 counts from the second
    // call on, so the first trigger finds the ADC armed.
    (void)HAL_ADC_Start(&hadc);
    (void)HAL_TIM_Base_Start(&htim1);
    (void)HAL_TIM_Base_Start(&htim17);

    serveHostLink();
}
