// Clock tree: oscillators, PLL, SYSCLK switch, bus dividers and USART kernel clocks.
#include "hal_calc.h"
#include "hal_internal.h"

namespace {

// Time-outs in HAL ticks (ms). Every oscillator of the F0 is ready within tens of
// microseconds and the PLL locks within 200 us, so these only catch dead hardware.
constexpr uint32_t kOscillatorTimeoutTicks = 2u;
constexpr uint32_t kPllTimeoutTicks = 2u;
// The wait for SWS in HAL_RCC_ClockConfig uses this limit, about 5 s at 1 ms a tick.
constexpr uint32_t kClockSwitchTimeoutTicks = 5000u;

// Exactly 24 MHz still passes with zero wait states, because the comparison is strict.
constexpr uint32_t kMaxSysclkWithoutWaitState = 24000000u;

// HAL_RCC_OscConfig refuses a request with a type bit outside this set.
constexpr uint32_t kSupportedOscillators =
    RCC_OSCILLATORTYPE_HSI | RCC_OSCILLATORTYPE_HSI14 | RCC_OSCILLATORTYPE_LSI;

bool validPllSource(uint32_t source) {
    return source == RCC_PLLSOURCE_HSI_DIV2 || source == RCC_PLLSOURCE_HSI_PREDIV ||
           source == RCC_PLLSOURCE_HSE;
}

// Works on register values handed in by the caller. If HSI_VALUE is 8 MHz, the HSI_DIV2 source
// gives 4 MHz, and a PLLMUL field of 10 means a factor of 12, so the result is 48 MHz.
uint32_t pllFrequency(uint32_t cfgr, uint32_t cfgr2) {
    // The field holds the divider minus one: 0 divides by 1 and 15 by 16. The HSI_DIV2 source
    // ignores it.
    const uint32_t prediv = (cfgr2 & RCC_CFGR2_PREDIV) + 1u;
    uint32_t input = 0;
    switch (cfgr & RCC_CFGR_PLLSRC) {
        case RCC_CFGR_PLLSRC_HSI_DIV2:
            input = HSI_VALUE / 2u;
            break;
        case RCC_CFGR_PLLSRC_HSI_PREDIV:
            input = HSI_VALUE / prediv;
            break;
        case RCC_CFGR_PLLSRC_HSE_PREDIV:
            input = HSE_VALUE / prediv;
            break;
        default:
            input = HSI48_VALUE / prediv;
            break;
    }
    // The input was already truncated to whole hertz: 8 MHz divided by 3 gives 2666666 Hz, and
    // times 12 yields 31999992 Hz.
    return hal_calc::pllOutput(input, (cfgr & RCC_CFGR_PLLMUL) >> RCC_CFGR_PLLMUL_Pos);
}

// Takes the SW encoding, which SWS shares once it is shifted down, so it serves both a requested
// source and the running one. For the PLL the answer comes from the live registers, which must
// therefore hold the final PLL setting.
uint32_t sourceFrequency(uint32_t sw) {
    switch (sw) {
        case RCC_CFGR_SW_HSI:
            return HSI_VALUE;
        case RCC_CFGR_SW_HSE:
            return HSE_VALUE;
        case RCC_CFGR_SW_PLL: {
            const uint32_t cfgr = RCC->CFGR;
            const uint32_t cfgr2 = RCC->CFGR2;
            return pllFrequency(cfgr, cfgr2);
        }
        default:
            return HSI48_VALUE;
    }
}

// Tells whether SYSCLK can move to a source now. A switch to a clock that is not ready would stay
// pending and keep HAL_RCC_ClockConfig waiting for its long time-out.
bool sourceReady(uint32_t sw) {
    const uint32_t cr = RCC->CR;
    switch (sw) {
        case RCC_CFGR_SW_HSI:
            return (cr & RCC_CR_HSIRDY) != 0u;
        case RCC_CFGR_SW_HSE:
            return (cr & RCC_CR_HSERDY) != 0u;
        case RCC_CFGR_SW_PLL:
            return (cr & RCC_CR_PLLRDY) != 0u;
        default:
            return false;
    }
}

// States are later compared with the "on" value alone, so without this check a stray number such
// as 2 would silently switch the oscillator off.
bool isOnOff(uint32_t state) {
    return state == 0u || state == 1u;
}

// Switches an oscillator on or off through its enable bit and waits for its ready
// flag to follow.
HAL_StatusTypeDef switchOscillator(Reg32& reg, uint32_t onBit, uint32_t readyBit, bool on) {
    const uint32_t tickStart = HAL_GetTick();
    if (on) {
        reg |= onBit;
    } else {
        reg &= ~onBit;
    }
    return hal_detail::waitForFlag(reg, readyBit, on ? readyBit : 0u, tickStart,
                                   kOscillatorTimeoutTicks);
}

// Reading the register back confirms that the new wait states are in force before the caller goes
// on to change the clock.
HAL_StatusTypeDef setFlashLatency(uint32_t latency) {
    const uint32_t acr = FLASH->ACR;
    FLASH->ACR = (acr & ~FLASH_ACR_LATENCY) | latency;
    const uint32_t readBack = FLASH->ACR;
    return (readBack & FLASH_ACR_LATENCY) == latency ? HAL_OK : HAL_ERROR;
}

}  // namespace

extern "C" {

// Checks the request, then handles HSI, HSI14, LSI and the PLL in that order. A time-out ends the
// call at once, and the steps done before it stay in effect.
HAL_StatusTypeDef HAL_RCC_OscConfig(RCC_OscInitTypeDef* init) {
    if (init == nullptr) {
        return HAL_ERROR;
    }
    const uint32_t type = init->OscillatorType;
    const bool doHsi = (type & RCC_OSCILLATORTYPE_HSI) != 0u;
    const bool doHsi14 = (type & RCC_OSCILLATORTYPE_HSI14) != 0u;
    const bool doLsi = (type & RCC_OSCILLATORTYPE_LSI) != 0u;
    const uint32_t pllState = init->PLL.PLLState;

    // Check everything before touching the hardware, so a refused request changes
    // nothing.
    if ((type & ~kSupportedOscillators) != 0u) {
        return HAL_ERROR;
    }
    // Fields of an oscillator that is not selected are not looked at. The limit of 31 matches the
    // five-bit trim fields, so the shifted value cannot spill into neighbouring bits.
    if ((doHsi && (!isOnOff(init->HSIState) || init->HSICalibrationValue > 31u)) ||
        (doHsi14 && (!isOnOff(init->HSI14State) || init->HSI14CalibrationValue > 31u)) ||
        (doLsi && !isOnOff(init->LSIState))) {
        return HAL_ERROR;
    }
    if (pllState != RCC_PLL_NONE && pllState != RCC_PLL_OFF && pllState != RCC_PLL_ON) {
        return HAL_ERROR;
    }
    const uint32_t pllsrc = init->PLL.PLLSource;
    const uint32_t pllmul = init->PLL.PLLMUL;
    const uint32_t prediv = init->PLL.PREDIV;
    // PLL settings matter only when the PLL is to be switched on. Source and factor are given at
    // their CFGR position, ready to be ORed in.
    if (pllState == RCC_PLL_ON && (!validPllSource(pllsrc) || (pllmul & ~RCC_CFGR_PLLMUL) != 0u ||
                                   pllmul > RCC_PLL_MUL16 || prediv > RCC_PREDIV_DIV16)) {
        return HAL_ERROR;
    }

    const uint32_t cfgr = RCC->CFGR;
    // SWS shows the clock that is running, whereas SW shows only the one last requested.
    const uint32_t sws = (cfgr & RCC_CFGR_SWS) >> RCC_CFGR_SWS_Pos;
    const bool sysclkOnPll = sws == RCC_CFGR_SW_PLL;
    const uint32_t currentPllsrc = cfgr & RCC_CFGR_PLLSRC;
    const bool pllRunsOnHsi =
        currentPllsrc == RCC_CFGR_PLLSRC_HSI_DIV2 || currentPllsrc == RCC_CFGR_PLLSRC_HSI_PREDIV;
    // A clock that SYSCLK runs on (directly or through the PLL) must stay as it is.
    if (doHsi && init->HSIState == RCC_HSI_OFF &&
        (sws == RCC_CFGR_SW_HSI || (sysclkOnPll && pllRunsOnHsi))) {
        return HAL_ERROR;
    }
    if (pllState == RCC_PLL_OFF && sysclkOnPll) {
        return HAL_ERROR;
    }
    // Asking for the setting SYSCLK already runs on is accepted, so a repeated initialisation
    // succeeds. A different setting would need the PLL off and is refused.
    if (pllState == RCC_PLL_ON && sysclkOnPll) {
        const uint32_t cfgr2 = RCC->CFGR2;
        const bool same = currentPllsrc == pllsrc && (cfgr & RCC_CFGR_PLLMUL) == pllmul &&
                          (cfgr2 & RCC_CFGR2_PREDIV) == prediv;
        if (!same) {
            return HAL_ERROR;
        }
    }

    HAL_StatusTypeDef status = HAL_OK;
    if (doHsi) {
        const uint32_t cr = RCC->CR;
        // The trim is written before the oscillator is switched. If HSI is already running its
        // frequency shifts here, and SYSCLK with it when it depends on HSI.
        RCC->CR = (cr & ~RCC_CR_HSITRIM) | (init->HSICalibrationValue << RCC_CR_HSITRIM_Pos);
        status =
            switchOscillator(RCC->CR, RCC_CR_HSION, RCC_CR_HSIRDY, init->HSIState == RCC_HSI_ON);
        if (status != HAL_OK) {
            return status;
        }
    }
    if (doHsi14) {
        // HSI14DIS keeps the ADC from switching the oscillator off and on by itself:
        // the state asked for here is the one that holds.
        const uint32_t cr2 = RCC->CR2;
        RCC->CR2 = (cr2 & ~RCC_CR2_HSI14TRIM) | RCC_CR2_HSI14DIS |
                   (init->HSI14CalibrationValue << RCC_CR2_HSI14TRIM_Pos);
        status = switchOscillator(RCC->CR2, RCC_CR2_HSI14ON, RCC_CR2_HSI14RDY,
                                  init->HSI14State == RCC_HSI14_ON);
        if (status != HAL_OK) {
            return status;
        }
    }
    // While the independent watchdog runs, the chip holds LSI on, so a request to switch it off
    // can end in a time-out.
    if (doLsi) {
        status =
            switchOscillator(RCC->CSR, RCC_CSR_LSION, RCC_CSR_LSIRDY, init->LSIState == RCC_LSI_ON);
        if (status != HAL_OK) {
            return status;
        }
    }
    // A request for "on" with SYSCLK on the PLL has passed the comparison above, so there is
    // nothing left to change.
    if (pllState == RCC_PLL_NONE || (pllState == RCC_PLL_ON && sysclkOnPll)) {
        return HAL_OK;
    }

    // The PLL takes a new configuration only while it is off.
    uint32_t tickStart = HAL_GetTick();
    RCC->CR &= ~RCC_CR_PLLON;
    status = hal_detail::waitForFlag(RCC->CR, RCC_CR_PLLRDY, 0u, tickStart, kPllTimeoutTicks);
    // A request for "off" is finished here, with the result of the wait as its answer.
    if (status != HAL_OK || pllState == RCC_PLL_OFF) {
        return status;
    }
    // PLLXTPRE in CFGR is PREDIV[0] seen from CFGR: CFGR is written with the bit as
    // read, and CFGR2 last, so the divider is the one asked for whatever CFGR held.
    const uint32_t cfgrNow = RCC->CFGR;
    RCC->CFGR = (cfgrNow & ~(RCC_CFGR_PLLSRC | RCC_CFGR_PLLMUL)) | pllsrc | pllmul;
    const uint32_t cfgr2 = RCC->CFGR2;
    RCC->CFGR2 = (cfgr2 & ~RCC_CFGR2_PREDIV) | prediv;
    // The lock wait gets a fresh start time, so ticks spent waiting for the PLL to stop do not
    // count against it.
    tickStart = HAL_GetTick();
    RCC->CR |= RCC_CR_PLLON;
    return hal_detail::waitForFlag(RCC->CR, RCC_CR_PLLRDY, RCC_CR_PLLRDY, tickStart,
                                   kPllTimeoutTicks);
}

// Changes SYSCLK, HCLK and PCLK dividers as selected, with the flash latency kept sufficient at
// each step, and then retunes the tick. Arguments and source readiness are checked before the
// first register write.
HAL_StatusTypeDef HAL_RCC_ClockConfig(RCC_ClkInitTypeDef* init, uint32_t flashLatency) {
    if (init == nullptr || flashLatency > FLASH_LATENCY_1) {
        return HAL_ERROR;
    }
    const uint32_t type = init->ClockType;
    const bool doSysclk = (type & RCC_CLOCKTYPE_SYSCLK) != 0u;
    const bool doHclk = (type & RCC_CLOCKTYPE_HCLK) != 0u;
    const bool doPclk = (type & RCC_CLOCKTYPE_PCLK1) != 0u;
    if ((type & ~(RCC_CLOCKTYPE_SYSCLK | RCC_CLOCKTYPE_HCLK | RCC_CLOCKTYPE_PCLK1)) != 0u ||
        (doSysclk && init->SYSCLKSource > RCC_SYSCLKSOURCE_PLLCLK) ||
        (doHclk && (init->AHBCLKDivider & ~RCC_CFGR_HPRE) != 0u) ||
        (doPclk && (init->APB1CLKDivider & ~RCC_CFGR_PPRE) != 0u)) {
        return HAL_ERROR;
    }
    // The flash needs a wait state above 24 MHz: refuse a latency too small for the
    // clock that will run once this call is done.
    const uint32_t newSysclk =
        doSysclk ? sourceFrequency(init->SYSCLKSource) : HAL_RCC_GetSysClockFreq();
    // The limit is applied to SYSCLK before the AHB divider: 48 MHz divided by 2 gives an HCLK of
    // 24 MHz, yet latency 0 is still refused.
    if (newSysclk > kMaxSysclkWithoutWaitState && flashLatency == FLASH_LATENCY_0) {
        return HAL_ERROR;
    }
    if (doSysclk && !sourceReady(init->SYSCLKSource)) {
        return HAL_ERROR;
    }

    // More wait states before the clock goes up, fewer only after it went down.
    const uint32_t acr = FLASH->ACR;
    // This value, read before any change, decides both latency steps: a higher request acts before
    // the switch, a lower one after it, and an equal one at neither point.
    const uint32_t currentLatency = acr & FLASH_ACR_LATENCY;
    if (flashLatency > currentLatency && setFlashLatency(flashLatency) != HAL_OK) {
        return HAL_ERROR;
    }
    // The AHB divider is set before the switch, so the core never sees the new source with the old
    // divider.
    if (doHclk) {
        const uint32_t cfgr = RCC->CFGR;
        RCC->CFGR = (cfgr & ~RCC_CFGR_HPRE) | init->AHBCLKDivider;
    }
    if (doSysclk) {
        const uint32_t tickStart = HAL_GetTick();
        const uint32_t cfgr = RCC->CFGR;
        // Writing SW only requests the switch; the hardware reports it in SWS, which is polled for
        // the same value shifted to its own position.
        RCC->CFGR = (cfgr & ~RCC_CFGR_SW) | init->SYSCLKSource;
        const HAL_StatusTypeDef status =
            hal_detail::waitForFlag(RCC->CFGR, RCC_CFGR_SWS, init->SYSCLKSource << RCC_CFGR_SWS_Pos,
                                    tickStart, kClockSwitchTimeoutTicks);
        if (status != HAL_OK) {
            return status;
        }
    }
    // By now SWS has confirmed the new source, so the flash no longer has to serve the previous
    // clock.
    if (flashLatency < currentLatency && setFlashLatency(flashLatency) != HAL_OK) {
        return HAL_ERROR;
    }
    if (doPclk) {
        const uint32_t cfgr = RCC->CFGR;
        RCC->CFGR = (cfgr & ~RCC_CFGR_PPRE) | init->APB1CLKDivider;
    }

    // SystemCoreClock must be updated first, because HAL_InitTick derives the SysTick reload from
    // it: 48 MHz gives 48000 cycles a millisecond and a reload of 47999. The tick priority is
    // carried over.
    SystemCoreClock = HAL_RCC_GetHCLKFreq();
    return HAL_InitTick(HAL_GetTickPrio());
}

// Selects the USART kernel clocks. Both selections are given at their CFGR3 position and checked
// before the write, so a bad one leaves the other unchanged too.
HAL_StatusTypeDef HAL_RCCEx_PeriphCLKConfig(RCC_PeriphCLKInitTypeDef* init) {
    if (init == nullptr) {
        return HAL_ERROR;
    }
    const uint32_t selection = init->PeriphClockSelection;
    const bool doUsart1 = (selection & RCC_PERIPHCLK_USART1) != 0u;
    const bool doUsart2 = (selection & RCC_PERIPHCLK_USART2) != 0u;
    if ((selection & ~(RCC_PERIPHCLK_USART1 | RCC_PERIPHCLK_USART2)) != 0u ||
        (doUsart1 && (init->Usart1ClockSelection & ~RCC_CFGR3_USART1SW) != 0u) ||
        (doUsart2 && (init->Usart2ClockSelection & ~RCC_CFGR3_USART2SW) != 0u)) {
        return HAL_ERROR;
    }
    // The changes are collected in a local copy and written once, and the fields that were not
    // selected keep their value.
    uint32_t cfgr3 = RCC->CFGR3;
    if (doUsart1) {
        cfgr3 = (cfgr3 & ~RCC_CFGR3_USART1SW) | init->Usart1ClockSelection;
    }
    if (doUsart2) {
        cfgr3 = (cfgr3 & ~RCC_CFGR3_USART2SW) | init->Usart2ClockSelection;
    }
    RCC->CFGR3 = cfgr3;
    return HAL_OK;
}

// Based on SWS, so during a pending switch it still reports the old clock.
uint32_t HAL_RCC_GetSysClockFreq(void) {
    const uint32_t cfgr = RCC->CFGR;
    return sourceFrequency((cfgr & RCC_CFGR_SWS) >> RCC_CFGR_SWS_Pos);
}

// An HPRE field below 8 means no division. Field 8 divides by 2, and field 12 by 64, which turns
// 48 MHz into 750 kHz.
uint32_t HAL_RCC_GetHCLKFreq(void) {
    const uint32_t cfgr = RCC->CFGR;
    return HAL_RCC_GetSysClockFreq() /
           hal_calc::ahbDivider((cfgr & RCC_CFGR_HPRE) >> RCC_CFGR_HPRE_Pos);
}

// A PPRE field below 4 means no division; field 5 divides by 4, so an HCLK of 48 MHz gives 12 MHz.
// CFGR is read anew at each level, so the result is consistent only if the clock setting does not
// change during the call.
uint32_t HAL_RCC_GetPCLK1Freq(void) {
    const uint32_t cfgr = RCC->CFGR;
    return HAL_RCC_GetHCLKFreq() /
           hal_calc::apbDivider((cfgr & RCC_CFGR_PPRE) >> RCC_CFGR_PPRE_Pos);
}

}  // extern "C"
