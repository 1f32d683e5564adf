// HAL start-up, the 1 ms tick, NVIC and the shared wait helpers.
#include "hal_calc.h"
#include "hal_internal.h"

extern "C" {

uint32_t SystemCoreClock = HSI_VALUE;

}  // extern "C"

namespace {

volatile uint32_t uwTick = 0;
uint32_t uwTickPrio = 0;

constexpr uint32_t kLowestPriority = (1u << NVIC_PRIO_BITS) - 1u;

uint32_t clampPriority(uint32_t priority) {
    return priority > kLowestPriority ? kLowestPriority : priority;
}

// The priority registers hold four 8-bit fields a word and take word accesses only:
// read-modify-write the one field.
void writePriorityField(Reg32& reg, uint32_t field, uint32_t priority) {
    const uint32_t shift = 8u * field;
    const uint32_t value = reg;
    reg = (value & ~(0xFFu << shift)) | ((priority << (8u - NVIC_PRIO_BITS)) << shift);
}

uint32_t readPriorityField(Reg32& reg, uint32_t field) {
    const uint32_t value = reg;
    return ((value >> (8u * field)) & 0xFFu) >> (8u - NVIC_PRIO_BITS);
}

// System exceptions -5 (SVCall), -2 (PendSV), -1 (SysTick) live in SHPR2/SHPR3:
// exception number 11, 14, 15, field (number & 3) of SHPR[(number - 8) / 4].
Reg32* systemPriorityRegister(int32_t irq, uint32_t* field) {
    const uint32_t number = static_cast<uint32_t>(irq + 16);
    if (number < 8u || number > 15u) {
        return nullptr;  // NMI and HardFault have fixed priorities
    }
    *field = number & 3u;
    return &SCB->SHPR[(number - 8u) / 4u];
}

}  // namespace

extern "C" {

HAL_StatusTypeDef HAL_Init(void) {
    FLASH->ACR |= FLASH_ACR_PRFTBE;
    if (HAL_InitTick(uwTickPrio) != HAL_OK) {
        return HAL_ERROR;
    }
    HAL_MspInit();
    return HAL_OK;
}

void HAL_SetTickPriority(uint32_t tickPriority) {
    uwTickPrio = clampPriority(tickPriority);
}

uint32_t HAL_GetTickPrio(void) {
    return uwTickPrio;
}

HAL_StatusTypeDef HAL_InitTick(uint32_t tickPriority) {
    const uint32_t reload = hal_calc::sysTickReload(SystemCoreClock, 1000u);
    if (tickPriority > kLowestPriority || reload == 0u) {
        return HAL_ERROR;
    }
    // Stop the counter while it is reprogrammed so no tick comes from a half-set
    // period.
    SysTick->CTRL = 0u;
    SysTick->LOAD = reload;
    HAL_NVIC_SetPriority(SysTick_IRQn, tickPriority, 0u);
    SysTick->VAL = 0u;
    SysTick->CTRL = SysTick_CTRL_CLKSOURCE | SysTick_CTRL_TICKINT | SysTick_CTRL_ENABLE;
    uwTickPrio = tickPriority;
    return HAL_OK;
}

void HAL_IncTick(void) {
    uwTick = uwTick + 1u;
}

uint32_t HAL_GetTick(void) {
    return uwTick;
}

void HAL_NVIC_SetPriority(IRQn_Type irq, uint32_t preemptPriority, uint32_t subPriority) {
    (void)subPriority;  // the Cortex-M0 has no priority grouping
    const uint32_t priority = clampPriority(preemptPriority);
    const int32_t n = irq;
    if (n >= 0) {
        writePriorityField(NVIC->IP[static_cast<uint32_t>(n) / 4u], static_cast<uint32_t>(n) & 3u,
                           priority);
        return;
    }
    uint32_t field = 0;
    Reg32* reg = systemPriorityRegister(n, &field);
    if (reg != nullptr) {
        writePriorityField(*reg, field, priority);
    }
}

uint32_t HAL_NVIC_GetPriority(IRQn_Type irq) {
    const int32_t n = irq;
    if (n >= 0) {
        return readPriorityField(NVIC->IP[static_cast<uint32_t>(n) / 4u],
                                 static_cast<uint32_t>(n) & 3u);
    }
    uint32_t field = 0;
    Reg32* reg = systemPriorityRegister(n, &field);
    return reg != nullptr ? readPriorityField(*reg, field) : 0u;
}

void HAL_NVIC_EnableIRQ(IRQn_Type irq) {
    if (irq >= 0) {
        NVIC->ISER[0] = 1u << (static_cast<uint32_t>(irq) & 31u);
    }
}

void HAL_NVIC_DisableIRQ(IRQn_Type irq) {
    if (irq >= 0) {
        NVIC->ICER[0] = 1u << (static_cast<uint32_t>(irq) & 31u);
    }
}

void HAL_NVIC_ClearPendingIRQ(IRQn_Type irq) {
    if (irq >= 0) {
        NVIC->ICPR[0] = 1u << (static_cast<uint32_t>(irq) & 31u);
    }
}

}  // extern "C"

namespace hal_detail {

HAL_StatusTypeDef waitForFlag(Reg32& reg, uint32_t mask, uint32_t expected, uint32_t tickStart,
                              uint32_t timeoutTicks) {
    const uint64_t pollLimit =
        hal_calc::pollBudget(SystemCoreClock, timeoutTicks, kMinCyclesPerPoll);
    for (uint64_t polls = 0;; ++polls) {
        const uint32_t value = reg;
        if ((value & mask) == expected) {
            return HAL_OK;
        }
        if ((HAL_GetTick() - tickStart) > timeoutTicks || polls >= pollLimit) {
            return HAL_TIMEOUT;
        }
    }
}

void delayMicroseconds(uint32_t microseconds) {
    uint32_t cyclesPerMicrosecond = SystemCoreClock / 1000000u;
    if (cyclesPerMicrosecond == 0u) {
        cyclesPerMicrosecond = 1u;
    }
    const uint32_t target = microseconds * cyclesPerMicrosecond;
    const uint32_t ctrl = SysTick->CTRL;
    const uint32_t period = (SysTick->LOAD & SysTick_LOAD_RELOAD) + 1u;
    const bool measured = (ctrl & SysTick_CTRL_ENABLE) != 0u && period > 1u;
    uint32_t last = SysTick->VAL;
    uint32_t elapsed = 0;
    // Polls alone already take at least `target` cycles; SysTick ends the wait sooner.
    for (uint32_t polls = 0; polls <= target / kMinCyclesPerPoll; ++polls) {
        const uint32_t now = SysTick->VAL;
        if (measured) {
            // SysTick counts down and reloads at zero.
            elapsed += (last >= now) ? (last - now) : (last + period - now);
            if (elapsed >= target) {
                return;
            }
        }
        last = now;
    }
}

}  // namespace hal_detail
