// The HAL's register writes, checked on plain storage: bit packing, write order,
// interrupt flag handling, and that every wait ends although no flag ever comes
// and the tick never advances.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "FakeRegisters.h"
#include "hal.h"

using hal_test::peek;
using hal_test::poke;
using hal_test::writesTo;

namespace {
// The HAL's callbacks are plain C functions without a context pointer, so they report through
// these file-wide counters; the fixture zeroes them before a test, and the interrupt test again
// before each case.
int convCpltCalls = 0;
int errorCalls = 0;
}  // namespace

extern "C" {
// The board hooks are empty, so what a test finds in a register comes from the HAL, a poke or a
// read hook, not from pin or clock set-up code.
void HAL_MspInit(void) {}
void HAL_ADC_MspInit(ADC_HandleTypeDef*) {}
void HAL_TIM_Base_MspInit(TIM_HandleTypeDef*) {}
void HAL_UART_MspInit(UART_HandleTypeDef*) {}
void HAL_ADC_ConvCpltCallback(ADC_HandleTypeDef*) {
    ++convCpltCalls;
}
void HAL_ADC_ErrorCallback(ADC_HandleTypeDef*) {
    ++errorCalls;
}
}

namespace {

constexpr uintptr_t kRccCr = RCC_BASE + 0x00;
constexpr uintptr_t kRccCfgr = RCC_BASE + 0x04;
constexpr uintptr_t kRccCsr = RCC_BASE + 0x24;
constexpr uintptr_t kRccCr2 = RCC_BASE + 0x34;
constexpr uintptr_t kAdcIsr = ADC1_BASE + 0x00;
constexpr uintptr_t kAdcIer = ADC1_BASE + 0x04;
constexpr uintptr_t kAdcCr = ADC1_BASE + 0x08;

// Ready flags follow their enable bits at once, as healthy oscillators and a PLL
// that locks do; the clock switch status follows SW.
uint32_t healthyClocks(uintptr_t address, uint32_t value) {
    if (address == kRccCr) {
        // The ready bits are cleared first and then rebuilt from the enable bits, so switching an
        // oscillator off also drops its flag, and a stale flag in storage never shows.
        value = (value & ~(RCC_CR_HSIRDY | RCC_CR_PLLRDY)) |
                ((value & RCC_CR_HSION) ? RCC_CR_HSIRDY : 0u) |
                ((value & RCC_CR_PLLON) ? RCC_CR_PLLRDY : 0u);
    } else if (address == kRccCfgr) {
        // SW is shifted up to the place of SWS: with SW = 2 (PLL) the register reads back with SWS
        // = 2, that is 0x8. Without this a wait for the clock switch would not see it happen.
        value = (value & ~RCC_CFGR_SWS) | ((value & RCC_CFGR_SW) << RCC_CFGR_SWS_Pos);
    } else if (address == kRccCsr) {
        value = (value & ~RCC_CSR_LSIRDY) | ((value & RCC_CSR_LSION) ? RCC_CSR_LSIRDY : 0u);
    } else if (address == kRccCr2) {
        value = (value & ~RCC_CR2_HSI14RDY) | ((value & RCC_CR2_HSI14ON) ? RCC_CR2_HSI14RDY : 0u);
    }
    // Registers without a ready flag handled above read back just what storage holds.
    return value;
}

// Gives each test cleared register storage and the clock variable of a chip just out of reset.
// SystemCoreClock is a global that a successful clock switch changes, so without this one test's
// 48 MHz would carry over into the next.
class HalRegisters : public ::testing::Test {
  protected:
    void SetUp() override {
        hal_test::resetRegisters();
        SystemCoreClock = HSI_VALUE;
        convCpltCalls = 0;
        errorCalls = 0;
    }
};

// Asks for HSI, LSI and the PLL in one call. The struct is value-initialised, so fields not set
// here are 0. The predivider of 1 counts for the HSI/PREDIV source: 8 MHz / 1 x 6 = 48 MHz.
RCC_OscInitTypeDef boardOscillators(uint32_t pllSource, uint32_t pllMul) {
    RCC_OscInitTypeDef osc{};
    osc.OscillatorType = RCC_OSCILLATORTYPE_HSI | RCC_OSCILLATORTYPE_LSI;
    osc.HSIState = RCC_HSI_ON;
    osc.HSICalibrationValue = RCC_HSICALIBRATION_DEFAULT;
    osc.LSIState = RCC_LSI_ON;
    osc.PLL.PLLState = RCC_PLL_ON;
    osc.PLL.PLLSource = pllSource;
    osc.PLL.PLLMUL = pllMul;
    osc.PLL.PREDIV = RCC_PREDIV_DIV1;
    return osc;
}

// Board A's clock set-up: HSI / 2 x 12.
RCC_OscInitTypeDef boardOscillators(uint32_t pllMul) {
    return boardOscillators(RCC_PLLSOURCE_HSI_DIV2, pllMul);
}

// Needs a PLL that HAL_RCC_OscConfig has already started and seen locked; otherwise the switch is
// refused. Both dividers are 1, so HCLK and PCLK run at the PLL's frequency, and 48 MHz calls for
// one flash wait state.
HAL_StatusTypeDef switchToPll() {
    RCC_ClkInitTypeDef clk{};
    clk.ClockType = RCC_CLOCKTYPE_SYSCLK | RCC_CLOCKTYPE_HCLK | RCC_CLOCKTYPE_PCLK1;
    clk.SYSCLKSource = RCC_SYSCLKSOURCE_PLLCLK;
    clk.AHBCLKDivider = RCC_SYSCLK_DIV1;
    clk.APB1CLKDivider = RCC_HCLK_DIV1;
    return HAL_RCC_ClockConfig(&clk, FLASH_LATENCY_1);
}

// The PLL input is the one the board names; the HAL never asks the chip which line it
// is (a device ID that reads 0 would otherwise halve the clock of an F07x).
TEST_F(HalRegisters, PllSource_TakenAsNamedWithoutReadingTheDeviceId) {
    struct Case {
        uint32_t pllSource;
        uint32_t pllMul;
    };
    // F05x: HSI/2 x 12; F07x: HSI/PREDIV x 6. Both give 48 MHz.
    for (const Case c : {Case{RCC_PLLSOURCE_HSI_DIV2, RCC_PLL_MUL12},
                         Case{RCC_PLLSOURCE_HSI_PREDIV, RCC_PLL_MUL6}}) {
        // The previous case left the system running from the PLL at 48 MHz, so each case starts
        // again from reset values, and the hook is installed after the reset.
        hal_test::resetRegisters();
        SystemCoreClock = HSI_VALUE;
        hal_test::setReadHook(healthyClocks);
        RCC_OscInitTypeDef osc = boardOscillators(c.pllSource, c.pllMul);
        ASSERT_EQ(HAL_RCC_OscConfig(&osc), HAL_OK);
        EXPECT_EQ(peek(kRccCfgr) & RCC_CFGR_PLLSRC, c.pllSource);
        ASSERT_EQ(switchToPll(), HAL_OK);
        // 8 MHz / 2 x 12 and 8 MHz / 1 x 6 both make 48 MHz. Mixing up the two sources would give
        // 96 or 24 MHz instead.
        EXPECT_EQ(SystemCoreClock, 48000000u) << std::hex << c.pllSource;
        EXPECT_EQ(peek(SysTick_BASE + 0x04), 47999u);  // LOAD re-derived from 48 MHz
        EXPECT_EQ(peek(FLASH_R_BASE) & FLASH_ACR_LATENCY, FLASH_LATENCY_1);
        // Walks the whole access log, reads included, because a mere read of the device ID is what
        // must not happen.
        for (const hal_test::Access& access : hal_test::accesses()) {
            EXPECT_FALSE(access.address >= DBGMCU_BASE && access.address < DBGMCU_BASE + 0x10)
                << "DBGMCU accessed at 0x" << std::hex << access.address;
        }
    }
}

TEST_F(HalRegisters, PllSourceNotAPath_IsRefusedUntouched) {
    // The first value is a real setting of the PLLSRC field that this HAL does not take; the other
    // two have bits outside that field.
    for (const uint32_t source : {RCC_CFGR_PLLSRC_HSI48_PREDIV, 0x80000000u, 1u}) {
        RCC_OscInitTypeDef osc = boardOscillators(source, RCC_PLL_MUL6);
        EXPECT_EQ(HAL_RCC_OscConfig(&osc), HAL_ERROR) << std::hex << source;
        // The registers are not reset between the passes, so an empty log here covers the sources
        // tried before as well. No write to CR means the source is checked before any oscillator
        // is touched.
        EXPECT_TRUE(hal_test::writesTo(kRccCr).empty());
    }
}

TEST_F(HalRegisters, PllThatNeverLocks_TimesOutEvenWithTheTickStopped) {
    // Nothing ever sets PLLRDY, and no SysTick interrupt advances the HAL tick:
    // only the poll bound can end the wait.
    hal_test::setReadHook([](uintptr_t address, uint32_t value) {
        // The healthy model runs first and PLLRDY is masked out afterwards, so HSI and LSI still
        // come up and the PLL wait is the one that fails.
        return address == kRccCr ? (healthyClocks(address, value) & ~RCC_CR_PLLRDY)
                                 : healthyClocks(address, value);
    });
    RCC_OscInitTypeDef osc = boardOscillators(RCC_PLL_MUL12);
    EXPECT_EQ(HAL_RCC_OscConfig(&osc), HAL_TIMEOUT);
    // And switching to the unlocked PLL is refused.
    EXPECT_EQ(switchToPll(), HAL_ERROR);
    // A refused switch must leave the clock variable alone, since tick and baud computations may
    // rest on it.
    EXPECT_EQ(SystemCoreClock, HSI_VALUE);
}

TEST_F(HalRegisters, FlashLatencyTooSmallFor48MHz_IsRefused) {
    hal_test::setReadHook(healthyClocks);
    RCC_OscInitTypeDef osc = boardOscillators(RCC_PLL_MUL12);
    ASSERT_EQ(HAL_RCC_OscConfig(&osc), HAL_OK);
    // Just the system clock is selected; the bus dividers stay 0 and are not named in ClockType,
    // so the refusal comes from the latency.
    RCC_ClkInitTypeDef clk{};
    clk.ClockType = RCC_CLOCKTYPE_SYSCLK;
    clk.SYSCLKSource = RCC_SYSCLKSOURCE_PLLCLK;
    EXPECT_EQ(HAL_RCC_ClockConfig(&clk, FLASH_LATENCY_0), HAL_ERROR);
    // The check has to come before the switch: with SW already on the PLL, the core would fetch
    // from flash at 48 MHz without the wait state it needs.
    EXPECT_EQ(peek(kRccCfgr) & RCC_CFGR_SW, RCC_CFGR_SW_HSI);
}

// The core implements two priority bits, held in bits 7:6 of each priority byte, so level p is
// stored as p << 6 and the lowest urgency is 3.
TEST_F(HalRegisters, Priorities_UseTheTopTwoBitsOfTheirByte) {
    HAL_NVIC_SetPriority(ADC1_COMP_IRQn, 0, 0);
    HAL_NVIC_SetPriority(TIM1_CC_IRQn, 2, 0);  // IRQ 14: IP[3], byte 2
    HAL_NVIC_SetPriority(SysTick_IRQn, 3, 0);  // SHPR3 bits 31:24
    HAL_NVIC_SetPriority(PendSV_IRQn, 9, 0);   // clamped to the lowest level
    // IRQ 14 lies in word 14 / 4 = 3, at 0x300 + 12, and in byte 14 % 4 = 2. Level 2 becomes 2 <<
    // 6 = 0x80, shifted by 16 to 0x00800000. IRQ 12 shares this word in byte 0 and adds nothing
    // with level 0.
    EXPECT_EQ(peek(NVIC_BASE + 0x30C), 0x00800000u);
    // Both system handlers share this word: SysTick at level 3 gives 0xC0 in the top byte, and
    // PendSV's 9 is cut to 3, giving 0xC0 in the byte below. The second write must keep the first
    // one's byte.
    EXPECT_EQ(peek(SCB_BASE + 0x20), 0xC0C00000u);
    EXPECT_EQ(HAL_NVIC_GetPriority(SysTick_IRQn), 3u);
    EXPECT_EQ(HAL_NVIC_GetPriority(TIM1_CC_IRQn), 2u);
    HAL_NVIC_EnableIRQ(ADC1_COMP_IRQn);
    // ADC1_COMP is IRQ 12, hence bit 12 of the enable register.
    EXPECT_EQ(peek(NVIC_BASE), 1u << 12);
}

TEST_F(HalRegisters, TickPriority_IsTheOneSetBeforeInit) {
    HAL_SetTickPriority(3);
    ASSERT_EQ(HAL_Init(), HAL_OK);
    // The top byte belongs to SysTick: 3 << 6 = 0xC0.
    EXPECT_EQ(peek(SCB_BASE + 0x20) >> 24, 0xC0u);
    EXPECT_EQ(peek(SysTick_BASE + 0x04), 7999u);  // 1 ms at the 8 MHz reset clock
    // Counter enabled, its interrupt enabled, and the core clock as its source.
    EXPECT_EQ(peek(SysTick_BASE), 0x7u);
    EXPECT_NE(peek(FLASH_R_BASE) & FLASH_ACR_PRFTBE, 0u);
    // Four does not fit into two priority bits. Unlike HAL_NVIC_SetPriority, which clamps, this
    // call reports an error.
    EXPECT_EQ(HAL_InitTick(4), HAL_ERROR);
    // Puts the priority back so that the 3 does not reach later tests.
    HAL_SetTickPriority(0);
}

TEST_F(HalRegisters, GpioInit_WritesTheModeLast) {
    GPIO_InitTypeDef pin{};
    pin.Pin = GPIO_PIN_9 | GPIO_PIN_10;
    pin.Mode = GPIO_MODE_AF_PP;
    pin.Pull = GPIO_NOPULL;
    pin.Speed = GPIO_SPEED_FREQ_HIGH;
    pin.Alternate = GPIO_AF1_USART1;
    HAL_GPIO_Init(GPIOA, &pin);
    // Each pin has two mode bits, at 2 x pin: value 2 at bits 18 and 20 gives 0x00080000 +
    // 0x00200000.
    EXPECT_EQ(peek(GPIOA_BASE + 0x00), 0x00280000u);  // MODER9/10 = AF
    EXPECT_EQ(peek(GPIOA_BASE + 0x08), 0x003C0000u);  // OSPEEDR9/10 = high
    // AFRH holds pins 8 to 15 with four bits each, so pin 9 starts at bit 4 and pin 10 at bit 8:
    // 0x10 + 0x100.
    EXPECT_EQ(peek(GPIOA_BASE + 0x24), 0x00000110u);  // AFRH: AF1 on pins 9 and 10
    // The mode goes last: the pin switches to its alternate function only once
    // that function is selected.
    const auto& log = hal_test::accesses();
    // The addresses of the writes in the order they happened; the reads of read-modify-write steps
    // are left out so that they cannot blur the order.
    std::vector<uintptr_t> written;
    for (const hal_test::Access& a : log) {
        if (a.write) {
            written.push_back(a.address);
        }
    }
    ASSERT_FALSE(written.empty());
    EXPECT_EQ(written.back(), GPIOA_BASE + 0x00);
    const auto firstModer = std::find(written.begin(), written.end(), GPIOA_BASE + 0x00);
    const auto firstAfr = std::find(written.begin(), written.end(), GPIOA_BASE + 0x24);
    // The last write being MODER is not enough: an earlier MODER write could still switch pin 9
    // too soon. If AFRH was never written, the search returns the end and this check fails too.
    EXPECT_LT(firstAfr, firstModer);

    pin.Mode = 0x7u;  // no such mode: the port stays untouched
    hal_test::resetRegisters();
    HAL_GPIO_Init(GPIOB, &pin);
    // Reads count here too, so the mode has to be rejected before the first register access.
    EXPECT_TRUE(hal_test::accesses().empty());
}

// A conversion of one sequence per TIM1 trigger, the way the board runs it. State and error code
// start at 0 through value-initialisation; a test that skips HAL_ADC_Init has to set State itself.
ADC_HandleTypeDef boardAdc() {
    ADC_HandleTypeDef hadc{};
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
    return hadc;
}

TEST_F(HalRegisters, AdcInit_TriggersOnTim1TrgoRisingAndEnablesTheSensor) {
    ADC_HandleTypeDef hadc = boardAdc();
    ASSERT_EQ(HAL_ADC_Init(&hadc), HAL_OK);
    // Comparing the whole register also proves that the other options, all at their zero setting,
    // added no stray bits.
    EXPECT_EQ(peek(ADC1_BASE + 0x0C), 1u << 10);  // CFGR1: EXTEN rising, EXTSEL TRG0
    EXPECT_EQ(peek(ADC1_BASE + 0x10), 2u << 30);  // CFGR2: PCLK/4
    ADC_ChannelConfTypeDef channel{ADC_CHANNEL_16, ADC_RANK_CHANNEL_NUMBER,
                                   ADC_SAMPLETIME_55CYCLES_5};
    ASSERT_EQ(HAL_ADC_ConfigChannel(&hadc, &channel), HAL_OK);
    // Channels are chosen by bit position, so channel 16 is bit 16.
    EXPECT_EQ(peek(ADC1_BASE + 0x28), 1u << 16);
    EXPECT_EQ(peek(ADC1_BASE + 0x14), 5u);
    // Channel 16 is the temperature sensor, which has its own enable bit in the common register
    // block; selecting the channel alone would convert a sensor that is switched off.
    EXPECT_EQ(peek(ADC_COMMON_BASE), ADC_CCR_TSEN);
}

TEST_F(HalRegisters, AdcStart_LeavesInterruptsAloneAndStartIT_EnablesEosAndOverrun) {
    poke(kAdcIsr, ADC_ISR_ADRDY);
    // Keeps ADRDY reading as set whatever the HAL writes to ISR, since plain storage would simply
    // take over the written value.
    hal_test::setReadHook([](uintptr_t address, uint32_t value) {
        return address == kAdcIsr ? (value | ADC_ISR_ADRDY) : value;
    });
    ADC_HandleTypeDef hadc = boardAdc();
    ASSERT_EQ(HAL_ADC_Init(&hadc), HAL_OK);
    poke(kAdcIer, ADC_IER_EOCIE);  // as board B's firmware writes it
    ASSERT_EQ(HAL_ADC_Start(&hadc), HAL_OK);
    EXPECT_EQ(peek(kAdcIer), ADC_IER_EOCIE);
    EXPECT_EQ(peek(kAdcCr), ADC_CR_ADEN | ADC_CR_ADSTART);
    // On plain storage the conversion started above never ends, so the second start finds it still
    // running.
    EXPECT_EQ(HAL_ADC_Start(&hadc), HAL_BUSY);

    hal_test::resetRegisters();
    hal_test::setReadHook([](uintptr_t address, uint32_t value) {
        return address == kAdcIsr ? (value | ADC_ISR_ADRDY) : value;
    });
    hadc = boardAdc();
    ASSERT_EQ(HAL_ADC_Init(&hadc), HAL_OK);
    ASSERT_EQ(HAL_ADC_Start_IT(&hadc), HAL_OK);
    // The handle selects end of sequence, so EOSIE is expected and EOCIE must stay off; with both
    // on, the exact comparison would fail.
    EXPECT_EQ(peek(kAdcIer), ADC_IER_EOSIE | ADC_IER_OVRIE);
}

TEST_F(HalRegisters, AdcThatNeverGetsReady_StartFailsWithoutHanging) {
    hal_test::setReadHook([](uintptr_t address, uint32_t value) {
        return address == kAdcIsr ? (value & ~ADC_ISR_ADRDY) : value;
    });
    ADC_HandleTypeDef hadc = boardAdc();
    ASSERT_EQ(HAL_ADC_Init(&hadc), HAL_OK);
    EXPECT_EQ(HAL_ADC_Start_IT(&hadc), HAL_TIMEOUT);
    // A conversion must not be requested from an ADC that never reported ready.
    EXPECT_EQ(peek(kAdcCr) & ADC_CR_ADSTART, 0u);
    EXPECT_NE(hadc.ErrorCode & HAL_ADC_ERROR_INTERNAL, 0u);
}

// One run of the interrupt handler: ier and isr are put into the registers beforehand, the
// remaining fields are what must come out. isrWrites lists the exact values written to ISR, in
// order.
struct IrqCase {
    const char* name;
    uint32_t ier;
    uint32_t isr;
    int convCplt;
    int errors;
    std::vector<uint32_t> isrWrites;
    uint32_t errorCode;
};

TEST_F(HalRegisters, AdcIrqHandler_AcknowledgesOnlyEnabledEvents) {
    const IrqCase cases[] = {
        {"end of sequence",
         ADC_IER_EOSIE | ADC_IER_OVRIE,
         ADC_ISR_EOC | ADC_ISR_EOS,
         1,
         0,
         {ADC_ISR_EOC | ADC_ISR_EOS},
         HAL_ADC_ERROR_NONE},
        {"overrun alone",
         ADC_IER_EOSIE | ADC_IER_OVRIE,
         ADC_ISR_OVR,
         0,
         1,
         {ADC_ISR_OVR},
         HAL_ADC_ERROR_OVR},
        {"both",
         ADC_IER_EOSIE | ADC_IER_OVRIE,
         ADC_ISR_EOC | ADC_ISR_EOS | ADC_ISR_OVR,
         1,
         1,
         {ADC_ISR_EOC | ADC_ISR_EOS, ADC_ISR_OVR},
         HAL_ADC_ERROR_OVR},
        // Board B: only EOCIE. The overrun flag is not its business and stays set.
        {"end of conversion, overrun off",
         ADC_IER_EOCIE,
         ADC_ISR_EOC | ADC_ISR_EOS | ADC_ISR_OVR,
         1,
         0,
         {ADC_ISR_EOC | ADC_ISR_EOS},
         HAL_ADC_ERROR_NONE},
    };
    for (const IrqCase& c : cases) {
        hal_test::resetRegisters();
        convCpltCalls = 0;
        errorCalls = 0;
        ADC_HandleTypeDef hadc = boardAdc();
        // The handle has not been through HAL_ADC_Init or a start here, so the running state is
        // set by hand.
        hadc.State = HAL_ADC_STATE_REG_BUSY;
        poke(kAdcIer, c.ier);
        poke(kAdcIsr, c.isr);
        HAL_ADC_IRQHandler(&hadc);
        EXPECT_EQ(convCpltCalls, c.convCplt) << c.name;
        EXPECT_EQ(errorCalls, c.errors) << c.name;
        // The comparison covers values and order. With both events pending, EOC and EOS go in one
        // write of 0xC and OVR follows as 0x10. ISR flags are cleared by writing 1, so a flag that
        // is not enabled must not appear in any written value.
        EXPECT_EQ(writesTo(kAdcIsr), c.isrWrites) << c.name;
        EXPECT_EQ(hadc.ErrorCode, c.errorCode) << c.name;
        EXPECT_NE(hadc.State & HAL_ADC_STATE_REG_BUSY, 0u) << c.name;  // still armed
        // The data register is left for the application to read.
        for (const hal_test::Access& a : hal_test::accesses()) {
            // On the chip, reading DR clears EOC and so uses up the result before the application
            // has seen it.
            EXPECT_NE(a.address, ADC1_BASE + 0x40) << c.name;
        }
    }
}

// Centre-aligned counting goes up to 2400 and back, 4800 timer clocks per PWM period, which is 10
// kHz at 48 MHz. A repetition count of 1 lets every second over- or underflow raise an update, so
// one per period.
TIM_HandleTypeDef boardTim1() {
    TIM_HandleTypeDef htim{};
    htim.Instance = TIM1;
    htim.Init.Prescaler = 0;
    htim.Init.CounterMode = TIM_COUNTERMODE_CENTERALIGNED1;
    htim.Init.Period = 2400;
    htim.Init.ClockDivision = TIM_CLOCKDIVISION_DIV1;
    htim.Init.RepetitionCounter = 1;
    htim.Init.AutoReloadPreload = TIM_AUTORELOAD_PRELOAD_DISABLE;
    return htim;
}

TEST_F(HalRegisters, Tim1Pwm_BoardSetupProgramsCentreAlignedPwmWithComplementaryOutput) {
    TIM_HandleTypeDef htim = boardTim1();
    ASSERT_EQ(HAL_TIM_Base_Init(&htim), HAL_OK);
    ASSERT_EQ(HAL_TIM_PWM_Init(&htim), HAL_OK);
    TIM_MasterConfigTypeDef master{TIM_TRGO_UPDATE, TIM_MASTERSLAVEMODE_DISABLE};
    ASSERT_EQ(HAL_TIMEx_MasterConfigSynchronization(&htim, &master), HAL_OK);
    // Each idle level is the inactive one for its output: channel 1 is active low and idles high,
    // its complement is active high and idles low.
    TIM_OC_InitTypeDef oc{TIM_OCMODE_PWM1,       1200,
                          TIM_OCPOLARITY_LOW,    TIM_OCNPOLARITY_HIGH,
                          TIM_OCFAST_DISABLE,    TIM_OCIDLESTATE_SET,
                          TIM_OCNIDLESTATE_RESET};
    ASSERT_EQ(HAL_TIM_PWM_ConfigChannel(&htim, &oc, TIM_CHANNEL_1), HAL_OK);
    TIM_BreakDeadTimeConfigTypeDef bdt{
        TIM_OSSR_DISABLE,  TIM_OSSI_DISABLE,       TIM_LOCKLEVEL_OFF,          0,
        TIM_BREAK_DISABLE, TIM_BREAKPOLARITY_HIGH, TIM_AUTOMATICOUTPUT_DISABLE};
    ASSERT_EQ(HAL_TIMEx_ConfigBreakDeadTime(&htim, &bdt), HAL_OK);

    EXPECT_EQ(peek(TIM1_BASE + 0x00), 1u << 5);                   // CR1: CMS = 01, stopped
    EXPECT_EQ(peek(TIM1_BASE + 0x04), (2u << 4) | TIM_CR2_OIS1);  // TRGO = update
    // PWM mode 1 is the value 6 at bits 6:4, which is 0x60, and the compare preload bit adds 0x08.
    EXPECT_EQ(peek(TIM1_BASE + 0x18), 0x68u);                     // CCMR1: PWM1, preload
    EXPECT_EQ(peek(TIM1_BASE + 0x20), TIM_CCER_CC1P);             // outputs still off
    EXPECT_EQ(peek(TIM1_BASE + 0x2C), 2400u);
    EXPECT_EQ(peek(TIM1_BASE + 0x30), 1u);
    // A compare value of 1200 out of 2400 is half duty.
    EXPECT_EQ(peek(TIM1_BASE + 0x34), 1200u);
    // Nothing but the break polarity is set; with MOE still off, the outputs hold their idle
    // levels.
    EXPECT_EQ(peek(TIM1_BASE + 0x44), TIM_BDTR_BKP);

    ASSERT_EQ(HAL_TIM_PWM_Start(&htim, TIM_CHANNEL_1), HAL_OK);
    ASSERT_EQ(HAL_TIMEx_PWMN_Start(&htim, TIM_CHANNEL_1), HAL_OK);
    EXPECT_EQ(peek(TIM1_BASE + 0x20), TIM_CCER_CC1P | TIM_CCER_CC1E | TIM_CCER_CC1NE);
    // On TIM1 the channel enable bits do not reach the pins without the main output enable, so
    // starting a channel has to set it.
    EXPECT_NE(peek(TIM1_BASE + 0x44) & TIM_BDTR_MOE, 0u);
    EXPECT_NE(peek(TIM1_BASE + 0x00) & TIM_CR1_CEN, 0u);
}

TEST_F(HalRegisters, Tim17CentreAligned_IsRefused) {
    TIM_HandleTypeDef htim = boardTim1();
    htim.Instance = TIM17;
    EXPECT_EQ(HAL_TIM_Base_Init(&htim), HAL_ERROR);
    // TIM17 can count up only, which caused the refusal above. With the mode now valid, the period
    // is the one thing left to refuse: 0x10000 needs a seventeenth bit.
    htim.Init.CounterMode = TIM_COUNTERMODE_UP;
    htim.Init.Period = 0x10000;  // 16-bit counter
    EXPECT_EQ(HAL_TIM_Base_Init(&htim), HAL_ERROR);
}

UART_HandleTypeDef boardUart(USART_TypeDef* instance) {
    UART_HandleTypeDef huart{};
    huart.Instance = instance;
    huart.Init = {
        115200,          UART_WORDLENGTH_8B,  UART_STOPBITS_1,      UART_PARITY_NONE,
        UART_MODE_TX_RX, UART_HWCONTROL_NONE, UART_OVERSAMPLING_16, UART_ONE_BIT_SAMPLE_DISABLE};
    huart.AdvancedInit.AdvFeatureInit = UART_ADVFEATURE_NO_INIT;
    return huart;
}

TEST_F(HalRegisters, UartInit_DividesTheKernelClockAndEnablesLast) {
    // SYSCLK from the PLL at HSI/2 x 12 = 48 MHz, PCLK undivided.
    poke(kRccCfgr, (RCC_CFGR_SW_PLL << RCC_CFGR_SWS_Pos) | RCC_PLL_MUL12);
    UART_HandleTypeDef huart = boardUart(USART2);
    ASSERT_EQ(HAL_UART_Init(&huart), HAL_OK);
    // 48 000 000 / 115 200 = 416.7, rounded to 417. SystemCoreClock is still 8 MHz here, which
    // would give 69, so the clock must have been worked out from the RCC registers.
    EXPECT_EQ(peek(USART2_BASE + 0x0C), 417u);
    // The first write switches the USART off, because baud rate and frame settings can be written
    // only while UE is 0; UE is added on its own at the end.
    EXPECT_EQ(writesTo(USART2_BASE + 0x00),
              (std::vector<uint32_t>{0u, USART_CR1_TE | USART_CR1_RE,
                                     USART_CR1_TE | USART_CR1_RE | USART_CR1_UE}));
    EXPECT_EQ(huart.gState, HAL_UART_STATE_READY);

    huart = boardUart(USART2);
    // A baud rate of 0 has to be caught before it is used as a divisor.
    huart.Init.BaudRate = 0;
    EXPECT_EQ(HAL_UART_Init(&huart), HAL_ERROR);
}

TEST_F(HalRegisters, UartTransmit_LineThatNeverDrains_TimesOutWithTheTickStopped) {
    UART_HandleTypeDef huart = boardUart(USART1);
    ASSERT_EQ(HAL_UART_Init(&huart), HAL_OK);
    const uint8_t byte = 0x55;
    // TXE never comes.
    EXPECT_EQ(HAL_UART_Transmit(&huart, &byte, 1, 5), HAL_TIMEOUT);
    // The handle must be ready again after a timeout, or the next transmit would be turned away as
    // busy.
    EXPECT_EQ(huart.gState, HAL_UART_STATE_READY);
    // TXE there, TC never.
    poke(USART1_BASE + 0x1C, USART_ISR_TXE);
    EXPECT_EQ(HAL_UART_Transmit(&huart, &byte, 1, 5), HAL_TIMEOUT);
    // A single 0x55 in the log: the first call wrote nothing because TXE was missing, the second
    // wrote its byte and then waited for TC in vain.
    EXPECT_EQ(writesTo(USART1_BASE + 0x28), std::vector<uint32_t>{0x55u});
    // Both: sent.
    poke(USART1_BASE + 0x1C, USART_ISR_TXE | USART_ISR_TC);
    EXPECT_EQ(HAL_UART_Transmit(&huart, &byte, 1, 5), HAL_OK);
    EXPECT_EQ(HAL_UART_Transmit(&huart, nullptr, 1, 5), HAL_ERROR);
}

TEST_F(HalRegisters, UartReceive_TakesTheWaitingByte) {
    UART_HandleTypeDef huart = boardUart(USART1);
    ASSERT_EQ(HAL_UART_Init(&huart), HAL_OK);
    poke(USART1_BASE + 0x1C, USART_ISR_RXNE);
    poke(USART1_BASE + 0x24, 0x1A5);  // a ninth bit that an 8-bit frame does not have
    uint8_t byte = 0;
    EXPECT_EQ(HAL_UART_Receive(&huart, &byte, 1, 0x7FFF), HAL_OK);
    EXPECT_EQ(byte, 0xA5);
    // Storage does not drop RXNE when the data register is read, so the flag is taken away by hand
    // before the empty receiver is tried.
    poke(USART1_BASE + 0x1C, 0);
    EXPECT_EQ(HAL_UART_Receive(&huart, &byte, 1, 3), HAL_TIMEOUT);
}

// 0xCCCC starts the watchdog, 0x5555 opens its prescaler, reload and window registers for writing,
// and 0xAAAA reloads the counter. The order matters because those registers are write-protected
// until the second key.
TEST_F(HalRegisters, IwdgInit_KeySequenceThenWindowOrReload) {
    struct Case {
        uint32_t reload;
        uint32_t window;
        std::vector<uint32_t> keys;
        std::vector<uint32_t> winr;
    };
    const Case cases[] = {
        // Board A: window already disabled at reset (0xFFF): reload by key.
        {4095, IWDG_WINDOW_DISABLE, {0xCCCC, 0x5555, 0xAAAA}, {}},
        // Board B: writing the window reloads the counter.
        {100, 100, {0xCCCC, 0x5555}, {100}},
    };
    for (const Case& c : cases) {
        hal_test::resetRegisters();
        // WINR holds 0xFFF after a reset on the chip. It has to be in place here, as the HAL
        // decides between a window write and a reload key by what it finds there.
        poke(IWDG_BASE + 0x10, 0xFFF);
        IWDG_HandleTypeDef hiwdg{IWDG, {IWDG_PRESCALER_4, c.reload, c.window}};
        ASSERT_EQ(HAL_IWDG_Init(&hiwdg), HAL_OK);
        EXPECT_EQ(writesTo(IWDG_BASE + 0x00), c.keys);
        EXPECT_EQ(peek(IWDG_BASE + 0x04), IWDG_PRESCALER_4);
        EXPECT_EQ(peek(IWDG_BASE + 0x08), c.reload);
        EXPECT_EQ(writesTo(IWDG_BASE + 0x10), c.winr);
    }
    // The reload register has 12 bits, so 4095 is the largest value and 0x1000 the first one too
    // big.
    IWDG_HandleTypeDef bad{IWDG, {IWDG_PRESCALER_4, 0x1000, IWDG_WINDOW_DISABLE}};
    EXPECT_EQ(HAL_IWDG_Init(&bad), HAL_ERROR);
}

TEST_F(HalRegisters, IwdgStatusThatNeverClears_TimesOut) {
    // An update flag that stays set, as if the watchdog's own slow clock never took over the new
    // reload value. The tick stands still as well, so a limit on the number of polls has to end
    // the wait.
    poke(IWDG_BASE + 0x0C, IWDG_SR_RVU);
    IWDG_HandleTypeDef hiwdg{IWDG, {IWDG_PRESCALER_4, 100, 100}};
    EXPECT_EQ(HAL_IWDG_Init(&hiwdg), HAL_TIMEOUT);
}

}  // namespace
