// The application frame of board B: start-up in a fixed order, then the host link
// served from the main loop for ever, while the ADC interrupt steps the model.
#include "main.h"

#include "BoardFacts.h"
#include "FrameworkStart.h"
#include "Quarn.h"
#include "TargetInfo.h"
#include "hal_chip.h"

ADC_HandleTypeDef hadc;
TIM_HandleTypeDef htim1;
TIM_HandleTypeDef htim17;
UART_HandleTypeDef huart2;
IWDG_HandleTypeDef hiwdg;

volatile uint32_t CPU_Load;
uint32_t CPU_Scale;
CpuTemperatureConversion cpuTemperature;

SerialInterface interface;
TolkProtocol protocol;
uint8_t bufferTolk[255];

namespace {

// What this image hands the framework: its identity, the host link and the model.
constexpr FrameworkImage kFrameworkImage{
    .processorCode = targetProcessorCode,
    .modelIdentifier = quarnModelIdentifier,
    .appVersion = 1,
    .serial = &interface,
    .bindSerial = initSerial,
    .protocol = &protocol,
    .frameBuffer = bufferTolk,
    .frameBufferSize = sizeof(bufferTolk),
    .nodeAddress = 1,
    .initModel = Quarn_Init,
};

void check(HAL_StatusTypeDef status) {
    if (status != HAL_OK) {
        errorTrap();
    }
}

}  // namespace

void errorTrap() {
    HAL_DisableIrq();
    for (;;) {
    }
}

// HSI 8 MHz x 6 = 48 MHz for the core, AHB and APB; HSI14 for the ADC, LSI for the
// watchdog.
void SystemClock_Config() {
    RCC_OscInitTypeDef osc{};
    osc.OscillatorType = RCC_OSCILLATORTYPE_HSI | RCC_OSCILLATORTYPE_LSI | RCC_OSCILLATORTYPE_HSI14;
    osc.HSIState = RCC_HSI_ON;
    osc.HSICalibrationValue = RCC_HSICALIBRATION_DEFAULT;
    osc.HSI14State = RCC_HSI14_ON;
    osc.HSI14CalibrationValue = 16;
    osc.LSIState = RCC_LSI_ON;
    osc.PLL.PLLState = RCC_PLL_ON;
    osc.PLL.PLLSource = RCC_PLLSOURCE_HSI;
    osc.PLL.PLLMUL = RCC_PLL_MUL6;
    osc.PLL.PREDIV = RCC_PREDIV_DIV1;
    check(HAL_RCC_OscConfig(&osc));

    RCC_ClkInitTypeDef clk{};
    clk.ClockType = RCC_CLOCKTYPE_SYSCLK | RCC_CLOCKTYPE_HCLK | RCC_CLOCKTYPE_PCLK1;
    clk.SYSCLKSource = RCC_SYSCLKSOURCE_PLLCLK;
    clk.AHBCLKDivider = RCC_SYSCLK_DIV1;
    clk.APB1CLKDivider = RCC_HCLK_DIV1;
    check(HAL_RCC_ClockConfig(&clk, FLASH_LATENCY_1));

    RCC_PeriphCLKInitTypeDef periph{};
    periph.PeriphClockSelection = RCC_PERIPHCLK_USART2;
    periph.Usart2ClockSelection = RCC_USART2CLKSOURCE_PCLK1;
    check(HAL_RCCEx_PeriphCLKConfig(&periph));
}

// PA5 (led) is driven low before it becomes an output, so it never shows a
// spurious high. PC13 is the button, read inverted.
void Gpio_Config() {
    HAL_RCC_GPIOC_CLK_ENABLE();
    HAL_RCC_GPIOA_CLK_ENABLE();
    HAL_GPIO_WritePin(GPIOA, GPIO_PIN_5, GPIO_PIN_RESET);

    GPIO_InitTypeDef pin{};
    pin.Pin = GPIO_PIN_13;
    pin.Mode = GPIO_MODE_INPUT;
    pin.Pull = GPIO_NOPULL;
    HAL_GPIO_Init(GPIOC, &pin);

    pin.Pin = GPIO_PIN_5;
    pin.Mode = GPIO_MODE_OUTPUT_PP;
    pin.Pull = GPIO_NOPULL;
    pin.Speed = GPIO_SPEED_FREQ_LOW;
    HAL_GPIO_Init(GPIOA, &pin);
}

// One conversion of the temperature sensor per TIM1 trigger, from the ADC's own
// 14 MHz clock. HAL_ADC_Start enables no interrupt: the end-of-conversion enable
// written here is what makes the sample interrupt; overrun raises none.
void Adc_Config() {
    hadc.Instance = ADC1;
    hadc.Init.ClockPrescaler = ADC_CLOCK_ASYNC_DIV1;
    hadc.Init.Resolution = ADC_RESOLUTION_12B;
    hadc.Init.DataAlign = ADC_DATAALIGN_RIGHT;
    hadc.Init.ScanConvMode = ADC_SCAN_DIRECTION_FORWARD;
    hadc.Init.EOCSelection = ADC_EOC_SEQ_CONV;
    hadc.Init.LowPowerAutoWait = DISABLE;
    hadc.Init.LowPowerAutoPowerOff = DISABLE;
    hadc.Init.ContinuousConvMode = DISABLE;
    hadc.Init.DiscontinuousConvMode = DISABLE;
    hadc.Init.ExternalTrigConv = ADC_EXTERNALTRIGCONV_T1_TRGO;
    hadc.Init.ExternalTrigConvEdge = ADC_EXTERNALTRIGCONVEDGE_RISING;
    hadc.Init.DMAContinuousRequests = DISABLE;
    hadc.Init.Overrun = ADC_OVR_DATA_PRESERVED;
    check(HAL_ADC_Init(&hadc));

    ADC_ChannelConfTypeDef channel{};
    channel.Channel = ADC_CHANNEL_16;
    channel.Rank = ADC_RANK_CHANNEL_NUMBER;
    channel.SamplingTime = ADC_SAMPLETIME_71CYCLES_5;
    check(HAL_ADC_ConfigChannel(&hadc, &channel));

    HAL_NVIC_SetPriority(ADC1_COMP_IRQn, 0, 0);
    HAL_NVIC_EnableIRQ(ADC1_COMP_IRQn);
    ADC1->IER |= ADC_IER_EOCIE;
}

// Centre-aligned 2 x 2400 ticks with repetition 1: one update (TRGO) per 100 us. No
// PWM on this board.
void Tim1_Config() {
    htim1.Instance = TIM1;
    htim1.Init.Prescaler = 0;
    htim1.Init.CounterMode = TIM_COUNTERMODE_CENTERALIGNED1;
    htim1.Init.Period = 2400;
    htim1.Init.ClockDivision = TIM_CLOCKDIVISION_DIV1;
    htim1.Init.RepetitionCounter = 1;
    htim1.Init.AutoReloadPreload = TIM_AUTORELOAD_PRELOAD_DISABLE;
    check(HAL_TIM_Base_Init(&htim1));

    TIM_ClockConfigTypeDef clock{};
    clock.ClockSource = TIM_CLOCKSOURCE_INTERNAL;
    check(HAL_TIM_ConfigClockSource(&htim1, &clock));

    TIM_MasterConfigTypeDef master{};
    master.MasterOutputTrigger = TIM_TRGO_UPDATE;
    master.MasterSlaveMode = TIM_MASTERSLAVEMODE_DISABLE;
    check(HAL_TIMEx_MasterConfigSynchronization(&htim1, &master));
}

// 115200 baud 8N1, polled.
void Usart2_Config() {
    huart2.Instance = USART2;
    huart2.Init.BaudRate = 115200;
    huart2.Init.WordLength = UART_WORDLENGTH_8B;
    huart2.Init.StopBits = UART_STOPBITS_1;
    huart2.Init.Parity = UART_PARITY_NONE;
    huart2.Init.Mode = UART_MODE_TX_RX;
    huart2.Init.HwFlowCtl = UART_HWCONTROL_NONE;
    huart2.Init.OverSampling = UART_OVERSAMPLING_16;
    huart2.Init.OneBitSampling = UART_ONE_BIT_SAMPLE_DISABLE;
    huart2.AdvancedInit.AdvFeatureInit = UART_ADVFEATURE_NO_INIT;
    check(HAL_UART_Init(&huart2));
}

// The load-measurement counter; main replaces the period with one sample period.
void Tim17_Config() {
    htim17.Instance = TIM17;
    htim17.Init.Prescaler = 0;
    htim17.Init.CounterMode = TIM_COUNTERMODE_UP;
    htim17.Init.Period = 0xFFFF;
    htim17.Init.ClockDivision = TIM_CLOCKDIVISION_DIV1;
    htim17.Init.RepetitionCounter = 0;
    htim17.Init.AutoReloadPreload = TIM_AUTORELOAD_PRELOAD_DISABLE;
    check(HAL_TIM_Base_Init(&htim17));
}

// LSI / 4 counted down from 100: about 10 ms per main-loop pass. The window equals
// the reload value, so a refresh is accepted at any time.
void Iwdg_Config() {
    hiwdg.Instance = IWDG;
    hiwdg.Init.Prescaler = IWDG_PRESCALER_4;
    hiwdg.Init.Reload = 100;
    hiwdg.Init.Window = 100;
    check(HAL_IWDG_Init(&hiwdg));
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
    initCpuTemperature(cpuTemperature, board::kAnalogSupplyCentivolts, *TS_CAL1_ADDR,
                       *TS_CAL2_ADDR);

    // The end-of-conversion interrupt is already enabled; TIM1 counts from the second
    // call on, so the first trigger finds the ADC armed.
    (void)HAL_ADC_Start(&hadc);
    (void)HAL_TIM_Base_Start(&htim1);
    (void)HAL_TIM_Base_Start(&htim17);

    for (;;) {
        protocol.communicate(&protocol);
        (void)HAL_IWDG_Refresh(&hiwdg);
    }
}
