// Vector table and reset code of the STM32F0 images (STM32F051 and STM32F072 share
// the same 16 core and 32 device vectors).
//
// Every handler is a weak alias of Default_Handler, so a handler the firmware defines
// (with C linkage, under the same name) replaces it at link time and every vector the
// firmware leaves alone ends in an endless loop, where a debugger finds it.
#include <cstdint>

extern "C" {

// Provided by the linker script.
extern uint32_t _estack;
extern uint32_t _sidata;
extern uint32_t _sdata;
extern uint32_t _edata;
extern uint32_t _sbss;
extern uint32_t _ebss;
using Initialiser = void (*)();
extern Initialiser __preinit_array_start[];
extern Initialiser __preinit_array_end[];
extern Initialiser __init_array_start[];
extern Initialiser __init_array_end[];

int main();

[[noreturn]] void Reset_Handler();
void Default_Handler();

// Clock and flash set-up before RAM is initialised: nothing to do, the images start
// from the 8 MHz internal oscillator and raise the clock in main. Weak, so a board can
// supply its own; it must not touch .data or .bss, which are not set up yet.
__attribute__((weak)) void SystemInit() {}

#define QUARN_WEAK_HANDLER(name) void name() __attribute__((weak, alias("Default_Handler")))

QUARN_WEAK_HANDLER(NMI_Handler);
QUARN_WEAK_HANDLER(HardFault_Handler);
QUARN_WEAK_HANDLER(SVC_Handler);
QUARN_WEAK_HANDLER(PendSV_Handler);
QUARN_WEAK_HANDLER(SysTick_Handler);
QUARN_WEAK_HANDLER(WWDG_IRQHandler);
QUARN_WEAK_HANDLER(PVD_VDDIO2_IRQHandler);
QUARN_WEAK_HANDLER(RTC_IRQHandler);
QUARN_WEAK_HANDLER(FLASH_IRQHandler);
QUARN_WEAK_HANDLER(RCC_CRS_IRQHandler);
QUARN_WEAK_HANDLER(EXTI0_1_IRQHandler);
QUARN_WEAK_HANDLER(EXTI2_3_IRQHandler);
QUARN_WEAK_HANDLER(EXTI4_15_IRQHandler);
QUARN_WEAK_HANDLER(TSC_IRQHandler);
QUARN_WEAK_HANDLER(DMA1_Channel1_IRQHandler);
QUARN_WEAK_HANDLER(DMA1_Channel2_3_IRQHandler);
QUARN_WEAK_HANDLER(DMA1_Channel4_5_6_7_IRQHandler);
QUARN_WEAK_HANDLER(ADC1_COMP_IRQHandler);
QUARN_WEAK_HANDLER(TIM1_BRK_UP_TRG_COM_IRQHandler);
QUARN_WEAK_HANDLER(TIM1_CC_IRQHandler);
QUARN_WEAK_HANDLER(TIM2_IRQHandler);
QUARN_WEAK_HANDLER(TIM3_IRQHandler);
QUARN_WEAK_HANDLER(TIM6_DAC_IRQHandler);
QUARN_WEAK_HANDLER(TIM7_IRQHandler);
QUARN_WEAK_HANDLER(TIM14_IRQHandler);
QUARN_WEAK_HANDLER(TIM15_IRQHandler);
QUARN_WEAK_HANDLER(TIM16_IRQHandler);
QUARN_WEAK_HANDLER(TIM17_IRQHandler);
QUARN_WEAK_HANDLER(I2C1_IRQHandler);
QUARN_WEAK_HANDLER(I2C2_IRQHandler);
QUARN_WEAK_HANDLER(SPI1_IRQHandler);
QUARN_WEAK_HANDLER(SPI2_IRQHandler);
QUARN_WEAK_HANDLER(USART1_IRQHandler);
QUARN_WEAK_HANDLER(USART2_IRQHandler);
QUARN_WEAK_HANDLER(USART3_4_IRQHandler);
QUARN_WEAK_HANDLER(CEC_CAN_IRQHandler);
QUARN_WEAK_HANDLER(USB_IRQHandler);

#undef QUARN_WEAK_HANDLER

}  // extern "C"

namespace {

using Vector = void (*)();

constexpr unsigned kCoreVectors = 16;
constexpr unsigned kDeviceVectors = 32;

// Entry 0 is the initial stack pointer, which the core loads before it fetches
// entry 1; the reserved entries stay 0.
__attribute__((section(".isr_vector"), used))
const Vector vectorTable[kCoreVectors + kDeviceVectors] = {
    reinterpret_cast<Vector>(&_estack),
    Reset_Handler,
    NMI_Handler,
    HardFault_Handler,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    SVC_Handler,
    nullptr,
    nullptr,
    PendSV_Handler,
    SysTick_Handler,
    WWDG_IRQHandler,                 // 0
    PVD_VDDIO2_IRQHandler,           // 1
    RTC_IRQHandler,                  // 2
    FLASH_IRQHandler,                // 3
    RCC_CRS_IRQHandler,              // 4
    EXTI0_1_IRQHandler,              // 5
    EXTI2_3_IRQHandler,              // 6
    EXTI4_15_IRQHandler,             // 7
    TSC_IRQHandler,                  // 8
    DMA1_Channel1_IRQHandler,        // 9
    DMA1_Channel2_3_IRQHandler,      // 10
    DMA1_Channel4_5_6_7_IRQHandler,  // 11
    ADC1_COMP_IRQHandler,            // 12: the sample interrupt
    TIM1_BRK_UP_TRG_COM_IRQHandler,  // 13
    TIM1_CC_IRQHandler,              // 14
    TIM2_IRQHandler,                 // 15
    TIM3_IRQHandler,                 // 16
    TIM6_DAC_IRQHandler,             // 17
    TIM7_IRQHandler,                 // 18
    TIM14_IRQHandler,                // 19
    TIM15_IRQHandler,                // 20
    TIM16_IRQHandler,                // 21
    TIM17_IRQHandler,                // 22
    I2C1_IRQHandler,                 // 23
    I2C2_IRQHandler,                 // 24
    SPI1_IRQHandler,                 // 25
    SPI2_IRQHandler,                 // 26
    USART1_IRQHandler,               // 27
    USART2_IRQHandler,               // 28
    USART3_4_IRQHandler,             // 29
    CEC_CAN_IRQHandler,              // 30
    USB_IRQHandler,                  // 31
};

// Word loops rather than memcpy/memset: the C library is not set up yet, and the
// linker script aligns all four bounds to 4 bytes. The volatile stores keep the
// compiler from turning the loops back into library calls.
void copyData() {
    const uint32_t* from = &_sidata;
    for (volatile uint32_t* to = &_sdata; to < &_edata;) {
        *to++ = *from++;
    }
}

void clearBss() {
    for (volatile uint32_t* to = &_sbss; to < &_ebss;) {
        *to++ = 0;
    }
}

void runInitialisers(Initialiser* begin, Initialiser* end) {
    for (Initialiser* entry = begin; entry < end; ++entry) {
        (*entry)();
    }
}

}  // namespace

extern "C" {

// Runs on the stack Reset_Handler has just set: RAM, static initialisers, main.
[[noreturn]] __attribute__((used, noinline)) void resetSequence() {
    SystemInit();
    copyData();
    clearBss();
    runInitialisers(__preinit_array_start, __preinit_array_end);
    runInitialisers(__init_array_start, __init_array_end);
    main();
    for (;;) {
    }
}

// The core already loaded SP from entry 0; setting it again makes a debugger's
// "jump to Reset_Handler" start from the same clean stack. Naked, because no frame
// may be pushed before the stack pointer is valid.
__attribute__((naked, noreturn)) void Reset_Handler() {
    __asm volatile(
        "ldr r0, =_estack\n"
        "mov sp, r0\n"
        "bl resetSequence\n");
}

// Every vector the firmware does not claim. Also the target of an unexpected
// interrupt, so it must never return into the code it interrupted.
void Default_Handler() {
    for (;;) {
    }
}

}  // extern "C"
