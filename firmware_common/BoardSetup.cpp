/*
 * Turns the values a board passes in into HAL init records and applies them to the clocks, pins,
 * temperature ADC, two timers and watchdog. The ADC, timer and watchdog steps fill the shared
 * handles hadc, htim1, htim17 and hiwdg. TIM1's update starts the conversions, so
 * configureSampleTimerBase must fill htim1 before configureSampleTrigger uses it. The timers and
 * the ADC are left stopped, but the watchdog is running once its step returns.
 */
#include "BoardSetup.h"

#include "BoardFrame.h"
#include "hal_chip.h"

namespace {

// Each step's init record lives only while its HAL call runs, so the deepest of the
// calls (the oscillator set-up, which polls for its flags) does not sit below the
// records of the other two.
[[gnu::noinline]] void configureOscillators(uint32_t oscillators, uint32_t pllMul) {
    RCC_OscInitTypeDef osc{};
    // The HSI is included because it feeds the PLL, the LSI because the watchdog counts it.
    osc.OscillatorType = RCC_OSCILLATORTYPE_HSI | RCC_OSCILLATORTYPE_LSI | oscillators;
    osc.HSIState = RCC_HSI_ON;
    osc.HSICalibrationValue = RCC_HSICALIBRATION_DEFAULT;
    if ((oscillators & RCC_OSCILLATORTYPE_HSI14) != 0) {
        osc.HSI14State = RCC_HSI14_ON;
        osc.HSI14CalibrationValue = 16;
    }
    osc.LSIState = RCC_LSI_ON;
    osc.PLL.PLLState = RCC_PLL_ON;
    osc.PLL.PLLSource = RCC_PLLSOURCE_HSI;
    osc.PLL.PLLMUL = pllMul;
    osc.PLL.PREDIV = RCC_PREDIV_DIV1;
    check(HAL_RCC_OscConfig(&osc));
}

[[gnu::noinline]] void configureBusClocks() {
    RCC_ClkInitTypeDef clk{};
    clk.ClockType = RCC_CLOCKTYPE_SYSCLK | RCC_CLOCKTYPE_HCLK | RCC_CLOCKTYPE_PCLK1;
    clk.SYSCLKSource = RCC_SYSCLKSOURCE_PLLCLK;
    clk.AHBCLKDivider = RCC_SYSCLK_DIV1;
    clk.APB1CLKDivider = RCC_HCLK_DIV1;
    check(HAL_RCC_ClockConfig(&clk, FLASH_LATENCY_1));
}

[[gnu::noinline]] void configurePeripheralClock(const RCC_PeriphCLKInitTypeDef& uartClock) {
    // The HAL call takes a non-const pointer, so it gets a copy.
    RCC_PeriphCLKInitTypeDef periph = uartClock;
    check(HAL_RCCEx_PeriphCLKConfig(&periph));
}

}  // namespace

void configureSystemClock(uint32_t oscillators, uint32_t pllMul,
                          const RCC_PeriphCLKInitTypeDef& uartClock) {
    configureOscillators(oscillators, pllMul);
    // Switches SYSCLK to the PLL, so the oscillator step has to come first.
    configureBusClocks();
    configurePeripheralClock(uartClock);
}

void configureOutputPins(GPIO_TypeDef* port, uint16_t pins) {
    GPIO_InitTypeDef pin{};
    pin.Pin = pins;
    pin.Mode = GPIO_MODE_OUTPUT_PP;
    pin.Pull = GPIO_NOPULL;
    pin.Speed = GPIO_SPEED_FREQ_LOW;
    HAL_GPIO_Init(port, &pin);
}

void configureAlternatePins(GPIO_TypeDef* port, uint16_t pins, uint32_t speed, uint8_t alternate) {
    GPIO_InitTypeDef pin{};
    pin.Pin = pins;
    pin.Mode = GPIO_MODE_AF_PP;
    pin.Pull = GPIO_NOPULL;
    pin.Speed = speed;
    pin.Alternate = alternate;
    HAL_GPIO_Init(port, &pin);
}

void configureTemperatureAdc(uint32_t clockPrescaler, uint32_t samplingTime) {
    // Set before HAL_ADC_Init, whose HAL_ADC_MspInit hook compares it with ADC1 before enabling
    // the clock and the interrupt.
    hadc.Instance = ADC1;
    hadc.Init.ClockPrescaler = clockPrescaler;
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
    channel.SamplingTime = samplingTime;
    check(HAL_ADC_ConfigChannel(&hadc, &channel));
}

void configureSampleTimerBase() {
    htim1.Instance = TIM1;
    htim1.Init.Prescaler = 0;
    htim1.Init.CounterMode = TIM_COUNTERMODE_CENTERALIGNED1;
    htim1.Init.Period = 2400;
    htim1.Init.ClockDivision = TIM_CLOCKDIVISION_DIV1;
    // The centre-aligned counter can update at both its top and its bottom; repetition 1 keeps one
    // of the two, so an update comes every 2 x 2400 = 4800 ticks, 100 us at 48 MHz. With 0 the
    // trigger would fire twice as often.
    htim1.Init.RepetitionCounter = 1;
    htim1.Init.AutoReloadPreload = TIM_AUTORELOAD_PRELOAD_DISABLE;
    check(HAL_TIM_Base_Init(&htim1));

    TIM_ClockConfigTypeDef clock{};
    clock.ClockSource = TIM_CLOCKSOURCE_INTERNAL;
    check(HAL_TIM_ConfigClockSource(&htim1, &clock));
}

void configureSampleTrigger() {
    TIM_MasterConfigTypeDef master{};
    master.MasterOutputTrigger = TIM_TRGO_UPDATE;
    master.MasterSlaveMode = TIM_MASTERSLAVEMODE_DISABLE;
    check(HAL_TIMEx_MasterConfigSynchronization(&htim1, &master));
}

void Tim17_Config() {
    htim17.Instance = TIM17;
    htim17.Init.Prescaler = 0;
    htim17.Init.CounterMode = TIM_COUNTERMODE_UP;
    htim17.Init.Period = 0xFFFF;
    htim17.Init.ClockDivision = TIM_CLOCKDIVISION_DIV1;
    htim17.Init.RepetitionCounter = 0;
    // Without preload, a new period takes effect at once instead of at the next update, up to
    // 65536 ticks later.
    htim17.Init.AutoReloadPreload = TIM_AUTORELOAD_PRELOAD_DISABLE;
    check(HAL_TIM_Base_Init(&htim17));
}

// At the LSI's nominal 40 kHz one count lasts 0.1 ms, so a reload of 999 gives about 100 ms. A
// refresh while the counter is still above `window` resets the chip. Once started, the watchdog
// stops only at a reset.
void configureWatchdog(uint32_t reload, uint32_t window) {
    hiwdg.Instance = IWDG;
    hiwdg.Init.Prescaler = IWDG_PRESCALER_4;
    hiwdg.Init.Reload = reload;
    hiwdg.Init.Window = window;
    check(HAL_IWDG_Init(&hiwdg));
}
