// Register blocks, instances and bit names of the STM32F0 peripherals the firmware
// and our HAL use, with the offsets of the chip (reference manual of the STM32F0x1,
// F0x2 and F0x8 family, and the Cortex-M0 system control space).
//
// Every register is a `Reg32`, which the backend header defines: a plain volatile
// word on the chip, a 4-byte cell that forwards each access to a peripheral model in
// the simulator. Instances are pointer expressions built with platformPeripheral(),
// so `TIM1->ARR = 2400;` is the same source on both backends.
//
// Rules for code that uses these blocks (they keep the simulator's cells honest):
// read a register into a local before testing several bits, and never assign one
// register directly to another (`A->X = B->Y;`): go through a uint32_t.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform_backend.h"

static_assert(sizeof(Reg32) == 4, "a register cell must be one 32-bit word");

// ---------------------------------------------------------------------------------
// Register blocks
// ---------------------------------------------------------------------------------

struct ADC_TypeDef {
    Reg32 ISR;           // 0x00 interrupt and status
    Reg32 IER;           // 0x04 interrupt enable
    Reg32 CR;            // 0x08 control
    Reg32 CFGR1;         // 0x0C configuration 1
    Reg32 CFGR2;         // 0x10 configuration 2 (clock mode)
    Reg32 SMPR;          // 0x14 sampling time
    Reg32 RESERVED1;     // 0x18
    Reg32 RESERVED2;     // 0x1C
    Reg32 TR;            // 0x20 analog watchdog thresholds
    Reg32 RESERVED3;     // 0x24
    Reg32 CHSELR;        // 0x28 channel selection
    Reg32 RESERVED4[5];  // 0x2C..0x3C
    Reg32 DR;            // 0x40 data
};

struct ADC_Common_TypeDef {
    Reg32 CCR;  // 0x308 from ADC1: VREFEN, TSEN, VBATEN
};

struct TIM_TypeDef {
    Reg32 CR1;    // 0x00
    Reg32 CR2;    // 0x04
    Reg32 SMCR;   // 0x08
    Reg32 DIER;   // 0x0C
    Reg32 SR;     // 0x10
    Reg32 EGR;    // 0x14
    Reg32 CCMR1;  // 0x18
    Reg32 CCMR2;  // 0x1C
    Reg32 CCER;   // 0x20
    Reg32 CNT;    // 0x24
    Reg32 PSC;    // 0x28
    Reg32 ARR;    // 0x2C
    Reg32 RCR;    // 0x30
    Reg32 CCR1;   // 0x34
    Reg32 CCR2;   // 0x38
    Reg32 CCR3;   // 0x3C
    Reg32 CCR4;   // 0x40
    Reg32 BDTR;   // 0x44
    Reg32 DCR;    // 0x48
    Reg32 DMAR;   // 0x4C
    Reg32 OR;     // 0x50
};

struct USART_TypeDef {
    Reg32 CR1;   // 0x00
    Reg32 CR2;   // 0x04
    Reg32 CR3;   // 0x08
    Reg32 BRR;   // 0x0C
    Reg32 GTPR;  // 0x10
    Reg32 RTOR;  // 0x14
    Reg32 RQR;   // 0x18
    Reg32 ISR;   // 0x1C
    Reg32 ICR;   // 0x20
    Reg32 RDR;   // 0x24
    Reg32 TDR;   // 0x28
};

struct GPIO_TypeDef {
    Reg32 MODER;    // 0x00
    Reg32 OTYPER;   // 0x04
    Reg32 OSPEEDR;  // 0x08
    Reg32 PUPDR;    // 0x0C
    Reg32 IDR;      // 0x10
    Reg32 ODR;      // 0x14
    Reg32 BSRR;     // 0x18
    Reg32 LCKR;     // 0x1C
    Reg32 AFR[2];   // 0x20 AFRL, 0x24 AFRH
    Reg32 BRR;      // 0x28
};

struct RCC_TypeDef {
    Reg32 CR;        // 0x00
    Reg32 CFGR;      // 0x04
    Reg32 CIR;       // 0x08
    Reg32 APB2RSTR;  // 0x0C
    Reg32 APB1RSTR;  // 0x10
    Reg32 AHBENR;    // 0x14
    Reg32 APB2ENR;   // 0x18
    Reg32 APB1ENR;   // 0x1C
    Reg32 BDCR;      // 0x20
    Reg32 CSR;       // 0x24
    Reg32 AHBRSTR;   // 0x28
    Reg32 CFGR2;     // 0x2C
    Reg32 CFGR3;     // 0x30
    Reg32 CR2;       // 0x34
};

struct IWDG_TypeDef {
    Reg32 KR;    // 0x00
    Reg32 PR;    // 0x04
    Reg32 RLR;   // 0x08
    Reg32 SR;    // 0x0C
    Reg32 WINR;  // 0x10
};

struct FLASH_TypeDef {
    Reg32 ACR;       // 0x00
    Reg32 KEYR;      // 0x04
    Reg32 OPTKEYR;   // 0x08
    Reg32 SR;        // 0x0C
    Reg32 CR;        // 0x10
    Reg32 AR;        // 0x14
    Reg32 RESERVED;  // 0x18
    Reg32 OBR;       // 0x1C
    Reg32 WRPR;      // 0x20
};

// Debug support block: the device ID and the debug freeze settings. The HAL does not
// read it: the chip line an image runs on is fixed when the image is built.
struct DBGMCU_TypeDef {
    Reg32 IDCODE;  // 0x00
    Reg32 CR;      // 0x04
    Reg32 APB1FZ;  // 0x08
    Reg32 APB2FZ;  // 0x0C
};

struct SysTick_Type {
    Reg32 CTRL;   // 0x00
    Reg32 LOAD;   // 0x04
    Reg32 VAL;    // 0x08
    Reg32 CALIB;  // 0x0C
};

// Cortex-M0: one word of each bank serves the 32 external interrupts; priority
// registers are word-access only.
struct NVIC_Type {
    Reg32 ISER[1];  // 0x000
    Reg32 RESERVED0[31];
    Reg32 ICER[1];  // 0x080
    Reg32 RESERVED1[31];
    Reg32 ISPR[1];  // 0x100
    Reg32 RESERVED2[31];
    Reg32 ICPR[1];  // 0x180
    Reg32 RESERVED3[31];
    Reg32 RESERVED4[64];
    Reg32 IP[8];  // 0x300
};

struct SCB_Type {
    Reg32 CPUID;      // 0x00
    Reg32 ICSR;       // 0x04
    Reg32 RESERVED0;  // 0x08
    Reg32 AIRCR;      // 0x0C
    Reg32 SCR;        // 0x10
    Reg32 CCR;        // 0x14
    Reg32 RESERVED1;  // 0x18
    Reg32 SHPR[2];    // 0x1C SHPR2 (SVCall), 0x20 SHPR3 (PendSV, SysTick)
    Reg32 SHCSR;      // 0x24
};

// The simulator's register storage must keep the chip's layout, so pin it here.
static_assert(offsetof(ADC_TypeDef, CHSELR) == 0x28 && offsetof(ADC_TypeDef, DR) == 0x40);
static_assert(offsetof(TIM_TypeDef, CNT) == 0x24 && offsetof(TIM_TypeDef, RCR) == 0x30 &&
              offsetof(TIM_TypeDef, BDTR) == 0x44 && offsetof(TIM_TypeDef, OR) == 0x50);
static_assert(offsetof(USART_TypeDef, ISR) == 0x1C && offsetof(USART_TypeDef, TDR) == 0x28);
static_assert(offsetof(GPIO_TypeDef, AFR) == 0x20 && offsetof(GPIO_TypeDef, BRR) == 0x28);
static_assert(offsetof(RCC_TypeDef, CSR) == 0x24 && offsetof(RCC_TypeDef, CR2) == 0x34);
static_assert(offsetof(IWDG_TypeDef, WINR) == 0x10);
static_assert(offsetof(FLASH_TypeDef, WRPR) == 0x20);
static_assert(offsetof(NVIC_Type, ICER) == 0x080 && offsetof(NVIC_Type, ICPR) == 0x180 &&
              offsetof(NVIC_Type, IP) == 0x300);
static_assert(offsetof(SCB_Type, SHPR) == 0x1C && offsetof(SCB_Type, SHCSR) == 0x24);

// ---------------------------------------------------------------------------------
// Base addresses and instances
// ---------------------------------------------------------------------------------

constexpr uintptr_t USART2_BASE = 0x40004400u;
constexpr uintptr_t IWDG_BASE = 0x40003000u;
constexpr uintptr_t PWR_BASE = 0x40007000u;
constexpr uintptr_t SYSCFG_BASE = 0x40010000u;
constexpr uintptr_t ADC1_BASE = 0x40012400u;
constexpr uintptr_t ADC_COMMON_BASE = 0x40012708u;
constexpr uintptr_t TIM1_BASE = 0x40012C00u;
constexpr uintptr_t USART1_BASE = 0x40013800u;
constexpr uintptr_t TIM17_BASE = 0x40014800u;
constexpr uintptr_t DBGMCU_BASE = 0x40015800u;
constexpr uintptr_t RCC_BASE = 0x40021000u;
constexpr uintptr_t FLASH_R_BASE = 0x40022000u;
constexpr uintptr_t GPIOA_BASE = 0x48000000u;
constexpr uintptr_t GPIOB_BASE = 0x48000400u;
constexpr uintptr_t GPIOC_BASE = 0x48000800u;
constexpr uintptr_t SCS_BASE = 0xE000E000u;  // system control space: SysTick, NVIC, SCB
constexpr uintptr_t SysTick_BASE = 0xE000E010u;
constexpr uintptr_t NVIC_BASE = 0xE000E100u;
constexpr uintptr_t SCB_BASE = 0xE000ED00u;

// Factory data in system memory (16-bit words).
constexpr uintptr_t TS_CAL1_ADDRESS = 0x1FFFF7B8u;      // sensor reading at 30 degC, 3.3 V
constexpr uintptr_t VREFINT_CAL_ADDRESS = 0x1FFFF7BAu;  // internal reference at 3.3 V
constexpr uintptr_t TS_CAL2_ADDRESS = 0x1FFFF7C2u;      // sensor reading at 110 degC, 3.3 V

#define ADC1 (platformPeripheral<ADC_TypeDef>(ADC1_BASE))
#define ADC (platformPeripheral<ADC_Common_TypeDef>(ADC_COMMON_BASE))
#define TIM1 (platformPeripheral<TIM_TypeDef>(TIM1_BASE))
#define TIM17 (platformPeripheral<TIM_TypeDef>(TIM17_BASE))
#define USART1 (platformPeripheral<USART_TypeDef>(USART1_BASE))
#define USART2 (platformPeripheral<USART_TypeDef>(USART2_BASE))
#define GPIOA (platformPeripheral<GPIO_TypeDef>(GPIOA_BASE))
#define GPIOB (platformPeripheral<GPIO_TypeDef>(GPIOB_BASE))
#define GPIOC (platformPeripheral<GPIO_TypeDef>(GPIOC_BASE))
#define RCC (platformPeripheral<RCC_TypeDef>(RCC_BASE))
#define IWDG (platformPeripheral<IWDG_TypeDef>(IWDG_BASE))
#define FLASH (platformPeripheral<FLASH_TypeDef>(FLASH_R_BASE))
#define DBGMCU (platformPeripheral<DBGMCU_TypeDef>(DBGMCU_BASE))
#define SysTick (platformPeripheral<SysTick_Type>(SysTick_BASE))
#define NVIC (platformPeripheral<NVIC_Type>(NVIC_BASE))
#define SCB (platformPeripheral<SCB_Type>(SCB_BASE))

// ---------------------------------------------------------------------------------
// Bit names (as the reference manual names them)
// ---------------------------------------------------------------------------------

// RCC_CR
constexpr uint32_t RCC_CR_HSION = 1u << 0;
constexpr uint32_t RCC_CR_HSIRDY = 1u << 1;
constexpr uint32_t RCC_CR_HSITRIM_Pos = 3;
constexpr uint32_t RCC_CR_HSITRIM = 0x1Fu << 3;
constexpr uint32_t RCC_CR_HSICAL = 0xFFu << 8;
constexpr uint32_t RCC_CR_HSEON = 1u << 16;
constexpr uint32_t RCC_CR_HSERDY = 1u << 17;
constexpr uint32_t RCC_CR_HSEBYP = 1u << 18;
constexpr uint32_t RCC_CR_CSSON = 1u << 19;
constexpr uint32_t RCC_CR_PLLON = 1u << 24;
constexpr uint32_t RCC_CR_PLLRDY = 1u << 25;

// RCC_CFGR
constexpr uint32_t RCC_CFGR_SW = 3u << 0;
constexpr uint32_t RCC_CFGR_SW_HSI = 0u << 0;
constexpr uint32_t RCC_CFGR_SW_HSE = 1u << 0;
constexpr uint32_t RCC_CFGR_SW_PLL = 2u << 0;
constexpr uint32_t RCC_CFGR_SW_HSI48 = 3u << 0;
constexpr uint32_t RCC_CFGR_SWS_Pos = 2;
constexpr uint32_t RCC_CFGR_SWS = 3u << 2;
constexpr uint32_t RCC_CFGR_HPRE_Pos = 4;
constexpr uint32_t RCC_CFGR_HPRE = 0xFu << 4;
constexpr uint32_t RCC_CFGR_PPRE_Pos = 8;
constexpr uint32_t RCC_CFGR_PPRE = 7u << 8;
constexpr uint32_t RCC_CFGR_PLLSRC_Pos = 15;
constexpr uint32_t RCC_CFGR_PLLSRC = 3u << 15;
constexpr uint32_t RCC_CFGR_PLLSRC_HSI_DIV2 = 0u << 15;
constexpr uint32_t RCC_CFGR_PLLSRC_HSI_PREDIV = 1u << 15;  // F04x, F07x, F09x only
constexpr uint32_t RCC_CFGR_PLLSRC_HSE_PREDIV = 2u << 15;
constexpr uint32_t RCC_CFGR_PLLSRC_HSI48_PREDIV = 3u << 15;  // F04x, F07x, F09x only
// PLLXTPRE is not a bit of its own: it is RCC_CFGR2 PREDIV[0], seen from CFGR.
constexpr uint32_t RCC_CFGR_PLLXTPRE = 1u << 17;
constexpr uint32_t RCC_CFGR_PLLMUL_Pos = 18;
constexpr uint32_t RCC_CFGR_PLLMUL = 0xFu << 18;

// RCC_AHBENR
constexpr uint32_t RCC_AHBENR_DMAEN = 1u << 0;
constexpr uint32_t RCC_AHBENR_SRAMEN = 1u << 2;
constexpr uint32_t RCC_AHBENR_FLITFEN = 1u << 4;
constexpr uint32_t RCC_AHBENR_CRCEN = 1u << 6;
constexpr uint32_t RCC_AHBENR_IOPAEN = 1u << 17;
constexpr uint32_t RCC_AHBENR_IOPBEN = 1u << 18;
constexpr uint32_t RCC_AHBENR_IOPCEN = 1u << 19;
constexpr uint32_t RCC_AHBENR_IOPDEN = 1u << 20;
constexpr uint32_t RCC_AHBENR_IOPFEN = 1u << 22;

// RCC_APB2ENR
constexpr uint32_t RCC_APB2ENR_SYSCFGCOMPEN = 1u << 0;
constexpr uint32_t RCC_APB2ENR_ADCEN = 1u << 9;
constexpr uint32_t RCC_APB2ENR_TIM1EN = 1u << 11;
constexpr uint32_t RCC_APB2ENR_SPI1EN = 1u << 12;
constexpr uint32_t RCC_APB2ENR_USART1EN = 1u << 14;
constexpr uint32_t RCC_APB2ENR_TIM15EN = 1u << 16;
constexpr uint32_t RCC_APB2ENR_TIM16EN = 1u << 17;
constexpr uint32_t RCC_APB2ENR_TIM17EN = 1u << 18;
constexpr uint32_t RCC_APB2ENR_DBGMCUEN = 1u << 22;

// RCC_APB1ENR
constexpr uint32_t RCC_APB1ENR_TIM2EN = 1u << 0;
constexpr uint32_t RCC_APB1ENR_TIM3EN = 1u << 1;
constexpr uint32_t RCC_APB1ENR_WWDGEN = 1u << 11;
constexpr uint32_t RCC_APB1ENR_USART2EN = 1u << 17;
constexpr uint32_t RCC_APB1ENR_PWREN = 1u << 28;

// RCC_CSR
constexpr uint32_t RCC_CSR_LSION = 1u << 0;
constexpr uint32_t RCC_CSR_LSIRDY = 1u << 1;
constexpr uint32_t RCC_CSR_RMVF = 1u << 24;
constexpr uint32_t RCC_CSR_PINRSTF = 1u << 26;
constexpr uint32_t RCC_CSR_PORRSTF = 1u << 27;
constexpr uint32_t RCC_CSR_SFTRSTF = 1u << 28;
constexpr uint32_t RCC_CSR_IWDGRSTF = 1u << 29;

// RCC_CFGR2
constexpr uint32_t RCC_CFGR2_PREDIV = 0xFu << 0;

// RCC_CFGR3
constexpr uint32_t RCC_CFGR3_USART1SW_Pos = 0;
constexpr uint32_t RCC_CFGR3_USART1SW = 3u << 0;
constexpr uint32_t RCC_CFGR3_USART2SW_Pos = 16;
constexpr uint32_t RCC_CFGR3_USART2SW = 3u << 16;  // F07x, F09x; reads 0 (PCLK) elsewhere

// RCC_CR2
constexpr uint32_t RCC_CR2_HSI14ON = 1u << 0;
constexpr uint32_t RCC_CR2_HSI14RDY = 1u << 1;
constexpr uint32_t RCC_CR2_HSI14DIS = 1u << 2;
constexpr uint32_t RCC_CR2_HSI14TRIM_Pos = 3;
constexpr uint32_t RCC_CR2_HSI14TRIM = 0x1Fu << 3;
constexpr uint32_t RCC_CR2_HSI48ON = 1u << 16;
constexpr uint32_t RCC_CR2_HSI48RDY = 1u << 17;

// FLASH_ACR
constexpr uint32_t FLASH_ACR_LATENCY = 7u << 0;
constexpr uint32_t FLASH_ACR_PRFTBE = 1u << 4;
constexpr uint32_t FLASH_ACR_PRFTBS = 1u << 5;

// DBGMCU_IDCODE
constexpr uint32_t DBGMCU_IDCODE_DEV_ID = 0xFFFu;
constexpr uint32_t DBGMCU_DEV_ID_F03X = 0x444u;
constexpr uint32_t DBGMCU_DEV_ID_F04X = 0x445u;
constexpr uint32_t DBGMCU_DEV_ID_F05X = 0x440u;  // STM32F051 (and F030x8)
constexpr uint32_t DBGMCU_DEV_ID_F07X = 0x448u;  // STM32F072 (and F070xB)
constexpr uint32_t DBGMCU_DEV_ID_F09X = 0x442u;

// GPIO
constexpr uint32_t GPIO_MODER_INPUT = 0u;
constexpr uint32_t GPIO_MODER_OUTPUT = 1u;
constexpr uint32_t GPIO_MODER_AF = 2u;
constexpr uint32_t GPIO_MODER_ANALOG = 3u;

// ADC_ISR (and the matching ADC_IER enables)
constexpr uint32_t ADC_ISR_ADRDY = 1u << 0;
constexpr uint32_t ADC_ISR_EOSMP = 1u << 1;
constexpr uint32_t ADC_ISR_EOC = 1u << 2;
constexpr uint32_t ADC_ISR_EOS = 1u << 3;
constexpr uint32_t ADC_ISR_OVR = 1u << 4;
constexpr uint32_t ADC_ISR_AWD = 1u << 7;
constexpr uint32_t ADC_IER_ADRDYIE = 1u << 0;
constexpr uint32_t ADC_IER_EOSMPIE = 1u << 1;
constexpr uint32_t ADC_IER_EOCIE = 1u << 2;
constexpr uint32_t ADC_IER_EOSIE = 1u << 3;
constexpr uint32_t ADC_IER_OVRIE = 1u << 4;
constexpr uint32_t ADC_IER_AWDIE = 1u << 7;

// ADC_CR
constexpr uint32_t ADC_CR_ADEN = 1u << 0;
constexpr uint32_t ADC_CR_ADDIS = 1u << 1;
constexpr uint32_t ADC_CR_ADSTART = 1u << 2;
constexpr uint32_t ADC_CR_ADSTP = 1u << 4;
constexpr uint32_t ADC_CR_ADCAL = 1u << 31;

// ADC_CFGR1
constexpr uint32_t ADC_CFGR1_DMAEN = 1u << 0;
constexpr uint32_t ADC_CFGR1_DMACFG = 1u << 1;
constexpr uint32_t ADC_CFGR1_SCANDIR = 1u << 2;
constexpr uint32_t ADC_CFGR1_RES = 3u << 3;
constexpr uint32_t ADC_CFGR1_ALIGN = 1u << 5;
constexpr uint32_t ADC_CFGR1_EXTSEL_Pos = 6;
constexpr uint32_t ADC_CFGR1_EXTSEL = 7u << 6;
constexpr uint32_t ADC_CFGR1_EXTEN_Pos = 10;
constexpr uint32_t ADC_CFGR1_EXTEN = 3u << 10;
constexpr uint32_t ADC_CFGR1_OVRMOD = 1u << 12;
constexpr uint32_t ADC_CFGR1_CONT = 1u << 13;
constexpr uint32_t ADC_CFGR1_WAIT = 1u << 14;
constexpr uint32_t ADC_CFGR1_AUTOFF = 1u << 15;
constexpr uint32_t ADC_CFGR1_DISCEN = 1u << 16;

// ADC_CFGR2
constexpr uint32_t ADC_CFGR2_CKMODE = 3u << 30;

// ADC_SMPR
constexpr uint32_t ADC_SMPR_SMP = 7u << 0;

// ADC_CCR
constexpr uint32_t ADC_CCR_VREFEN = 1u << 22;
constexpr uint32_t ADC_CCR_TSEN = 1u << 23;
constexpr uint32_t ADC_CCR_VBATEN = 1u << 24;

// TIM_CR1
constexpr uint32_t TIM_CR1_CEN = 1u << 0;
constexpr uint32_t TIM_CR1_UDIS = 1u << 1;
constexpr uint32_t TIM_CR1_URS = 1u << 2;
constexpr uint32_t TIM_CR1_OPM = 1u << 3;
constexpr uint32_t TIM_CR1_DIR = 1u << 4;
constexpr uint32_t TIM_CR1_CMS = 3u << 5;
constexpr uint32_t TIM_CR1_ARPE = 1u << 7;
constexpr uint32_t TIM_CR1_CKD = 3u << 8;

// TIM_CR2
constexpr uint32_t TIM_CR2_CCPC = 1u << 0;
constexpr uint32_t TIM_CR2_MMS = 7u << 4;
constexpr uint32_t TIM_CR2_OIS1 = 1u << 8;
constexpr uint32_t TIM_CR2_OIS1N = 1u << 9;

// TIM_SMCR
constexpr uint32_t TIM_SMCR_SMS = 7u << 0;
constexpr uint32_t TIM_SMCR_TS = 7u << 4;
constexpr uint32_t TIM_SMCR_MSM = 1u << 7;
constexpr uint32_t TIM_SMCR_ETF = 0xFu << 8;
constexpr uint32_t TIM_SMCR_ETPS = 3u << 12;
constexpr uint32_t TIM_SMCR_ECE = 1u << 14;
constexpr uint32_t TIM_SMCR_ETP = 1u << 15;

// TIM_SR, TIM_EGR, TIM_DIER
constexpr uint32_t TIM_SR_UIF = 1u << 0;
constexpr uint32_t TIM_SR_CC1IF = 1u << 1;
constexpr uint32_t TIM_SR_BIF = 1u << 7;
constexpr uint32_t TIM_EGR_UG = 1u << 0;
constexpr uint32_t TIM_DIER_UIE = 1u << 0;

// TIM_CCMR1 (channel 1 field positions; channel 2 is the same shifted by 8, and
// CCMR2 holds channels 3 and 4 the same way)
constexpr uint32_t TIM_CCMR1_CC1S = 3u << 0;
constexpr uint32_t TIM_CCMR1_OC1FE = 1u << 2;
constexpr uint32_t TIM_CCMR1_OC1PE = 1u << 3;
constexpr uint32_t TIM_CCMR1_OC1M = 7u << 4;
constexpr uint32_t TIM_CCMR1_OC1CE = 1u << 7;

// TIM_CCER (channel 1; channel n is shifted by 4 * (n - 1))
constexpr uint32_t TIM_CCER_CC1E = 1u << 0;
constexpr uint32_t TIM_CCER_CC1P = 1u << 1;
constexpr uint32_t TIM_CCER_CC1NE = 1u << 2;
constexpr uint32_t TIM_CCER_CC1NP = 1u << 3;

// TIM_BDTR
constexpr uint32_t TIM_BDTR_DTG = 0xFFu << 0;
constexpr uint32_t TIM_BDTR_LOCK = 3u << 8;
constexpr uint32_t TIM_BDTR_OSSI = 1u << 10;
constexpr uint32_t TIM_BDTR_OSSR = 1u << 11;
constexpr uint32_t TIM_BDTR_BKE = 1u << 12;
constexpr uint32_t TIM_BDTR_BKP = 1u << 13;
constexpr uint32_t TIM_BDTR_AOE = 1u << 14;
constexpr uint32_t TIM_BDTR_MOE = 1u << 15;

// USART_CR1
constexpr uint32_t USART_CR1_UE = 1u << 0;
constexpr uint32_t USART_CR1_RE = 1u << 2;
constexpr uint32_t USART_CR1_TE = 1u << 3;
constexpr uint32_t USART_CR1_RXNEIE = 1u << 5;
constexpr uint32_t USART_CR1_TCIE = 1u << 6;
constexpr uint32_t USART_CR1_TXEIE = 1u << 7;
constexpr uint32_t USART_CR1_PS = 1u << 9;
constexpr uint32_t USART_CR1_PCE = 1u << 10;
constexpr uint32_t USART_CR1_M0 = 1u << 12;
constexpr uint32_t USART_CR1_OVER8 = 1u << 15;
constexpr uint32_t USART_CR1_M1 = 1u << 28;

// USART_CR2, USART_CR3
constexpr uint32_t USART_CR2_STOP = 3u << 12;
constexpr uint32_t USART_CR3_RTSE = 1u << 8;
constexpr uint32_t USART_CR3_CTSE = 1u << 9;
constexpr uint32_t USART_CR3_ONEBIT = 1u << 11;
constexpr uint32_t USART_CR3_OVRDIS = 1u << 12;

// USART_ISR
constexpr uint32_t USART_ISR_PE = 1u << 0;
constexpr uint32_t USART_ISR_FE = 1u << 1;
constexpr uint32_t USART_ISR_NE = 1u << 2;  // named NF in the F0 manual
constexpr uint32_t USART_ISR_NF = USART_ISR_NE;
constexpr uint32_t USART_ISR_ORE = 1u << 3;
constexpr uint32_t USART_ISR_IDLE = 1u << 4;
constexpr uint32_t USART_ISR_RXNE = 1u << 5;
constexpr uint32_t USART_ISR_TC = 1u << 6;
constexpr uint32_t USART_ISR_TXE = 1u << 7;
constexpr uint32_t USART_ISR_BUSY = 1u << 16;
constexpr uint32_t USART_ISR_TEACK = 1u << 21;
constexpr uint32_t USART_ISR_REACK = 1u << 22;

// USART_ICR
constexpr uint32_t USART_ICR_PECF = 1u << 0;
constexpr uint32_t USART_ICR_FECF = 1u << 1;
constexpr uint32_t USART_ICR_NCF = 1u << 2;
constexpr uint32_t USART_ICR_ORECF = 1u << 3;
constexpr uint32_t USART_ICR_IDLECF = 1u << 4;
constexpr uint32_t USART_ICR_TCCF = 1u << 6;

// IWDG
constexpr uint32_t IWDG_KEY_RELOAD = 0xAAAAu;
constexpr uint32_t IWDG_KEY_ENABLE = 0xCCCCu;
constexpr uint32_t IWDG_KEY_WRITE_ACCESS_ENABLE = 0x5555u;
constexpr uint32_t IWDG_PR_PR = 7u << 0;
constexpr uint32_t IWDG_RLR_RL = 0xFFFu;
constexpr uint32_t IWDG_WINR_WIN = 0xFFFu;
constexpr uint32_t IWDG_SR_PVU = 1u << 0;
constexpr uint32_t IWDG_SR_RVU = 1u << 1;
constexpr uint32_t IWDG_SR_WVU = 1u << 2;

// SysTick_CTRL
constexpr uint32_t SysTick_CTRL_ENABLE = 1u << 0;
constexpr uint32_t SysTick_CTRL_TICKINT = 1u << 1;
constexpr uint32_t SysTick_CTRL_CLKSOURCE = 1u << 2;  // 1: processor clock (HCLK)
constexpr uint32_t SysTick_CTRL_COUNTFLAG = 1u << 16;
constexpr uint32_t SysTick_LOAD_RELOAD = 0xFFFFFFu;

// Cortex-M0 implements the top two bits of each 8-bit priority field.
constexpr uint32_t NVIC_PRIO_BITS = 2;
