// Timers: time base, internal clock, PWM output with complementary output and
// break/dead-time (TIM1), and master trigger output.
#pragma once

#include "hal_def.h"

constexpr uint32_t TIM_COUNTERMODE_UP = 0u;
constexpr uint32_t TIM_COUNTERMODE_DOWN = TIM_CR1_DIR;
constexpr uint32_t TIM_COUNTERMODE_CENTERALIGNED1 = 1u << 5;
constexpr uint32_t TIM_COUNTERMODE_CENTERALIGNED2 = 2u << 5;
constexpr uint32_t TIM_COUNTERMODE_CENTERALIGNED3 = 3u << 5;

constexpr uint32_t TIM_CLOCKDIVISION_DIV1 = 0u << 8;
constexpr uint32_t TIM_CLOCKDIVISION_DIV2 = 1u << 8;
constexpr uint32_t TIM_CLOCKDIVISION_DIV4 = 2u << 8;

constexpr uint32_t TIM_AUTORELOAD_PRELOAD_DISABLE = 0u;
constexpr uint32_t TIM_AUTORELOAD_PRELOAD_ENABLE = TIM_CR1_ARPE;

// Only the internal clock (the timer kernel clock) is supported.
constexpr uint32_t TIM_CLOCKSOURCE_INTERNAL = 0x1000u;

// Master mode (MMS field): what drives TRGO.
constexpr uint32_t TIM_TRGO_RESET = 0u << 4;
constexpr uint32_t TIM_TRGO_ENABLE = 1u << 4;
constexpr uint32_t TIM_TRGO_UPDATE = 2u << 4;
constexpr uint32_t TIM_TRGO_OC1 = 3u << 4;
constexpr uint32_t TIM_MASTERSLAVEMODE_DISABLE = 0u;
constexpr uint32_t TIM_MASTERSLAVEMODE_ENABLE = TIM_SMCR_MSM;

// Channels: 4 * (n - 1), the CCER shift of channel n.
constexpr uint32_t TIM_CHANNEL_1 = 0x0u;
constexpr uint32_t TIM_CHANNEL_2 = 0x4u;
constexpr uint32_t TIM_CHANNEL_3 = 0x8u;
constexpr uint32_t TIM_CHANNEL_4 = 0xCu;

// Output compare mode (OCxM field at channel 1's position).
constexpr uint32_t TIM_OCMODE_TIMING = 0u << 4;
constexpr uint32_t TIM_OCMODE_ACTIVE = 1u << 4;
constexpr uint32_t TIM_OCMODE_INACTIVE = 2u << 4;
constexpr uint32_t TIM_OCMODE_TOGGLE = 3u << 4;
constexpr uint32_t TIM_OCMODE_FORCED_INACTIVE = 4u << 4;
constexpr uint32_t TIM_OCMODE_FORCED_ACTIVE = 5u << 4;
constexpr uint32_t TIM_OCMODE_PWM1 = 6u << 4;
constexpr uint32_t TIM_OCMODE_PWM2 = 7u << 4;

constexpr uint32_t TIM_OCPOLARITY_HIGH = 0u;
constexpr uint32_t TIM_OCPOLARITY_LOW = TIM_CCER_CC1P;
constexpr uint32_t TIM_OCNPOLARITY_HIGH = 0u;
constexpr uint32_t TIM_OCNPOLARITY_LOW = TIM_CCER_CC1NP;
constexpr uint32_t TIM_OCFAST_DISABLE = 0u;
constexpr uint32_t TIM_OCFAST_ENABLE = TIM_CCMR1_OC1FE;
constexpr uint32_t TIM_OCIDLESTATE_RESET = 0u;
constexpr uint32_t TIM_OCIDLESTATE_SET = TIM_CR2_OIS1;
constexpr uint32_t TIM_OCNIDLESTATE_RESET = 0u;
constexpr uint32_t TIM_OCNIDLESTATE_SET = TIM_CR2_OIS1N;

// Break and dead time (BDTR fields).
constexpr uint32_t TIM_OSSR_DISABLE = 0u;
constexpr uint32_t TIM_OSSR_ENABLE = TIM_BDTR_OSSR;
constexpr uint32_t TIM_OSSI_DISABLE = 0u;
constexpr uint32_t TIM_OSSI_ENABLE = TIM_BDTR_OSSI;
constexpr uint32_t TIM_LOCKLEVEL_OFF = 0u << 8;
constexpr uint32_t TIM_LOCKLEVEL_1 = 1u << 8;
constexpr uint32_t TIM_LOCKLEVEL_2 = 2u << 8;
constexpr uint32_t TIM_LOCKLEVEL_3 = 3u << 8;
constexpr uint32_t TIM_BREAK_DISABLE = 0u;
constexpr uint32_t TIM_BREAK_ENABLE = TIM_BDTR_BKE;
constexpr uint32_t TIM_BREAKPOLARITY_LOW = 0u;
constexpr uint32_t TIM_BREAKPOLARITY_HIGH = TIM_BDTR_BKP;
constexpr uint32_t TIM_AUTOMATICOUTPUT_DISABLE = 0u;
constexpr uint32_t TIM_AUTOMATICOUTPUT_ENABLE = TIM_BDTR_AOE;

typedef enum {
    HAL_TIM_STATE_RESET = 0x00,  // not yet initialised: init calls the MSP hook
    HAL_TIM_STATE_READY = 0x01,
    HAL_TIM_STATE_BUSY = 0x02,  // counter running
    HAL_TIM_STATE_ERROR = 0x04
} HAL_TIM_StateTypeDef;

typedef struct {
    uint32_t Prescaler;          // 0..0xFFFF: counter clock = kernel clock / (Prescaler + 1)
    uint32_t CounterMode;        // TIM_COUNTERMODE_* (only UP on timers without DIR/CMS)
    uint32_t Period;             // ARR, 0..0xFFFF
    uint32_t ClockDivision;      // TIM_CLOCKDIVISION_*
    uint32_t RepetitionCounter;  // RCR, 0..0xFF (TIM1, TIM15, TIM16, TIM17)
    uint32_t AutoReloadPreload;  // TIM_AUTORELOAD_PRELOAD_*
} TIM_Base_InitTypeDef;

typedef struct {
    TIM_TypeDef* Instance;
    TIM_Base_InitTypeDef Init;
    volatile HAL_TIM_StateTypeDef State;
} TIM_HandleTypeDef;

typedef struct {
    uint32_t ClockSource;  // TIM_CLOCKSOURCE_INTERNAL
    uint32_t ClockPolarity;
    uint32_t ClockPrescaler;
    uint32_t ClockFilter;
} TIM_ClockConfigTypeDef;

typedef struct {
    uint32_t MasterOutputTrigger;  // TIM_TRGO_*
    uint32_t MasterSlaveMode;      // TIM_MASTERSLAVEMODE_*
} TIM_MasterConfigTypeDef;

typedef struct {
    uint32_t OCMode;        // TIM_OCMODE_*
    uint32_t Pulse;         // compare value, 0..0xFFFF
    uint32_t OCPolarity;    // TIM_OCPOLARITY_*
    uint32_t OCNPolarity;   // TIM_OCNPOLARITY_* (channels with a complementary output)
    uint32_t OCFastMode;    // TIM_OCFAST_*
    uint32_t OCIdleState;   // TIM_OCIDLESTATE_* (timers with a break function)
    uint32_t OCNIdleState;  // TIM_OCNIDLESTATE_*
} TIM_OC_InitTypeDef;

typedef struct {
    uint32_t OffStateRunMode;   // TIM_OSSR_*
    uint32_t OffStateIDLEMode;  // TIM_OSSI_*
    uint32_t LockLevel;         // TIM_LOCKLEVEL_*
    uint32_t DeadTime;          // DTG, 0..0xFF
    uint32_t BreakState;        // TIM_BREAK_*
    uint32_t BreakPolarity;     // TIM_BREAKPOLARITY_*
    uint32_t AutomaticOutput;   // TIM_AUTOMATICOUTPUT_*
} TIM_BreakDeadTimeConfigTypeDef;

extern "C" {

// Calls HAL_TIM_Base_MspInit on a handle in the reset state, then writes the
// counter mode, clock division, auto-reload preload, ARR, PSC and RCR and
// generates an update event so prescaler and repetition counter take effect now
// (the update flag is cleared again). The counter stays stopped. HAL_ERROR for a
// null handle or a value the timer cannot take.
HAL_StatusTypeDef HAL_TIM_Base_Init(TIM_HandleTypeDef* htim);
// Starts the counter. HAL_ERROR for a null handle.
HAL_StatusTypeDef HAL_TIM_Base_Start(TIM_HandleTypeDef* htim);
HAL_StatusTypeDef HAL_TIM_Base_Stop(TIM_HandleTypeDef* htim);

// Internal clock only (slave mode and external clock off); anything else HAL_ERROR.
HAL_StatusTypeDef HAL_TIM_ConfigClockSource(TIM_HandleTypeDef* htim,
                                            TIM_ClockConfigTypeDef* config);

// As HAL_TIM_Base_Init, with HAL_TIM_PWM_MspInit (empty by default) as the hook.
HAL_StatusTypeDef HAL_TIM_PWM_Init(TIM_HandleTypeDef* htim);

// Sets up one output channel while it is disabled: mode with compare preload,
// polarity, fast mode, compare value; on timers with a break function also the
// complementary polarity and both idle states. HAL_ERROR for bad values or a
// channel the timer lacks.
HAL_StatusTypeDef HAL_TIM_PWM_ConfigChannel(TIM_HandleTypeDef* htim, TIM_OC_InitTypeDef* config,
                                            uint32_t channel);

// Enables the channel's output (and, on timers with a break function, the main
// output MOE) and starts the counter.
HAL_StatusTypeDef HAL_TIM_PWM_Start(TIM_HandleTypeDef* htim, uint32_t channel);
// The same for the complementary output of channels 1..3 of TIM1-like timers
// (channel 1 only on TIM15/16/17).
HAL_StatusTypeDef HAL_TIMEx_PWMN_Start(TIM_HandleTypeDef* htim, uint32_t channel);

// Selects what drives TRGO and the master/slave synchronisation bit.
HAL_StatusTypeDef HAL_TIMEx_MasterConfigSynchronization(TIM_HandleTypeDef* htim,
                                                        TIM_MasterConfigTypeDef* config);

// Writes BDTR (dead time, lock, off states, break, automatic output); MOE stays as
// it was. HAL_ERROR on timers without a break function or for bad values.
HAL_StatusTypeDef HAL_TIMEx_ConfigBreakDeadTime(TIM_HandleTypeDef* htim,
                                                TIM_BreakDeadTimeConfigTypeDef* config);

// Hooks. The firmware defines HAL_TIM_Base_MspInit; HAL_TIM_PWM_MspInit has an
// empty default. HAL_TIM_MspPostInit is the firmware's own pin set-up after the
// channel configuration: the HAL never calls it.
void HAL_TIM_Base_MspInit(TIM_HandleTypeDef* htim);
void HAL_TIM_PWM_MspInit(TIM_HandleTypeDef* htim);
void HAL_TIM_MspPostInit(TIM_HandleTypeDef* htim);

}  // extern "C"
