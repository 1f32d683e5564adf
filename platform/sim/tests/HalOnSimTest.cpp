// Our HAL running on the peripheral models, with the settings both firmwares use.
#include <gtest/gtest.h>

#include <vector>

#include "hal.h"
#include "sim/Adc.h"
#include "sim/Machine.h"
#include "sim/TestBoard.h"

// Board hooks the HAL calls back, as a firmware defines them.
extern "C" {
// Runs clock set-up, timer-triggered sampling, UART transfers and the watchdog through HAL calls,
// then checks registers, virtual time and the board's records of interrupts, sent bytes and
// resets. The init hooks switch on the peripheral clocks, without which register writes are lost.
// A test calls start() first, which builds the board and initialises the HAL; most then call
// clockTo48MHz(), and the sampling tests startSampleClock() after that. The handlers, the HAL
// handles and the last reading live in the fixture and are shared by these steps.
void HAL_MspInit(void) {
    HAL_RCC_SYSCFG_CLK_ENABLE();
    HAL_RCC_PWR_CLK_ENABLE();
}
// The ADC interrupt is enabled here, during HAL_ADC_Init, while its handler is installed later in
// startSampleClock. That order works because no conversion is triggered before TIM1 runs.
void HAL_ADC_MspInit(ADC_HandleTypeDef* hadc) {
    if (hadc->Instance == ADC1) {
        HAL_RCC_ADC1_CLK_ENABLE();
        HAL_NVIC_SetPriority(ADC1_COMP_IRQn, 0, 0);
        HAL_NVIC_EnableIRQ(ADC1_COMP_IRQn);
    }
}
void HAL_TIM_Base_MspInit(TIM_HandleTypeDef* htim) {
    if (htim->Instance == TIM1) {
        HAL_RCC_TIM1_CLK_ENABLE();
    } else if (htim->Instance == TIM17) {
        HAL_RCC_TIM17_CLK_ENABLE();
    }
}
void HAL_TIM_MspPostInit(TIM_HandleTypeDef*) {}
void HAL_UART_MspInit(UART_HandleTypeDef* huart) {
    if (huart->Instance == USART1) {
        HAL_RCC_USART1_CLK_ENABLE();
    } else if (huart->Instance == USART2) {
        HAL_RCC_USART2_CLK_ENABLE();
    }
    HAL_RCC_GPIOA_CLK_ENABLE();
}
}

namespace {

using sim::Chip;

// One fresh chip per test, with the HAL's globals back at their reset values.
class HalOnSim : public ::testing::Test {
  protected:
    // Leaves a fresh chip on its 8 MHz internal oscillator with the HAL tick running. A failed
    // assertion here returns from this method alone: the test is marked failed, but its body goes
    // on.
    void start(Chip chip, sim::BoardOptions options = {}) {
        options.chip = chip;
        board_.reset();  // one board at a time: the old one uninstalls itself first
        board_ = std::make_unique<sim::TestBoard>(options);
        // A global outlives the board, so an earlier test may have left 48 MHz in it. A 1 ms tick
        // worked out from that would be 48000 cycles, which last 6 ms at 8 MHz.
        SystemCoreClock = HSI_VALUE;
        HAL_SetTickPriority(chip == Chip::F051 ? 0 : 3);
        // Installed before HAL_Init, so that no tick interrupt comes without a handler to count
        // it.
        board_->setHandler(SysTick_IRQn, [] { HAL_IncTick(); });
        ASSERT_EQ(HAL_Init(), HAL_OK);
    }

    // Returns the status instead of asserting, so that the test with a PLL that never locks can
    // expect the failure. Both chips reach 48 MHz: the F051 as 8 / 2 * 12, the F072 as 8 / 1 * 6.
    HAL_StatusTypeDef oscConfig(Chip chip) {
        RCC_OscInitTypeDef osc = {};
        osc.OscillatorType = RCC_OSCILLATORTYPE_HSI | RCC_OSCILLATORTYPE_LSI;
        osc.HSIState = RCC_HSI_ON;
        osc.HSICalibrationValue = RCC_HSICALIBRATION_DEFAULT;
        osc.LSIState = RCC_LSI_ON;
        osc.PLL.PLLState = RCC_PLL_ON;
        // Each board's own HSI path, as its image's hal_chip.h names it.
        osc.PLL.PLLSource = chip == Chip::F051 ? RCC_PLLSOURCE_HSI_DIV2 : RCC_PLLSOURCE_HSI_PREDIV;
        osc.PLL.PLLMUL = chip == Chip::F051 ? RCC_PLL_MUL12 : RCC_PLL_MUL6;
        osc.PLL.PREDIV = RCC_PREDIV_DIV1;
        if (chip == Chip::F072) {
            // The F072's ADC runs from this 14 MHz oscillator, so it has to be on before
            // startSampleClock.
            osc.OscillatorType |= RCC_OSCILLATORTYPE_HSI14;
            osc.HSI14State = RCC_HSI14_ON;
            osc.HSI14CalibrationValue = 16;
        }
        return HAL_RCC_OscConfig(&osc);
    }

    // The clock set-up of the firmware for its board.
    void clockTo48MHz(Chip chip) {
        // The PLL must be running before it can be chosen as the system clock below.
        ASSERT_EQ(oscConfig(chip), HAL_OK);
        RCC_ClkInitTypeDef clk = {};
        clk.ClockType = RCC_CLOCKTYPE_SYSCLK | RCC_CLOCKTYPE_HCLK | RCC_CLOCKTYPE_PCLK1;
        clk.SYSCLKSource = RCC_SYSCLKSOURCE_PLLCLK;
        clk.AHBCLKDivider = RCC_SYSCLK_DIV1;
        clk.APB1CLKDivider = RCC_HCLK_DIV1;
        // These chips need one flash wait state above 24 MHz. The clock set-up test checks that
        // the latency was never too low on the way up.
        ASSERT_EQ(HAL_RCC_ClockConfig(&clk, FLASH_LATENCY_1), HAL_OK);
        RCC_PeriphCLKInitTypeDef periph = {};
        periph.PeriphClockSelection =
            chip == Chip::F051 ? RCC_PERIPHCLK_USART1 : RCC_PERIPHCLK_USART2;
        periph.Usart1ClockSelection = RCC_USART1CLKSOURCE_PCLK1;
        periph.Usart2ClockSelection = RCC_USART2CLKSOURCE_PCLK1;
        ASSERT_EQ(HAL_RCCEx_PeriphCLKConfig(&periph), HAL_OK);
    }

    // TIM1 and the ADC as the firmware sets them up, started; every sample interrupt
    // acknowledges the ADC and keeps the data register reading.
    void startSampleClock(Chip chip) {
        hadc_ = {};
        hadc_.Instance = ADC1;
        // The F051 divides PCLK by four, 12 MHz after clockTo48MHz; the F072 uses its separate 14
        // MHz clock.
        hadc_.Init.ClockPrescaler =
            chip == Chip::F051 ? ADC_CLOCK_SYNC_PCLK_DIV4 : ADC_CLOCK_ASYNC_DIV1;
        hadc_.Init.Resolution = ADC_RESOLUTION_12B;
        hadc_.Init.DataAlign = ADC_DATAALIGN_RIGHT;
        hadc_.Init.ScanConvMode = ADC_SCAN_DIRECTION_FORWARD;
        hadc_.Init.EOCSelection = ADC_EOC_SEQ_CONV;
        hadc_.Init.LowPowerAutoWait = DISABLE;
        hadc_.Init.LowPowerAutoPowerOff = DISABLE;
        hadc_.Init.ContinuousConvMode = DISABLE;
        hadc_.Init.DiscontinuousConvMode = DISABLE;
        // With continuous mode off, a rising TIM1 trigger starts one pass over the channels, here
        // a single conversion. The sample rate is therefore the timer's update rate.
        hadc_.Init.ExternalTrigConv = ADC_EXTERNALTRIGCONV_T1_TRGO;
        hadc_.Init.ExternalTrigConvEdge = ADC_EXTERNALTRIGCONVEDGE_RISING;
        hadc_.Init.DMAContinuousRequests = DISABLE;
        hadc_.Init.Overrun = ADC_OVR_DATA_PRESERVED;
        ASSERT_EQ(HAL_ADC_Init(&hadc_), HAL_OK);
        ADC_ChannelConfTypeDef channel = {};
        channel.Channel = ADC_CHANNEL_16;
        channel.Rank = ADC_RANK_CHANNEL_NUMBER;
        // With 12.5 cycles of conversion added, the F051 takes 68 ADC cycles, 272 core cycles. The
        // F072 takes 84 cycles of 14 MHz, 6 us or 288 core cycles. Both end well before the next
        // trigger, 4800 cycles later.
        channel.SamplingTime =
            chip == Chip::F051 ? ADC_SAMPLETIME_55CYCLES_5 : ADC_SAMPLETIME_71CYCLES_5;
        ASSERT_EQ(HAL_ADC_ConfigChannel(&hadc_, &channel), HAL_OK);

        htim1_ = {};
        htim1_.Instance = TIM1;
        htim1_.Init.Prescaler = 0;
        htim1_.Init.CounterMode = TIM_COUNTERMODE_CENTERALIGNED1;
        // Centre-aligned counting goes up to 2400 and back down, 4800 cycles or 100 us at 48 MHz.
        // It passes an overflow and an underflow on the way, and the repetition count of 1 lets
        // every second one make an update. That leaves one trigger per period.
        htim1_.Init.Period = 2400;
        htim1_.Init.ClockDivision = TIM_CLOCKDIVISION_DIV1;
        htim1_.Init.RepetitionCounter = 1;
        htim1_.Init.AutoReloadPreload = TIM_AUTORELOAD_PRELOAD_DISABLE;
        ASSERT_EQ(HAL_TIM_Base_Init(&htim1_), HAL_OK);
        TIM_ClockConfigTypeDef clock = {};
        clock.ClockSource = TIM_CLOCKSOURCE_INTERNAL;
        ASSERT_EQ(HAL_TIM_ConfigClockSource(&htim1_, &clock), HAL_OK);
        TIM_MasterConfigTypeDef master = {};
        master.MasterOutputTrigger = TIM_TRGO_UPDATE;
        master.MasterSlaveMode = TIM_MASTERSLAVEMODE_DISABLE;
        ASSERT_EQ(HAL_TIMEx_MasterConfigSynchronization(&htim1_, &master), HAL_OK);

        // The handler captures the fixture and works on its handle, so hadc_ must stay in place
        // for as long as interrupts can arrive.
        board_->setHandler(ADC1_COMP_IRQn, [this] {
            HAL_ADC_IRQHandler(&hadc_);
            reading_ = ADC1->DR;
        });
        // The F051 goes through the HAL's interrupt start; the F072 sets the interrupt enable bit
        // itself and then uses the plain start.
        if (chip == Chip::F051) {
            EXPECT_EQ(HAL_ADC_Start_IT(&hadc_), HAL_OK);
        } else {
            ADC1->IER |= ADC_IER_EOCIE;
            EXPECT_EQ(HAL_ADC_Start(&hadc_), HAL_OK);
        }
        // The timer starts last, when the ADC is already waiting, so the first update is not
        // missed.
        EXPECT_EQ(HAL_TIM_Base_Start(&htim1_), HAL_OK);
        tim1StartCycle_ = board_->cycle();
    }

    std::vector<uint64_t> sampleCycles() const {
        std::vector<uint64_t> cycles;
        // The tick interrupt runs alongside the sampling, so the record is filtered by interrupt
        // number.
        for (const auto& irq : board_->interrupts()) {
            if (irq.irqn == ADC1_COMP_IRQn) {
                cycles.push_back(irq.cycle);
            }
        }
        return cycles;
    }

    // Null until start() has run.
    std::unique_ptr<sim::TestBoard> board_;
    ADC_HandleTypeDef hadc_{};
    TIM_HandleTypeDef htim1_{};
    uint32_t reading_ = 0;
    uint64_t tim1StartCycle_ = 0;
};

class HalOnSimBoards : public HalOnSim, public ::testing::WithParamInterface<Chip> {};

TEST_P(HalOnSimBoards, ClockSetUp_Reaches48MHzWithSafeFlashLatency) {
    start(GetParam());
    clockTo48MHz(GetParam());
    EXPECT_EQ(board_->hclkHz(), 48000000u);
    EXPECT_EQ(board_->machine().clocks().pclk, 48000000u);
    EXPECT_EQ(SystemCoreClock, 48000000u);
    // SWS reports the clock actually in use, not the one requested, so the SW value is shifted to
    // its position for the comparison.
    EXPECT_EQ(RCC->CFGR & RCC_CFGR_SWS, RCC_CFGR_SW_PLL << RCC_CFGR_SWS_Pos);
    EXPECT_FALSE(board_->machine().flashLatencyViolated());
    if (GetParam() == Chip::F072) {
        EXPECT_EQ(board_->machine().clocks().hsi14, 14000000u);  // the ADC's own clock
    }
    // The tick follows the new core clock: 1 ms of HAL ticks per ms of virtual time.
    const uint32_t tick = HAL_GetTick();
    // A tick still set for 8 MHz would fire every 8000 cycles and count 60 here instead of 10.
    board_->runForNs(10'000'000);
    EXPECT_EQ(HAL_GetTick() - tick, 10u);
}

TEST_P(HalOnSimBoards, SampleClock_FirstAtTheFirstOverflowThenOneEvery4800Cycles) {
    sim::BoardOptions options;
    options.adcReading = 1234;
    start(GetParam(), options);
    clockTo48MHz(GetParam());
    startSampleClock(GetParam());
    board_->runForNs(2'000'000);
    const std::vector<uint64_t> cycles = sampleCycles();
    // 2 ms are 96000 cycles. With the first sample about 2700 cycles in and 4800 between samples,
    // 20 fit; the bound leaves one to spare.
    ASSERT_GE(cycles.size(), 19u);
    // The repetition count was loaded before TIM1 started: the first update, and the
    // first trigger, is the first overflow, half a period in; the conversion and the
    // interrupt entry take a few hundred cycles more.
    EXPECT_GE(cycles[0] - tim1StartCycle_, 2400u);
    EXPECT_LT(cycles[0] - tim1StartCycle_, 2400u + 500u);
    for (size_t i = 1; i < cycles.size(); ++i) {
        EXPECT_EQ(cycles[i] - cycles[i - 1], 4800u) << "between samples " << i - 1 << " and " << i;
    }
    EXPECT_EQ(reading_, 1234u);
    EXPECT_EQ(hadc_.ErrorCode, 0u);
}

TEST_P(HalOnSimBoards, UnreadSample_OverrunKeepsTheOlderResult) {
    sim::BoardOptions options;
    options.adcReading = 100;
    start(GetParam(), options);
    clockTo48MHz(GetParam());
    startSampleClock(GetParam());
    // Three sample periods with the handler serving the ADC, so the unread result below starts
    // from normal running.
    board_->runForNs(300'000);
    // Nobody serves the ADC from here on: end of conversion stays set.
    HAL_NVIC_DisableIRQ(ADC1_COMP_IRQn);
    ASSERT_TRUE(board_->runUntil([] { return (ADC1->ISR & ADC_ISR_EOC) != 0; }, 200'000));
    EXPECT_EQ(ADC1->ISR & ADC_ISR_OVR, 0u);
    // Changed once the unread 100 is already in the data register, so the final read tells which
    // result survived. The next 300 us bring further triggers whose results find the old one still
    // waiting.
    board_->machine().adc().setReading(16, 200);
    board_->runForNs(300'000);
    EXPECT_NE(ADC1->ISR & ADC_ISR_OVR, 0u);
    EXPECT_EQ(ADC1->DR, 100u);
}

INSTANTIATE_TEST_SUITE_P(Boards, HalOnSimBoards, ::testing::Values(Chip::F051, Chip::F072),
                         [](const auto& p) { return p.param == Chip::F051 ? "F051" : "F072"; });

// Every PREDIV field value reaches the PLL: the HAL's CFGR write must not undo the
// divider's low bit, which the chip shows in CFGR as PLLXTPRE.
TEST_F(HalOnSim, PllPredivider_EveryFieldValueDividesTheInputAsAskedFor) {
    for (uint32_t prediv = RCC_PREDIV_DIV1; prediv <= RCC_PREDIV_DIV16; ++prediv) {
        // A new chip for each value, because the PLL settings cannot be changed while the PLL
        // drives the system clock.
        start(Chip::F072);
        RCC_OscInitTypeDef osc = {};
        osc.OscillatorType = RCC_OSCILLATORTYPE_HSI;
        osc.HSIState = RCC_HSI_ON;
        osc.HSICalibrationValue = RCC_HSICALIBRATION_DEFAULT;
        osc.PLL.PLLState = RCC_PLL_ON;
        osc.PLL.PLLSource = RCC_PLLSOURCE_HSI_PREDIV;
        osc.PLL.PLLMUL = RCC_PLL_MUL6;
        osc.PLL.PREDIV = prediv;
        ASSERT_EQ(HAL_RCC_OscConfig(&osc), HAL_OK) << prediv;
        RCC_ClkInitTypeDef clk = {};
        clk.ClockType = RCC_CLOCKTYPE_SYSCLK;
        clk.SYSCLKSource = RCC_SYSCLKSOURCE_PLLCLK;
        ASSERT_EQ(HAL_RCC_ClockConfig(&clk, FLASH_LATENCY_1), HAL_OK) << prediv;
        // The field holds the divisor minus one. The division truncates before the multiplication:
        // field 2 gives 8000000 / 3 = 2666666, times six 15999996, not 16000000.
        const uint32_t expected = HSI_VALUE / (prediv + 1u) * 6u;
        EXPECT_EQ(RCC->CFGR2 & RCC_CFGR2_PREDIV, prediv);
        EXPECT_EQ(board_->machine().clocks().sysclk, expected) << "PREDIV field " << prediv;
        EXPECT_EQ(SystemCoreClock, expected) << "PREDIV field " << prediv;
    }
}

// The HAL has to give up waiting for the lock by itself. Any status but HAL_OK passes, and the
// system clock must not have been switched.
TEST_F(HalOnSim, PllNeverLocks_OscConfigReportsFailure) {
    sim::BoardOptions options;
    options.pllNeverLocks = true;
    start(Chip::F051, options);
    EXPECT_NE(oscConfig(Chip::F051), HAL_OK);
    EXPECT_EQ(board_->hclkHz(), 8000000u);  // still on HSI
}

TEST_F(HalOnSim, UartAt115200_TransmitTakesTenBitTimes) {
    start(Chip::F051);
    clockTo48MHz(Chip::F051);
    UART_HandleTypeDef huart = {};
    huart.Instance = USART1;
    huart.Init.BaudRate = 115200;
    huart.Init.WordLength = UART_WORDLENGTH_8B;
    huart.Init.StopBits = UART_STOPBITS_1;
    huart.Init.Parity = UART_PARITY_NONE;
    huart.Init.Mode = UART_MODE_TX_RX;
    huart.Init.HwFlowCtl = UART_HWCONTROL_NONE;
    huart.Init.OverSampling = UART_OVERSAMPLING_16;
    huart.Init.OneBitSampling = UART_ONE_BIT_SAMPLE_DISABLE;
    huart.AdvancedInit.AdvFeatureInit = UART_ADVFEATURE_NO_INIT;
    ASSERT_EQ(HAL_UART_Init(&huart), HAL_OK);

    const uint64_t before = board_->timeNs();
    const uint8_t out = 0xA5;
    ASSERT_EQ(HAL_UART_Transmit(&huart, &out, 1, 0x7FFF), HAL_OK);
    const uint64_t took = board_->timeNs() - before;
    // A start bit, eight data bits and a stop bit at 115200 baud last about 86.8 us. The upper
    // bound leaves some 3 us for the HAL's own register accesses.
    EXPECT_GE(took, 86'000u);
    EXPECT_LE(took, 90'000u);
    ASSERT_EQ(board_->uartTx().size(), 1u);
    EXPECT_EQ(board_->uartTx()[0].byte, 0xA5);

    const uint8_t host[] = {0x55, 0x02};
    // Both bytes are queued before the HAL starts to receive; their two frames need about 174 us
    // of line time.
    board_->sendToUart(1, host, sizeof host);
    uint8_t in[2] = {};
    ASSERT_EQ(HAL_UART_Receive(&huart, in, 2, 100), HAL_OK);
    EXPECT_EQ(in[0], 0x55);
    EXPECT_EQ(in[1], 0x02);
}

// While the clock is off, the register reads zero rather than its reset value. Finding the reset
// value after enabling shows that the first write was dropped, not held back.
TEST_F(HalOnSim, PeripheralClockOff_WritesHaveNoEffect) {
    start(Chip::F051);
    TIM17->ARR = 4800;  // TIM17's clock is not enabled yet
    EXPECT_EQ(TIM17->ARR, 0u);
    HAL_RCC_TIM17_CLK_ENABLE();
    EXPECT_EQ(TIM17->ARR, 0xFFFFu);  // still the reset value
    TIM17->ARR = 4800;
    EXPECT_EQ(TIM17->ARR, 4800u);
}

struct WatchdogCase {
    const char* name;
    Chip chip;
    uint32_t reload;
    uint64_t periodNs;
};

class HalOnSimWatchdog : public HalOnSim, public ::testing::WithParamInterface<WatchdogCase> {};

TEST_P(HalOnSimWatchdog, NotRefreshed_ResetsAfterItsPeriod) {
    const WatchdogCase& c = GetParam();
    start(c.chip);
    clockTo48MHz(c.chip);
    IWDG_HandleTypeDef hiwdg = {};
    hiwdg.Instance = IWDG;
    hiwdg.Init.Prescaler = IWDG_PRESCALER_4;
    hiwdg.Init.Reload = c.reload;
    // A window equal to the reload value lets a refresh come at any time; with a smaller one, an
    // early refresh would itself reset the chip.
    hiwdg.Init.Window = c.reload;
    const uint64_t started = board_->timeNs();
    ASSERT_EQ(HAL_IWDG_Init(&hiwdg), HAL_OK);

    // Refreshed at a fifth of its period, it never fires.
    for (int i = 0; i < 20; ++i) {
        // Twenty steps of a fifth add up to four full periods, so a refresh that did nothing would
        // show as a reset.
        board_->runForNs(c.periodNs / 5);
        ASSERT_EQ(HAL_IWDG_Refresh(&hiwdg), HAL_OK);
    }
    EXPECT_TRUE(board_->resets().empty());

    const uint64_t lastRefresh = board_->timeNs();
    // Two periods still give a single reset, because the reset stops the watchdog and nothing
    // starts it again.
    board_->runForNs(2 * c.periodNs);
    ASSERT_EQ(board_->resets().size(), 1u);
    EXPECT_EQ(board_->resets()[0].cause, sim::ResetCause::Watchdog);
    const uint64_t after = board_->resets()[0].timeNs - lastRefresh;
    // Two percent either way; for the F072 case that is 9.898 to 10.302 ms.
    EXPECT_GE(after, c.periodNs * 98 / 100);
    EXPECT_LE(after, c.periodNs * 102 / 100);
    EXPECT_GT(lastRefresh, started);
    EXPECT_EQ(board_->hclkHz(), 8000000u);  // the chip restarted from reset
}

INSTANTIATE_TEST_SUITE_P(Boards, HalOnSimWatchdog,
                         ::testing::Values(WatchdogCase{"F051_410ms", Chip::F051, 4095,
                                                        409'600'000},
                                           WatchdogCase{"F072_10ms", Chip::F072, 100, 10'100'000}),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
