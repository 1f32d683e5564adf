// Timers: time base, PWM output, complementary output, break and master trigger.
#include "hal_internal.h"

namespace {

// Timer features by instance. The HAL knows the two timers the boards use: TIM1
// (advanced: four channels, complementary outputs, break, centre-aligned counting)
// and TIM17 (one channel with a complementary output and break, up-counting only).
// Any other instance is run as a plain 16-bit up-counter without channels.
bool isAdvanced(const TIM_TypeDef* tim) {
    return tim == TIM1;
}
// Also stands for what comes with the break input on these two timers: the repetition counter RCR,
// the BDTR register with its MOE bit, and the idle-state bits in CR2. Code below touches those
// registers only behind this test.
bool hasBreak(const TIM_TypeDef* tim) {
    return tim == TIM1 || tim == TIM17;
}
bool hasCounterDirection(const TIM_TypeDef* tim) {
    return tim == TIM1;
}
uint32_t channelCount(const TIM_TypeDef* tim) {
    if (tim == TIM1) {
        return 4u;
    }
    return tim == TIM17 ? 1u : 0u;
}

// A channel is passed as 0, 4, 8 or 12, which is also the bit offset of its group in CCER. So it
// must be a multiple of 4, and a quarter of it must be below the channel count: on TIM1, 12 gives
// 3 and passes, 16 gives 4 and fails. TIM17 takes only 0, and a timer without channels refuses
// every value.
bool validChannel(const TIM_TypeDef* tim, uint32_t channel) {
    return (channel & 0x3u) == 0u && channel / 4u < channelCount(tim);
}

// baseInit ORs CounterMode, ClockDivision and AutoReloadPreload into CR1 unmasked, so only exact
// field values may pass here; a stray bit could otherwise set CEN or another control bit.
bool validBase(const TIM_TypeDef* tim, const TIM_Base_InitTypeDef& init) {
    const bool modeOk =
        init.CounterMode == TIM_COUNTERMODE_UP ||
        (hasCounterDirection(tim) && (init.CounterMode == TIM_COUNTERMODE_DOWN ||
                                      init.CounterMode == TIM_COUNTERMODE_CENTERALIGNED1 ||
                                      init.CounterMode == TIM_COUNTERMODE_CENTERALIGNED2 ||
                                      init.CounterMode == TIM_COUNTERMODE_CENTERALIGNED3));
    const bool divisionOk = init.ClockDivision == TIM_CLOCKDIVISION_DIV1 ||
                            init.ClockDivision == TIM_CLOCKDIVISION_DIV2 ||
                            init.ClockDivision == TIM_CLOCKDIVISION_DIV4;
    const bool preloadOk = init.AutoReloadPreload == TIM_AUTORELOAD_PRELOAD_DISABLE ||
                           init.AutoReloadPreload == TIM_AUTORELOAD_PRELOAD_ENABLE;
    // A timer without RCR must ask for 0 repetitions, because baseInit skips the register there
    // and a request would be lost silently.
    const bool rcrOk =
        init.RepetitionCounter == 0u || (hasBreak(tim) && init.RepetitionCounter <= 0xFFu);
    // Prescaler and Period are raw register values, one less than the factor they give: Prescaler
    // 47 divides by 48, Period 999 counts 1000 steps. Hence the limit of 0xFFFF and not 0x10000.
    return modeOk && divisionOk && preloadOk && init.Prescaler <= 0xFFFFu &&
           init.Period <= 0xFFFFu && rcrOk;
}

// Common body of the base and PWM initialisation, which differ only in the MSP callback.
// Parameters are checked before the callback and before any register access, so a refused call
// leaves hardware and handle as they were.
HAL_StatusTypeDef baseInit(TIM_HandleTypeDef* htim, void (*mspInit)(TIM_HandleTypeDef*)) {
    if (htim == nullptr || htim->Instance == nullptr || !validBase(htim->Instance, htim->Init)) {
        return HAL_ERROR;
    }
    // Only a handle in the RESET state gets the callback; initialising again rewrites the
    // registers without repeating it. It has to run before the first register access, since a
    // timer whose bus clock is off ignores writes.
    if (htim->State == HAL_TIM_STATE_RESET) {
        mspInit(htim);
    }
    TIM_TypeDef* tim = htim->Instance;
    const TIM_Base_InitTypeDef& init = htim->Init;
    const uint32_t cr1 = tim->CR1;
    // Bits outside these four fields keep their value, CEN among them, so this write neither
    // starts nor stops the counter.
    tim->CR1 = (cr1 & ~(TIM_CR1_DIR | TIM_CR1_CMS | TIM_CR1_CKD | TIM_CR1_ARPE)) |
               init.CounterMode | init.ClockDivision | init.AutoReloadPreload;
    tim->ARR = init.Period;
    tim->PSC = init.Prescaler;
    if (hasBreak(tim)) {
        tim->RCR = init.RepetitionCounter;
    }
    // PSC and RCR are preloaded: an update event moves them into the counter logic
    // now rather than at the first overflow. Its flag would look like a real update.
    tim->EGR = TIM_EGR_UG;
    // Status flags are cleared by writing 0 and unaffected by writing 1. A plain write of the
    // complement therefore clears UIF alone, and avoids the read-modify-write that could wipe a
    // flag raised in between.
    tim->SR = ~TIM_SR_UIF;
    htim->State = HAL_TIM_STATE_READY;
    return HAL_OK;
}

// The callers have already checked the handle. State is not tested, so starting a running timer
// just sets CEN again; this lets several channels, or both outputs of one channel, be started one
// after the other.
HAL_StatusTypeDef startCounter(TIM_HandleTypeDef* htim) {
    htim->Instance->CR1 |= TIM_CR1_CEN;
    htim->State = HAL_TIM_STATE_BUSY;
    return HAL_OK;
}

}  // namespace

extern "C" {

HAL_StatusTypeDef HAL_TIM_Base_Init(TIM_HandleTypeDef* htim) {
    return baseInit(htim, HAL_TIM_Base_MspInit);
}

HAL_StatusTypeDef HAL_TIM_PWM_Init(TIM_HandleTypeDef* htim) {
    return baseInit(htim, HAL_TIM_PWM_MspInit);
}

HAL_StatusTypeDef HAL_TIM_Base_Start(TIM_HandleTypeDef* htim) {
    if (htim == nullptr || htim->Instance == nullptr) {
        return HAL_ERROR;
    }
    return startCounter(htim);
}

// Halts the counter only. CCER and BDTR are not touched, so started channels stay enabled, and the
// next start carries on from the count that was held.
HAL_StatusTypeDef HAL_TIM_Base_Stop(TIM_HandleTypeDef* htim) {
    if (htim == nullptr || htim->Instance == nullptr) {
        return HAL_ERROR;
    }
    htim->Instance->CR1 &= ~TIM_CR1_CEN;
    htim->State = HAL_TIM_STATE_READY;
    return HAL_OK;
}

HAL_StatusTypeDef HAL_TIM_ConfigClockSource(TIM_HandleTypeDef* htim,
                                            TIM_ClockConfigTypeDef* config) {
    if (htim == nullptr || htim->Instance == nullptr || config == nullptr ||
        config->ClockSource != TIM_CLOCKSOURCE_INTERNAL) {
        return HAL_ERROR;
    }
    // Slave mode off and external clock off: the counter runs on the kernel clock.
    const uint32_t smcr = htim->Instance->SMCR;
    // MSM is not in the mask, so a master/slave setting made by
    // HAL_TIMEx_MasterConfigSynchronization survives, whichever of the two is called first.
    htim->Instance->SMCR = smcr & ~(TIM_SMCR_SMS | TIM_SMCR_TS | TIM_SMCR_ETF | TIM_SMCR_ETPS |
                                    TIM_SMCR_ECE | TIM_SMCR_ETP);
    return HAL_OK;
}

// Settings are given in the bit positions of channel 1 and shifted to the channel asked for. The
// checks hold each one to its channel 1 field, so the shift cannot spill into a neighbour's bits.
HAL_StatusTypeDef HAL_TIM_PWM_ConfigChannel(TIM_HandleTypeDef* htim, TIM_OC_InitTypeDef* config,
                                            uint32_t channel) {
    if (htim == nullptr || htim->Instance == nullptr || config == nullptr ||
        !validChannel(htim->Instance, channel) || (config->OCMode & ~TIM_CCMR1_OC1M) != 0u ||
        config->Pulse > 0xFFFFu || (config->OCPolarity & ~TIM_CCER_CC1P) != 0u ||
        (config->OCNPolarity & ~TIM_CCER_CC1NP) != 0u ||
        (config->OCFastMode & ~TIM_CCMR1_OC1FE) != 0u ||
        (config->OCIdleState & ~TIM_CR2_OIS1) != 0u ||
        (config->OCNIdleState & ~TIM_CR2_OIS1N) != 0u) {
        return HAL_ERROR;
    }
    TIM_TypeDef* tim = htim->Instance;
    // Channel 8, for example, gives index 2: CCER bits from 8 up, CCMR2 with no shift, and idle
    // states from bit 12 of CR2.
    const uint32_t index = channel / 4u;           // 0..3
    const uint32_t ccerShift = channel;            // 4 bits a channel
    const uint32_t ccmrShift = 8u * (index % 2u);  // two channels a CCMR
    // The fourth channel of TIM1 has no complementary output: its OCNPolarity and OCNIdleState
    // pass the checks but are not written.
    const bool complementary = hasBreak(tim) && index < (isAdvanced(tim) ? 3u : 1u);

    // The channel is reconfigured while its output is off.
    tim->CCER &= ~(TIM_CCER_CC1E << ccerShift);

    Reg32& ccmr = index < 2u ? tim->CCMR1 : tim->CCMR2;
    // Clearing CC1S makes the channel an output. The chip accepts a change of that field only
    // while the channel is off, so the CCER write above must come first.
    const uint32_t ccmrMask =
        (TIM_CCMR1_CC1S | TIM_CCMR1_OC1FE | TIM_CCMR1_OC1PE | TIM_CCMR1_OC1M | TIM_CCMR1_OC1CE)
        << ccmrShift;
    // Compare preload: a new pulse value takes effect at the next update, never in
    // the middle of a period.
    const uint32_t ccmrValue = (config->OCMode | TIM_CCMR1_OC1PE | config->OCFastMode) << ccmrShift;
    const uint32_t ccmrNow = ccmr;
    ccmr = (ccmrNow & ~ccmrMask) | ccmrValue;

    // CC1NE is in the mask but not in the value, so the complementary output is switched off too.
    // Both outputs then stay off until their start functions are called.
    uint32_t ccerMask = TIM_CCER_CC1P << ccerShift;
    uint32_t ccerValue = config->OCPolarity << ccerShift;
    if (complementary) {
        ccerMask |= (TIM_CCER_CC1NP | TIM_CCER_CC1NE) << ccerShift;
        ccerValue |= config->OCNPolarity << ccerShift;
    }
    const uint32_t ccer = tim->CCER;
    tim->CCER = (ccer & ~ccerMask) | ccerValue;

    if (hasBreak(tim)) {
        // Idle states: OIS1/OIS1N at bits 8/9, two bits a channel.
        const uint32_t cr2Shift = 2u * index;
        const uint32_t cr2Mask = (TIM_CR2_OIS1 | TIM_CR2_OIS1N) << cr2Shift;
        const uint32_t cr2Value =
            (config->OCIdleState | (complementary ? config->OCNIdleState : 0u)) << cr2Shift;
        const uint32_t cr2 = tim->CR2;
        tim->CR2 = (cr2 & ~cr2Mask) | cr2Value;
    }

    // Reg32 cannot be copied, so the table holds addresses; only the selected register is
    // accessed.
    Reg32* const ccr[4] = {&tim->CCR1, &tim->CCR2, &tim->CCR3, &tim->CCR4};
    *ccr[index] = config->Pulse;
    return HAL_OK;
}

// The channel is enabled in CCER first and the counter last. OR-ing the bits in leaves channels
// that are already running undisturbed.
HAL_StatusTypeDef HAL_TIM_PWM_Start(TIM_HandleTypeDef* htim, uint32_t channel) {
    if (htim == nullptr || htim->Instance == nullptr || !validChannel(htim->Instance, channel)) {
        return HAL_ERROR;
    }
    TIM_TypeDef* tim = htim->Instance;
    tim->CCER |= TIM_CCER_CC1E << channel;
    if (hasBreak(tim)) {
        // On a timer with a break input, MOE gates all outputs together: without it the CCER
        // enable alone drives nothing.
        tim->BDTR |= TIM_BDTR_MOE;
    }
    return startCounter(htim);
}

// Enables only the complementary output; a pair needs HAL_TIM_PWM_Start as well, in either order.
// The channel limit is tighter than there: channel 12 of TIM1 is refused here.
HAL_StatusTypeDef HAL_TIMEx_PWMN_Start(TIM_HandleTypeDef* htim, uint32_t channel) {
    if (htim == nullptr || htim->Instance == nullptr || !hasBreak(htim->Instance) ||
        channel / 4u >= (isAdvanced(htim->Instance) ? 3u : 1u) || (channel & 0x3u) != 0u) {
        return HAL_ERROR;
    }
    TIM_TypeDef* tim = htim->Instance;
    tim->CCER |= TIM_CCER_CC1NE << channel;
    tim->BDTR |= TIM_BDTR_MOE;
    return startCounter(htim);
}

HAL_StatusTypeDef HAL_TIMEx_MasterConfigSynchronization(TIM_HandleTypeDef* htim,
                                                        TIM_MasterConfigTypeDef* config) {
    if (htim == nullptr || htim->Instance == nullptr || config == nullptr ||
        (config->MasterOutputTrigger & ~TIM_CR2_MMS) != 0u ||
        (config->MasterSlaveMode & ~TIM_SMCR_MSM) != 0u) {
        return HAL_ERROR;
    }
    TIM_TypeDef* tim = htim->Instance;
    const uint32_t cr2 = tim->CR2;
    // CR2 also holds the idle states written by HAL_TIM_PWM_ConfigChannel, so only the trigger
    // field is replaced.
    tim->CR2 = (cr2 & ~TIM_CR2_MMS) | config->MasterOutputTrigger;
    const uint32_t smcr = tim->SMCR;
    tim->SMCR = (smcr & ~TIM_SMCR_MSM) | config->MasterSlaveMode;
    return HAL_OK;
}

// Call this after the channels are configured and before the first PWM start. The chip takes LOCK
// only with the first BDTR write after reset, and setting MOE is such a write; a non-zero lock
// level then also blocks changes to the idle states in CR2.
HAL_StatusTypeDef HAL_TIMEx_ConfigBreakDeadTime(TIM_HandleTypeDef* htim,
                                                TIM_BreakDeadTimeConfigTypeDef* config) {
    if (htim == nullptr || htim->Instance == nullptr || config == nullptr ||
        !hasBreak(htim->Instance) || (config->OffStateRunMode & ~TIM_BDTR_OSSR) != 0u ||
        (config->OffStateIDLEMode & ~TIM_BDTR_OSSI) != 0u ||
        (config->LockLevel & ~TIM_BDTR_LOCK) != 0u || config->DeadTime > 0xFFu ||
        (config->BreakState & ~TIM_BDTR_BKE) != 0u ||
        (config->BreakPolarity & ~TIM_BDTR_BKP) != 0u ||
        (config->AutomaticOutput & ~TIM_BDTR_AOE) != 0u) {
        return HAL_ERROR;
    }
    TIM_TypeDef* tim = htim->Instance;
    const uint32_t bdtr = tim->BDTR;
    // Everything goes out in one write because the lock level in it can freeze the other fields at
    // once. MOE is carried over so that outputs already running are not cut off.
    tim->BDTR = (bdtr & TIM_BDTR_MOE) | config->DeadTime | config->LockLevel |
                config->OffStateIDLEMode | config->OffStateRunMode | config->BreakState |
                config->BreakPolarity | config->AutomaticOutput;
    return HAL_OK;
}

// Empty default, replaced at link time by a non-weak definition of the same name.
__attribute__((weak)) void HAL_TIM_PWM_MspInit(TIM_HandleTypeDef* htim) {
    (void)htim;
}

}  // extern "C"
