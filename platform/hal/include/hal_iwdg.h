// Independent watchdog, clocked by LSI (about 40 kHz).
#pragma once

#include "hal_def.h"

constexpr uint32_t IWDG_PRESCALER_4 = 0u;
constexpr uint32_t IWDG_PRESCALER_8 = 1u;
constexpr uint32_t IWDG_PRESCALER_16 = 2u;
constexpr uint32_t IWDG_PRESCALER_32 = 3u;
constexpr uint32_t IWDG_PRESCALER_64 = 4u;
constexpr uint32_t IWDG_PRESCALER_128 = 5u;
constexpr uint32_t IWDG_PRESCALER_256 = 6u;

// A window equal to the largest count accepts a refresh at any time.
constexpr uint32_t IWDG_WINDOW_DISABLE = 0xFFFu;

typedef struct {
    uint32_t Prescaler;  // IWDG_PRESCALER_*
    uint32_t Reload;     // 0..0xFFF: the counter counts down from here
    uint32_t Window;     // 0..0xFFF: a refresh is accepted only at a count <= Window
} IWDG_InitTypeDef;

typedef struct {
    IWDG_TypeDef* Instance;
    IWDG_InitTypeDef Init;
} IWDG_HandleTypeDef;

extern "C" {

// Starts the watchdog (it cannot be stopped again), writes prescaler and reload,
// waits until both are taken over, then writes the window (which also reloads the
// counter) or, when the window is already as asked, refreshes. HAL_ERROR for a
// null handle or values out of range, HAL_TIMEOUT when the status register does
// not clear in time; the watchdog runs in either case.
HAL_StatusTypeDef HAL_IWDG_Init(IWDG_HandleTypeDef* hiwdg);

// Reloads the counter. HAL_ERROR for a null handle.
HAL_StatusTypeDef HAL_IWDG_Refresh(IWDG_HandleTypeDef* hiwdg);

}  // extern "C"
