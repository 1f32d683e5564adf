// ADC1: set-up, start and the interrupt service.
#include "hal_internal.h"

namespace {

// ADRDY follows ADEN within a few ADC clock cycles, and a disable or stop within a
// conversion time: these time-outs only catch an ADC without a clock.
constexpr uint32_t kEnableTimeoutTicks = 2u;
constexpr uint32_t kStopTimeoutTicks = 2u;
// The temperature sensor settles within 10 us of TSEN.
constexpr uint32_t kTempSensorSettleMicroseconds = 10u;
// Highest channel number HAL_ADC_ConfigChannel accepts; the bound also keeps its shift 1u <<
// Channel inside 32 bits.
constexpr uint32_t kMaxChannel = 18u;

bool isEnableFlag(uint32_t value) {
    return value == DISABLE || value == ENABLE;
}

// Checks the whole request before HAL_ADC_Init touches a register. Fields that are ORed into CFGR1
// as they stand are tested against their register mask, because a stray bit would switch on an
// unrelated option.
bool validInit(const ADC_InitTypeDef& init) {
    const bool clockOk = init.ClockPrescaler == ADC_CLOCK_ASYNC_DIV1 ||
                         init.ClockPrescaler == ADC_CLOCK_SYNC_PCLK_DIV2 ||
                         init.ClockPrescaler == ADC_CLOCK_SYNC_PCLK_DIV4;
    const bool scanOk = init.ScanConvMode == ADC_SCAN_DIRECTION_FORWARD ||
                        init.ScanConvMode == ADC_SCAN_DIRECTION_BACKWARD;
    const bool eocOk =
        init.EOCSelection == ADC_EOC_SINGLE_CONV || init.EOCSelection == ADC_EOC_SEQ_CONV;
    // The trigger is a plain number from 0 to 7 that HAL_ADC_Init shifts into EXTSEL, while the
    // edge below already sits at its place in EXTEN.
    const bool triggerOk =
        init.ExternalTrigConv == ADC_SOFTWARE_START || init.ExternalTrigConv <= 7u;
    const bool edgeOk = (init.ExternalTrigConvEdge & ~ADC_CFGR1_EXTEN) == 0u;
    const bool overrunOk =
        init.Overrun == ADC_OVR_DATA_PRESERVED || init.Overrun == ADC_OVR_DATA_OVERWRITTEN;
    const bool flagsOk =
        isEnableFlag(init.LowPowerAutoWait) && isEnableFlag(init.LowPowerAutoPowerOff) &&
        isEnableFlag(init.ContinuousConvMode) && isEnableFlag(init.DiscontinuousConvMode) &&
        isEnableFlag(init.DMAContinuousRequests);
    // Continuous and discontinuous mode exclude each other.
    const bool modesOk =
        !(init.ContinuousConvMode == ENABLE && init.DiscontinuousConvMode == ENABLE);
    return clockOk && (init.Resolution & ~ADC_CFGR1_RES) == 0u &&
           (init.DataAlign & ~ADC_CFGR1_ALIGN) == 0u && scanOk && eocOk && triggerOk && edgeOk &&
           overrunOk && flagsOk && modesOk;
}

// ADSTART stays set while an armed sequence waits for its trigger edge, so this is true even when
// no sample is being taken at that moment.
bool converting(ADC_TypeDef* adc) {
    const uint32_t cr = adc->CR;
    return (cr & ADC_CR_ADSTART) != 0u;
}

// Brings the ADC to ADEN = 0, stopping a running sequence first. It works on the registers alone
// and leaves State and ErrorCode to the caller.
HAL_StatusTypeDef disable(ADC_TypeDef* adc) {
    const uint32_t cr = adc->CR;
    if ((cr & ADC_CR_ADEN) == 0u) {
        return HAL_OK;
    }
    const uint32_t tickStart = HAL_GetTick();
    // The chip accepts ADDIS only with no conversion under way, so ADSTP is requested first and
    // the hardware answers by clearing ADSTART.
    if ((cr & ADC_CR_ADSTART) != 0u) {
        adc->CR = cr | ADC_CR_ADSTP;
        const HAL_StatusTypeDef stopped =
            hal_detail::waitForFlag(adc->CR, ADC_CR_ADSTART, 0u, tickStart, kStopTimeoutTicks);
        if (stopped != HAL_OK) {
            return stopped;
        }
    }
    // ADDIS is the only bit written: setting ADDIS with other control bits is not
    // allowed.
    adc->CR = ADC_CR_ADDIS;
    // Both waits count from the same tickStart, so stop and disable share one time-out. With 2
    // ticks allowed, the wait gives up when the difference reaches 3, which is between 2 and 3 ms
    // after the start.
    return hal_detail::waitForFlag(adc->CR, ADC_CR_ADEN, 0u, tickStart, kStopTimeoutTicks);
}

// Takes the handle rather than the registers because a failure is recorded in State and ErrorCode.
// An ADC that already has ADEN set is left untouched.
HAL_StatusTypeDef enable(ADC_HandleTypeDef* hadc) {
    ADC_TypeDef* adc = hadc->Instance;
    const uint32_t cr = adc->CR;
    if ((cr & ADC_CR_ADEN) != 0u) {
        return HAL_OK;
    }
    // ADEN may only be set with every other control bit clear.
    if ((cr & (ADC_CR_ADCAL | ADC_CR_ADSTP | ADC_CR_ADSTART | ADC_CR_ADDIS)) != 0u) {
        hadc->State = hadc->State | HAL_ADC_STATE_ERROR_INTERNAL;
        hadc->ErrorCode = hadc->ErrorCode | HAL_ADC_ERROR_INTERNAL;
        return HAL_ERROR;
    }
    adc->ISR = ADC_ISR_ADRDY;  // clear a stale ready flag (write 1 to clear)
    const uint32_t tickStart = HAL_GetTick();
    // A plain write is enough here: the check above has shown the other control bits to be clear.
    adc->CR = ADC_CR_ADEN;
    const HAL_StatusTypeDef status = hal_detail::waitForFlag(adc->ISR, ADC_ISR_ADRDY, ADC_ISR_ADRDY,
                                                             tickStart, kEnableTimeoutTicks);
    if (status != HAL_OK) {
        hadc->State = hadc->State | HAL_ADC_STATE_ERROR_INTERNAL;
        hadc->ErrorCode = hadc->ErrorCode | HAL_ADC_ERROR_INTERNAL;
    }
    return status;
}

// Enables the ADC, clears the flags of earlier conversions, enables `interrupts`
// (0 for none: IER is then left alone) and starts the sequence.
HAL_StatusTypeDef start(ADC_HandleTypeDef* hadc, uint32_t interrupts) {
    if (hadc == nullptr || hadc->Instance == nullptr) {
        return HAL_ERROR;
    }
    ADC_TypeDef* adc = hadc->Instance;
    if (converting(adc)) {
        return HAL_BUSY;
    }
    const HAL_StatusTypeDef status = enable(hadc);
    if (status != HAL_OK) {
        return status;
    }
    // The state changes only after enable() has succeeded, so a failed start keeps the error bits
    // set there and does not report busy.
    hadc->State =
        (hadc->State & ~(HAL_ADC_STATE_READY | HAL_ADC_STATE_REG_EOC | HAL_ADC_STATE_REG_OVR)) |
        HAL_ADC_STATE_REG_BUSY;
    hadc->ErrorCode = HAL_ADC_ERROR_NONE;
    // Flags are cleared by writing 1, and before IER is written: a leftover EOC or OVR would
    // otherwise raise an interrupt as soon as it is enabled.
    adc->ISR = ADC_ISR_EOC | ADC_ISR_EOS | ADC_ISR_OVR;
    if (interrupts != 0u) {
        const uint32_t ier = adc->IER;
        // The three conversion interrupts are replaced as a group, so a switch between EOC and EOS
        // does not leave the earlier choice enabled. Other IER bits keep their value.
        adc->IER = (ier & ~(ADC_IER_EOCIE | ADC_IER_EOSIE | ADC_IER_OVRIE)) | interrupts;
    }
    // With an external trigger this arms the sequence; each trigger edge converts it.
    // CR bits are set-only on the chip; the read-modify-write keeps ADEN either way.
    adc->CR |= ADC_CR_ADSTART;
    return HAL_OK;
}

}  // namespace

extern "C" {

// Validates, runs the MSP hook on first use, disables the ADC and then writes its configuration.
// The ADC is left disabled; start() enables it.
HAL_StatusTypeDef HAL_ADC_Init(ADC_HandleTypeDef* hadc) {
    if (hadc == nullptr || hadc->Instance == nullptr || !validInit(hadc->Init)) {
        return HAL_ERROR;
    }
    // The hook runs before the first register access, so it can turn on the clock the ADC needs. A
    // second HAL_ADC_Init on a handle that has left the RESET state skips it.
    if (hadc->State == HAL_ADC_STATE_RESET) {
        hadc->ErrorCode = HAL_ADC_ERROR_NONE;
        HAL_ADC_MspInit(hadc);
    }
    ADC_TypeDef* adc = hadc->Instance;
    // disable() would stop a running sequence by itself; this test makes a new configuration fail
    // instead of cutting the conversion short.
    if (converting(adc)) {
        hadc->State = hadc->State | HAL_ADC_STATE_ERROR_CONFIG;
        return HAL_ERROR;
    }
    // CFGR1 and CFGR2 take writes only while the ADC is disabled.
    const HAL_StatusTypeDef status = disable(adc);
    if (status != HAL_OK) {
        hadc->State = hadc->State | HAL_ADC_STATE_ERROR_INTERNAL;
        hadc->ErrorCode = hadc->ErrorCode | HAL_ADC_ERROR_INTERNAL;
        return status;
    }
    const ADC_InitTypeDef& init = hadc->Init;
    const uint32_t cfgr2 = adc->CFGR2;
    adc->CFGR2 = (cfgr2 & ~ADC_CFGR2_CKMODE) | init.ClockPrescaler;

    // CFGR1 is built from zero, not merged with its old content, so an option that is not
    // requested below ends up off. EOCSelection has no bit here; HAL_ADC_Start_IT reads it from
    // the handle.
    uint32_t cfgr1 = init.Resolution | init.DataAlign | init.Overrun;
    if (init.ScanConvMode == ADC_SCAN_DIRECTION_BACKWARD) {
        cfgr1 |= ADC_CFGR1_SCANDIR;
    }
    if (init.ContinuousConvMode == ENABLE) {
        cfgr1 |= ADC_CFGR1_CONT;
    }
    if (init.DiscontinuousConvMode == ENABLE) {
        cfgr1 |= ADC_CFGR1_DISCEN;
    }
    if (init.LowPowerAutoWait == ENABLE) {
        cfgr1 |= ADC_CFGR1_WAIT;
    }
    if (init.LowPowerAutoPowerOff == ENABLE) {
        cfgr1 |= ADC_CFGR1_AUTOFF;
    }
    if (init.DMAContinuousRequests == ENABLE) {
        cfgr1 |= ADC_CFGR1_DMACFG;
    }
    // For a software start EXTSEL and EXTEN stay zero, and ADSTART then begins the sequence at
    // once.
    if (init.ExternalTrigConv != ADC_SOFTWARE_START) {
        cfgr1 |= (init.ExternalTrigConv << ADC_CFGR1_EXTSEL_Pos) | init.ExternalTrigConvEdge;
    }
    adc->CFGR1 = cfgr1;

    hadc->State = HAL_ADC_STATE_READY;
    return HAL_OK;
}

// Adds one channel to the sequence or removes it. Rank carries no position: the chip converts the
// selected channels in order of their number, in the direction set by ScanConvMode.
HAL_StatusTypeDef HAL_ADC_ConfigChannel(ADC_HandleTypeDef* hadc, ADC_ChannelConfTypeDef* config) {
    if (hadc == nullptr || hadc->Instance == nullptr || config == nullptr ||
        config->Channel > kMaxChannel || config->SamplingTime > ADC_SAMPLETIME_239CYCLES_5 ||
        (config->Rank != ADC_RANK_CHANNEL_NUMBER && config->Rank != ADC_RANK_NONE)) {
        return HAL_ERROR;
    }
    ADC_TypeDef* adc = hadc->Instance;
    if (converting(adc)) {
        hadc->State = hadc->State | HAL_ADC_STATE_ERROR_CONFIG;
        return HAL_ERROR;
    }
    const uint32_t channelBit = 1u << config->Channel;
    // Zero marks a channel without an internal source; the three internal channels each need their
    // own enable bit in the common register.
    uint32_t internalSource = 0;
    if (config->Channel == ADC_CHANNEL_TEMPSENSOR) {
        internalSource = ADC_CCR_TSEN;
    } else if (config->Channel == ADC_CHANNEL_VREFINT) {
        internalSource = ADC_CCR_VREFEN;
    } else if (config->Channel == ADC_CHANNEL_VBAT) {
        internalSource = ADC_CCR_VBATEN;
    }

    // Removal leaves the sampling time alone, since the remaining channels still use it.
    if (config->Rank == ADC_RANK_NONE) {
        adc->CHSELR &= ~channelBit;
        if (internalSource != 0u) {
            ADC->CCR &= ~internalSource;
        }
        return HAL_OK;
    }
    // The bit is added to those already set. HAL_ADC_Init does not clear CHSELR, so a channel
    // stays selected until it is removed with ADC_RANK_NONE.
    adc->CHSELR |= channelBit;
    // One sampling time serves every channel of the sequence.
    const uint32_t smpr = adc->SMPR;
    // The last call decides: configuring channel 1 and then channel 2 with another time changes
    // channel 1 as well.
    adc->SMPR = (smpr & ~ADC_SMPR_SMP) | config->SamplingTime;
    if (internalSource != 0u) {
        const uint32_t ccr = ADC->CCR;
        // A source that is already on is not written again, and the temperature sensor then skips
        // its settling delay.
        if ((ccr & internalSource) == 0u) {
            ADC->CCR = ccr | internalSource;
            if (internalSource == ADC_CCR_TSEN) {
                hal_detail::delayMicroseconds(kTempSensorSettleMicroseconds);
            }
        }
    }
    return HAL_OK;
}

HAL_StatusTypeDef HAL_ADC_Start(ADC_HandleTypeDef* hadc) {
    return start(hadc, 0u);
}

// The handle is tested here because Init is read before start() makes its own checks.
HAL_StatusTypeDef HAL_ADC_Start_IT(ADC_HandleTypeDef* hadc) {
    if (hadc == nullptr) {
        return HAL_ERROR;
    }
    const uint32_t endOfConversion =
        hadc->Init.EOCSelection == ADC_EOC_SEQ_CONV ? ADC_IER_EOSIE : ADC_IER_EOCIE;
    return start(hadc, endOfConversion | ADC_IER_OVRIE);
}

// Stops the sequence and also disables the ADC, so the next start goes through enable() again. On
// a time-out State keeps its busy bit.
HAL_StatusTypeDef HAL_ADC_Stop(ADC_HandleTypeDef* hadc) {
    if (hadc == nullptr || hadc->Instance == nullptr) {
        return HAL_ERROR;
    }
    const HAL_StatusTypeDef status = disable(hadc->Instance);
    if (status == HAL_OK) {
        hadc->State = (hadc->State & ~HAL_ADC_STATE_REG_BUSY) | HAL_ADC_STATE_READY;
    }
    return status;
}

void HAL_ADC_IRQHandler(ADC_HandleTypeDef* hadc) {
    HAL_ADC_IRQHandlerInline(hadc);
}

// Reading DR also clears EOC on the chip. The 0 returned for a missing handle looks the same as a
// converted 0.
uint32_t HAL_ADC_GetValue(ADC_HandleTypeDef* hadc) {
    if (hadc == nullptr || hadc->Instance == nullptr) {
        return 0u;
    }
    return hadc->Instance->DR;
}

// Weak defaults: a function of the same name elsewhere in the program replaces them at link time.
__attribute__((weak)) void HAL_ADC_ConvCpltCallback(ADC_HandleTypeDef* hadc) {
    (void)hadc;
}
__attribute__((weak)) void HAL_ADC_ErrorCallback(ADC_HandleTypeDef* hadc) {
    (void)hadc;
}

}  // extern "C"
