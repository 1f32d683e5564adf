// ADC1: one regular sequence, triggered by software or by a timer, polled or with
// interrupts. No calibration is run by these operations.
#pragma once

#include "hal_def.h"

// Clock: asynchronous (the ADC's own 14 MHz oscillator) or PCLK divided.
constexpr uint32_t ADC_CLOCK_ASYNC_DIV1 = 0u << 30;
constexpr uint32_t ADC_CLOCK_SYNC_PCLK_DIV2 = 1u << 30;
constexpr uint32_t ADC_CLOCK_SYNC_PCLK_DIV4 = 2u << 30;

constexpr uint32_t ADC_RESOLUTION_12B = 0u << 3;
constexpr uint32_t ADC_RESOLUTION_10B = 1u << 3;
constexpr uint32_t ADC_RESOLUTION_8B = 2u << 3;
constexpr uint32_t ADC_RESOLUTION_6B = 3u << 3;

constexpr uint32_t ADC_DATAALIGN_RIGHT = 0u;
constexpr uint32_t ADC_DATAALIGN_LEFT = ADC_CFGR1_ALIGN;

constexpr uint32_t ADC_SCAN_DIRECTION_FORWARD = 1u;
constexpr uint32_t ADC_SCAN_DIRECTION_BACKWARD = 2u;

// Which event completes a conversion for the handle: each conversion, or the whole
// sequence (the interrupt variant of start then enables EOS rather than EOC).
constexpr uint32_t ADC_EOC_SINGLE_CONV = ADC_ISR_EOC;
constexpr uint32_t ADC_EOC_SEQ_CONV = ADC_ISR_EOS;

// Trigger: EXTSEL value (TRGx), or software start.
constexpr uint32_t ADC_EXTERNALTRIGCONV_T1_TRGO = 0u;
constexpr uint32_t ADC_EXTERNALTRIGCONV_T1_CC4 = 1u;
constexpr uint32_t ADC_EXTERNALTRIGCONV_T2_TRGO = 2u;
constexpr uint32_t ADC_EXTERNALTRIGCONV_T3_TRGO = 3u;
constexpr uint32_t ADC_EXTERNALTRIGCONV_T15_TRGO = 4u;
constexpr uint32_t ADC_SOFTWARE_START = 0x100u;

constexpr uint32_t ADC_EXTERNALTRIGCONVEDGE_NONE = 0u << ADC_CFGR1_EXTEN_Pos;
constexpr uint32_t ADC_EXTERNALTRIGCONVEDGE_RISING = 1u << ADC_CFGR1_EXTEN_Pos;
constexpr uint32_t ADC_EXTERNALTRIGCONVEDGE_FALLING = 2u << ADC_CFGR1_EXTEN_Pos;
constexpr uint32_t ADC_EXTERNALTRIGCONVEDGE_RISINGFALLING = 3u << ADC_CFGR1_EXTEN_Pos;

// Overrun: keep the unread value (and report an error) or overwrite it.
constexpr uint32_t ADC_OVR_DATA_PRESERVED = 0u;
constexpr uint32_t ADC_OVR_DATA_OVERWRITTEN = ADC_CFGR1_OVRMOD;

constexpr uint32_t ADC_CHANNEL_0 = 0u;
constexpr uint32_t ADC_CHANNEL_1 = 1u;
constexpr uint32_t ADC_CHANNEL_16 = 16u;  // temperature sensor
constexpr uint32_t ADC_CHANNEL_TEMPSENSOR = ADC_CHANNEL_16;
constexpr uint32_t ADC_CHANNEL_17 = 17u;  // internal reference
constexpr uint32_t ADC_CHANNEL_VREFINT = ADC_CHANNEL_17;
constexpr uint32_t ADC_CHANNEL_18 = 18u;  // VBAT / 2
constexpr uint32_t ADC_CHANNEL_VBAT = ADC_CHANNEL_18;

// The F0 sequencer converts the selected channels in channel order: a channel is
// either in the sequence or not.
constexpr uint32_t ADC_RANK_CHANNEL_NUMBER = 0x1000u;
constexpr uint32_t ADC_RANK_NONE = 0x1001u;

// Sampling time (SMP field), shared by every channel.
constexpr uint32_t ADC_SAMPLETIME_1CYCLE_5 = 0u;
constexpr uint32_t ADC_SAMPLETIME_7CYCLES_5 = 1u;
constexpr uint32_t ADC_SAMPLETIME_13CYCLES_5 = 2u;
constexpr uint32_t ADC_SAMPLETIME_28CYCLES_5 = 3u;
constexpr uint32_t ADC_SAMPLETIME_41CYCLES_5 = 4u;
constexpr uint32_t ADC_SAMPLETIME_55CYCLES_5 = 5u;
constexpr uint32_t ADC_SAMPLETIME_71CYCLES_5 = 6u;
constexpr uint32_t ADC_SAMPLETIME_239CYCLES_5 = 7u;

// Handle State bits.
constexpr uint32_t HAL_ADC_STATE_RESET = 0x000u;
constexpr uint32_t HAL_ADC_STATE_READY = 0x001u;
constexpr uint32_t HAL_ADC_STATE_BUSY_INTERNAL = 0x002u;
constexpr uint32_t HAL_ADC_STATE_TIMEOUT = 0x004u;
constexpr uint32_t HAL_ADC_STATE_ERROR_INTERNAL = 0x010u;
constexpr uint32_t HAL_ADC_STATE_ERROR_CONFIG = 0x020u;
constexpr uint32_t HAL_ADC_STATE_REG_BUSY = 0x100u;  // regular conversions armed
constexpr uint32_t HAL_ADC_STATE_REG_EOC = 0x200u;   // a conversion result is there
constexpr uint32_t HAL_ADC_STATE_REG_OVR = 0x400u;   // an overrun happened

// Handle ErrorCode bits.
constexpr uint32_t HAL_ADC_ERROR_NONE = 0x00u;
constexpr uint32_t HAL_ADC_ERROR_INTERNAL = 0x01u;
constexpr uint32_t HAL_ADC_ERROR_OVR = 0x02u;

typedef struct {
    uint32_t ClockPrescaler;         // ADC_CLOCK_*
    uint32_t Resolution;             // ADC_RESOLUTION_*
    uint32_t DataAlign;              // ADC_DATAALIGN_*
    uint32_t ScanConvMode;           // ADC_SCAN_DIRECTION_*
    uint32_t EOCSelection;           // ADC_EOC_*
    uint32_t LowPowerAutoWait;       // ENABLE / DISABLE
    uint32_t LowPowerAutoPowerOff;   // ENABLE / DISABLE
    uint32_t ContinuousConvMode;     // ENABLE / DISABLE
    uint32_t DiscontinuousConvMode;  // ENABLE / DISABLE (not with continuous)
    uint32_t ExternalTrigConv;       // ADC_EXTERNALTRIGCONV_* or ADC_SOFTWARE_START
    uint32_t ExternalTrigConvEdge;   // ADC_EXTERNALTRIGCONVEDGE_*
    uint32_t DMAContinuousRequests;  // ENABLE / DISABLE (DMA itself is not driven)
    uint32_t Overrun;                // ADC_OVR_*
} ADC_InitTypeDef;

typedef struct {
    ADC_TypeDef* Instance;
    ADC_InitTypeDef Init;
    volatile uint32_t State;      // HAL_ADC_STATE_* bits
    volatile uint32_t ErrorCode;  // HAL_ADC_ERROR_* bits
} ADC_HandleTypeDef;

typedef struct {
    uint32_t Channel;       // ADC_CHANNEL_0 .. ADC_CHANNEL_18
    uint32_t Rank;          // ADC_RANK_CHANNEL_NUMBER (add) or ADC_RANK_NONE (remove)
    uint32_t SamplingTime;  // ADC_SAMPLETIME_*
} ADC_ChannelConfTypeDef;

extern "C" {

// Calls HAL_ADC_MspInit on a handle in the reset state, then writes the clock mode
// and CFGR1 from Init with the ADC disabled. Returns HAL_ERROR for a null handle,
// a bad or contradictory setting, or an ADC that is converting; HAL_TIMEOUT when
// the ADC does not disable in time.
HAL_StatusTypeDef HAL_ADC_Init(ADC_HandleTypeDef* hadc);

// Adds the channel to (or removes it from) the sequence and sets the sampling
// time. Channels 16, 17 and 18 also switch on their internal source in the common
// CCR (TSEN, VREFEN, VBATEN); for the temperature sensor it then waits the
// sensor's settling time (about 10 us). HAL_ERROR for bad values or while the ADC
// is converting.
HAL_StatusTypeDef HAL_ADC_ConfigChannel(ADC_HandleTypeDef* hadc, ADC_ChannelConfTypeDef* config);

// Enables the ADC (waiting for ADRDY), clears the conversion flags and starts the
// sequence, which with an external trigger converts on each trigger edge. Leaves
// the interrupt enables (IER) exactly as they are. HAL_BUSY when already started;
// HAL_ERROR or HAL_TIMEOUT when the ADC does not become ready.
HAL_StatusTypeDef HAL_ADC_Start(ADC_HandleTypeDef* hadc);

// As HAL_ADC_Start, and enables the end-of-conversion interrupt chosen by
// EOCSelection (EOS for ADC_EOC_SEQ_CONV, EOC for ADC_EOC_SINGLE_CONV) and the
// overrun interrupt, before the sequence starts.
HAL_StatusTypeDef HAL_ADC_Start_IT(ADC_HandleTypeDef* hadc);

// Stops conversions and disables the ADC. HAL_TIMEOUT when it does not stop.
HAL_StatusTypeDef HAL_ADC_Stop(ADC_HandleTypeDef* hadc);

// Interrupt service for the handle. End of conversion or sequence (an enabled
// flag that is set): the handle's State gets REG_EOC, the conversion-complete
// callback runs, then EOC and EOS are cleared (EOC only for ADC_EOC_SINGLE_CONV).
// The data register is not read. Overrun: in data-preserved mode the handle's
// ErrorCode gets HAL_ADC_ERROR_OVR, the flag is cleared and the error callback
// runs; in overwrite mode the flag is only cleared.
void HAL_ADC_IRQHandler(ADC_HandleTypeDef* hadc);

uint32_t HAL_ADC_GetValue(ADC_HandleTypeDef* hadc);

// Hooks. The firmware defines HAL_ADC_MspInit; the callbacks have empty defaults.
void HAL_ADC_MspInit(ADC_HandleTypeDef* hadc);
void HAL_ADC_ConvCpltCallback(ADC_HandleTypeDef* hadc);
void HAL_ADC_ErrorCallback(ADC_HandleTypeDef* hadc);

}  // extern "C"

// HAL_ADC_IRQHandler itself, inlined into the caller: the same flag tests, state
// and error bits, flag clears and callbacks, for an interrupt handler that runs on
// every conversion and should not pay a call for them.
[[gnu::always_inline]] inline void HAL_ADC_IRQHandlerInline(ADC_HandleTypeDef* hadc) {
    if (hadc == nullptr || hadc->Instance == nullptr) {
        return;
    }
    ADC_TypeDef* adc = hadc->Instance;
    const uint32_t isr = adc->ISR;
    // Each enable sits at its flag's bit, so one AND gives the flags that are both set
    // and enabled, and one test each event.
    static_assert(ADC_IER_EOCIE == ADC_ISR_EOC && ADC_IER_EOSIE == ADC_ISR_EOS &&
                  ADC_IER_OVRIE == ADC_ISR_OVR);
    const uint32_t raised = isr & adc->IER;

    if ((raised & (ADC_ISR_EOC | ADC_ISR_EOS)) != 0u) {
        hadc->State = hadc->State | HAL_ADC_STATE_REG_EOC;
        // A software-started single sequence is over at its end; a triggered or
        // continuous one stays armed.
        const ADC_InitTypeDef& init = hadc->Init;
        if (init.ExternalTrigConv == ADC_SOFTWARE_START && init.ContinuousConvMode == DISABLE &&
            (isr & ADC_ISR_EOS) != 0u) {
            hadc->State = (hadc->State & ~HAL_ADC_STATE_REG_BUSY) | HAL_ADC_STATE_READY;
        }
        HAL_ADC_ConvCpltCallback(hadc);
        // Write-1-to-clear; the data register stays unread for the application.
        adc->ISR =
            init.EOCSelection == ADC_EOC_SEQ_CONV ? (ADC_ISR_EOC | ADC_ISR_EOS) : ADC_ISR_EOC;
    }

    if ((raised & ADC_ISR_OVR) != 0u) {
        // In overwrite mode an overrun loses nothing the application asked to keep.
        if (hadc->Init.Overrun == ADC_OVR_DATA_PRESERVED) {
            hadc->State = hadc->State | HAL_ADC_STATE_REG_OVR;
            hadc->ErrorCode = hadc->ErrorCode | HAL_ADC_ERROR_OVR;
            adc->ISR = ADC_ISR_OVR;
            HAL_ADC_ErrorCallback(hadc);
        } else {
            adc->ISR = ADC_ISR_OVR;
        }
    }
}
