// Pieces of the board B frame on the in-process simulated board: the UART binding
// under the 10 ms watchdog, and the sample interrupt, each driven by the test.
#include <gtest/gtest.h>

#include "BoardFacts.h"
#include "Quarn.h"
#include "SimulatedBoard.h"
#include "TableStruct.h"
#include "main.h"
#include "sim/TestBoard.h"

namespace {

class FrameB : public ::testing::Test {
  protected:
    FrameB() : board(simulatedBoard(kBoard)) {
        board.setHandler(SysTick_IRQn, [] { HAL_IncTick(); });
        HAL_SetTickPriority(3);
        HAL_Init();
        SystemClock_Config();
    }
    sim::TestBoard board;
};

// 255 bytes take over 22 ms, twice the watchdog period. Sent through the binding,
// which refreshes the watchdog per byte, they cause no reset; sent as one block,
// the same bytes do.
// The PLL input is this chip line's own HSI path, fixed by the build.
TEST_F(FrameB, ClockSetUp_HsiThroughThePredividerTimes6Gives48MHz) {
    EXPECT_EQ(RCC->CFGR & RCC_CFGR_PLLSRC, RCC_CFGR_PLLSRC_HSI_PREDIV);
    EXPECT_EQ(RCC->CFGR & RCC_CFGR_PLLMUL, RCC_PLL_MUL6);
    EXPECT_EQ(RCC->CFGR2 & RCC_CFGR2_PREDIV, RCC_PREDIV_DIV1);
    EXPECT_EQ(board.hclkHz(), 48000000u);
    EXPECT_EQ(SystemCoreClock, 48000000u);
}

TEST_F(FrameB, UartBinding_LongReplyDoesNotStarveTheWatchdog) {
    Usart2_Config();
    initSerialGeneric(&interface);
    initSerial(&interface);
    Iwdg_Config();

    // A reset stops the run: the UART then is off and every further byte would wait
    // out its time-out.
    for (int i = 0; i < 255 && board.resets().empty(); ++i) {
        interface.sendSerial(&interface, static_cast<uint8_t>(i));
    }
    EXPECT_EQ(board.uartTx().size(), 255u);
    EXPECT_TRUE(board.resets().empty());

    uint8_t block[255] = {};
    (void)HAL_IWDG_Refresh(&hiwdg);
    (void)HAL_UART_Transmit(&huart2, block, sizeof(block), 50);
    EXPECT_FALSE(board.resets().empty());
}

TEST_F(FrameB, SampleInterrupt_ButtonInvertedAndLedOnAnyNonZeroValue) {
    Gpio_Config();
    Adc_Config();
    Tim17_Config();
    initTableStruct();
    Quarn_Init();

    board.setInputPin('C', 13, false);
    ADC1_COMP_IRQHandler();
    EXPECT_EQ(quarnModel.inports.button, 0x7FFF);
    board.setInputPin('C', 13, true);
    ADC1_COMP_IRQHandler();
    EXPECT_EQ(quarnModel.inports.button, 0);

    FiP16 led = 0;
    quarnModel.outports.led = &led;
    for (FiP16 value : {FiP16{-1}, FiP16{1}, FiP16{0}, FiP16{-32768}}) {
        led = value;
        ADC1_COMP_IRQHandler();
        EXPECT_EQ(board.pin('A', 5), value != 0) << value;
    }
    EXPECT_EQ(ADC1->IER & ADC_IER_EOCIE, ADC_IER_EOCIE);
}

}  // namespace
