// The application frame of board A: start-up in a fixed order, then the host link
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
UART_HandleTypeDef huart1;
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

// HSI 8 MHz / 2 x 12 = 48 MHz for the core, AHB and APB; LSI for the watchdog.
void SystemClock_Config() {
    RCC_OscInitTypeDef osc{};
    osc.OscillatorType = RCC_OSCILLATORTYPE_HSI | RCC_OSCILLATORTYPE_LSI;
    osc.HSIState = RCC_HSI_ON;
    osc.HSICalibrationValue = RCC_HSICALIBRATION_DEFAULT;
    osc.LSIState = RCC_LSI_ON;
    osc.PLL.PLLState = RCC_PLL_ON;
    osc.PLL.PLLSource = RCC_PLLSOURCE_HSI;
    osc.PLL.PLLMUL = RCC_PLL_MUL12;
    osc.PLL.PREDIV = RCC_PREDIV_DIV1;
    check(HAL_RCC_OscConfig(&osc));

    RCC_ClkInitTypeDef clk{};
    clk.ClockType = RCC_CLOCKTYPE_SYSCLK | RCC_CLOCKTYPE_HCLK | RCC_CLOCKTYPE_PCLK1;
    clk.SYSCLKSource = RCC_SYSCLKSOURCE_PLLCLK;
    clk.AHBCLKDivider = RCC_SYSCLK_DIV1;
    clk.APB1CLKDivider = RCC_HCLK_DIV1;
    check(HAL_RCC_ClockConfig(&clk, FLASH_LATENCY_1));

    RCC_PeriphCLKInitTypeDef periph{};
    periph.PeriphClockSelection = RCC_PERIPHCLK_USART1;
    periph.Usart1ClockSelection = RCC_USART1CLKSOURCE_PCLK1;
    check(HAL_RCCEx_PeriphCLKConfig(&periph));
}

// PB0 (timing pin), PC8 (ledB) and PC9 (ledA) are driven low before they become
// outputs, so they never show a spurious high. PA0 stays in its reset mode.
void Gpio_Config() {
    HAL_RCC_GPIOA_CLK_ENABLE();
    HAL_RCC_GPIOB_CLK_ENABLE();
    HAL_RCC_GPIOC_CLK_ENABLE();
    HAL_GPIO_WritePin(GPIOB, GPIO_PIN_0, GPIO_PIN_RESET);
    HAL_GPIO_WritePin(GPIOC, GPIO_PIN_8 | GPIO_PIN_9, GPIO_PIN_RESET);

    GPIO_InitTypeDef pin{};
    pin.Pin = GPIO_PIN_0;
    pin.Mode = GPIO_MODE_OUTPUT_PP;
    pin.Pull = GPIO_NOPULL;
    pin.Speed = GPIO_SPEED_FREQ_LOW;
    HAL_GPIO_Init(GPIOB, &pin);

    pin.Pin = GPIO_PIN_8 | GPIO_PIN_9;
    HAL_GPIO_Init(GPIOC, &pin);
}

// One conversion of the temperature sensor per TIM1 trigger; end of sequence and
// overrun raise the sample interrupt once HAL_ADC_Start_IT has run.
void Adc_Config() {
    hadc.Instance = ADC1;
    hadc.Init.ClockPrescaler = ADC_CLOCK_SYNC_PCLK_DIV4;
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
    channel.SamplingTime = ADC_SAMPLETIME_55CYCLES_5;
    check(HAL_ADC_ConfigChannel(&hadc, &channel));
}

// Centre-aligned 2 x 2400 ticks with repetition 1: one update (TRGO) per 100 us, and
// a fixed 50 % PWM on CH1 (PA8) and CH1N (PA7).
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
    check(HAL_TIM_PWM_Init(&htim1));

    TIM_MasterConfigTypeDef master{};
    master.MasterOutputTrigger = TIM_TRGO_UPDATE;
    master.MasterSlaveMode = TIM_MASTERSLAVEMODE_DISABLE;
    check(HAL_TIMEx_MasterConfigSynchronization(&htim1, &master));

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

// 115200 baud 8N1, polled.
void Usart1_Config() {
    huart1.Instance = USART1;
    huart1.Init.BaudRate = 115200;
    huart1.Init.WordLength = UART_WORDLENGTH_8B;
    huart1.Init.StopBits = UART_STOPBITS_1;
    huart1.Init.Parity = UART_PARITY_NONE;
    huart1.Init.Mode = UART_MODE_TX_RX;
    huart1.Init.HwFlowCtl = UART_HWCONTROL_NONE;
    huart1.Init.OverSampling = UART_OVERSAMPLING_16;
    huart1.Init.OneBitSampling = UART_ONE_BIT_SAMPLE_DISABLE;
    huart1.AdvancedInit.AdvFeatureInit = UART_ADVFEATURE_NO_INIT;
    check(HAL_UART_Init(&huart1));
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

// LSI / 4 counted down from 4095: about 410 ms per main-loop pass.
void Iwdg_Config() {
    hiwdg.Instance = IWDG;
    hiwdg.Init.Prescaler = IWDG_PRESCALER_4;
    hiwdg.Init.Reload = 4095;
    hiwdg.Init.Window = IWDG_WINDOW_DISABLE;
    check(HAL_IWDG_Init(&hiwdg));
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
    initCpuTemperature(cpuTemperature, board::kAnalogSupplyCentivolts, *TS_CAL1_ADDR,
                       *TS_CAL2_ADDR);

    // The ADC is armed before TIM1 counts, so the first trigger finds it waiting.
    (void)HAL_ADC_Start_IT(&hadc);
    (void)HAL_TIM_PWM_Start(&htim1, TIM_CHANNEL_1);
    (void)HAL_TIMEx_PWMN_Start(&htim1, TIM_CHANNEL_1);
    (void)HAL_TIM_Base_Start(&htim1);
    (void)HAL_TIM_Base_Start(&htim17);

    for (;;) {
        protocol.communicate(&protocol);
        (void)HAL_IWDG_Refresh(&hiwdg);
    }
}
