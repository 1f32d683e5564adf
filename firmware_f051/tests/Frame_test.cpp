// Pieces of the board A frame on the in-process simulated board: the UART binding
// and the sample interrupt, each driven directly by the test.
#include <gtest/gtest.h>

#include "BoardFacts.h"
#include "Quarn.h"
#include "SimulatedBoard.h"
#include "TableStruct.h"
#include "main.h"
#include "sim/TestBoard.h"

namespace {

constexpr uint64_t kMs = 1000000;

class FrameA : public ::testing::Test {
  protected:
    FrameA() : board(simulatedBoard(kBoard)) {
        board.setHandler(SysTick_IRQn, [] { HAL_IncTick(); });
        HAL_Init();
        SystemClock_Config();
    }
    sim::TestBoard board;
};

// The PLL input is this chip line's own HSI path, fixed by the build.
TEST_F(FrameA, ClockSetUp_HsiHalvedTimes12Gives48MHz) {
    EXPECT_EQ(RCC->CFGR & RCC_CFGR_PLLSRC, RCC_CFGR_PLLSRC_HSI_DIV2);
    EXPECT_EQ(RCC->CFGR & RCC_CFGR_PLLMUL, RCC_PLL_MUL12);
    EXPECT_EQ(RCC->CFGR2 & RCC_CFGR2_PREDIV, RCC_PREDIV_DIV1);
    EXPECT_EQ(board.hclkHz(), 48000000u);
    EXPECT_EQ(SystemCoreClock, 48000000u);
}

TEST_F(FrameA, UartBinding_ClearsAnOverrunAndKeepsReceiving) {
    Usart1_Config();
    initSerialGeneric(&interface);
    initSerial(&interface);
    EXPECT_EQ(interface.getTxFifoFree(&interface), 0);

    const uint8_t bytes[] = {0x11, 0x22, 0x33};
    board.sendToUart(1, bytes, sizeof(bytes));
    board.runForNs(1 * kMs);  // three byte times and more: the second byte overran
    ASSERT_NE(USART1->ISR & USART_ISR_ORE, 0u);

    EXPECT_EQ(interface.isReceiveDataAvailable(&interface), 1);
    EXPECT_EQ(USART1->ISR & USART_ISR_ORE, 0u);
    EXPECT_EQ(interface.receiveSerial(&interface), 0x11);
    EXPECT_EQ(interface.isReceiveDataAvailable(&interface), 0);

    // The receiver runs on after the overrun.
    const uint8_t next = 0x44;
    board.sendToUart(1, &next, 1);
    ASSERT_TRUE(
        board.runUntil([] { return interface.isReceiveDataAvailable(&interface) == 1; }, 1 * kMs));
    EXPECT_EQ(interface.receiveSerial(&interface), 0x44);

    EXPECT_EQ(interface.isSendReady(&interface), 1);
    interface.sendSerial(&interface, 0x5A);
    ASSERT_FALSE(board.uartTx().empty());
    EXPECT_EQ(board.uartTx().back().byte, 0x5A);
}

TEST_F(FrameA, SampleInterrupt_AnyNonZeroOutportDrivesItsPinHigh) {
    Gpio_Config();
    Adc_Config();
    Tim17_Config();
    TIM17->ARR = 4800;
    (void)HAL_TIM_Base_Start(&htim17);
    initTableStruct();
    Quarn_Init();

    Bool ledA = 0;
    Bool ledB = 0;
    for (Bool value : {Bool{2}, Bool{0xFF}, Bool{0}, Bool{1}}) {
        quarnModel.outports.ledA = &ledA;
        quarnModel.outports.ledB = &ledB;
        ledA = value;
        ledB = static_cast<Bool>(value == 0 ? 7 : 0);
        ADC1_COMP_IRQHandler();
        EXPECT_EQ(board.pin('C', 9), value != 0) << int(value);
        EXPECT_EQ(board.pin('C', 8), value == 0) << int(value);
        EXPECT_FALSE(board.pin('B', 0));
    }
    EXPECT_GT(CPU_Load, 0u);
    EXPECT_LT(CPU_Load, 4800u);

    // PA0 high means pressed.
    quarnModel.outports.ledB = &quarnModel.inports.button;
    board.setInputPin('A', 0, true);
    ADC1_COMP_IRQHandler();
    EXPECT_EQ(quarnModel.inports.button, 1);
    EXPECT_TRUE(board.pin('C', 8));
    board.setInputPin('A', 0, false);
    ADC1_COMP_IRQHandler();
    EXPECT_EQ(quarnModel.inports.button, 0);
    EXPECT_FALSE(board.pin('C', 8));
}

}  // namespace
