// Independent watchdog.
#include "hal_internal.h"

namespace {

// A register update crosses into the LSI domain and takes up to about five LSI
// periods after the prescaler divides (at most 256 / 40 kHz each): well under 48 ms.
constexpr uint32_t kUpdateTimeoutTicks = 48u;

}  // namespace

extern "C" {

HAL_StatusTypeDef HAL_IWDG_Init(IWDG_HandleTypeDef* hiwdg) {
    if (hiwdg == nullptr || hiwdg->Instance == nullptr ||
        hiwdg->Init.Prescaler > IWDG_PRESCALER_256 || hiwdg->Init.Reload > IWDG_RLR_RL ||
        hiwdg->Init.Window > IWDG_WINR_WIN) {
        return HAL_ERROR;
    }
    IWDG_TypeDef* iwdg = hiwdg->Instance;
    // Starting first also starts LSI, which the status flags need to clear.
    iwdg->KR = IWDG_KEY_ENABLE;
    iwdg->KR = IWDG_KEY_WRITE_ACCESS_ENABLE;
    iwdg->PR = hiwdg->Init.Prescaler;
    iwdg->RLR = hiwdg->Init.Reload;
    const uint32_t tickStart = HAL_GetTick();
    const HAL_StatusTypeDef status = hal_detail::waitForFlag(
        iwdg->SR, IWDG_SR_PVU | IWDG_SR_RVU | IWDG_SR_WVU, 0u, tickStart, kUpdateTimeoutTicks);
    if (status != HAL_OK) {
        return status;
    }
    // Writing the window also reloads the counter; when it already holds the value
    // asked for, reload explicitly instead.
    const uint32_t winr = iwdg->WINR;
    if ((winr & IWDG_WINR_WIN) != hiwdg->Init.Window) {
        iwdg->WINR = hiwdg->Init.Window;
    } else {
        iwdg->KR = IWDG_KEY_RELOAD;
    }
    return HAL_OK;
}

HAL_StatusTypeDef HAL_IWDG_Refresh(IWDG_HandleTypeDef* hiwdg) {
    if (hiwdg == nullptr || hiwdg->Instance == nullptr) {
        return HAL_ERROR;
    }
    hiwdg->Instance->KR = IWDG_KEY_RELOAD;
    return HAL_OK;
}

}  // extern "C"
