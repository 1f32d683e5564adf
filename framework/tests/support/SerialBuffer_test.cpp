/*
 * Exercises the in-memory serial port through its function pointers, while the owner-side
 * functions fill the queue, set limits and clear the capture. The tests share one static record,
 * and SetUp runs initSerialBuffer before each, so counters and limits do not carry over. Old bytes
 * do stay in the arrays, hidden by the zeroed counts.
 */
#include "SerialBuffer.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

SerialBuffer buffer;

class SerialBufferTest : public ::testing::Test {
  protected:
    void SetUp() override { initSerialBuffer(&buffer); }
    SerialInterface* s = &buffer.serial;
};

TEST_F(SerialBufferTest, ReceiveQueue_HandsBytesOutInOrderAndRefusesOverflow) {
    EXPECT_EQ(s->isReceiveDataAvailable(s), 0);
    const std::vector<uint8_t> bytes(kSerialBufferRxSize + 3, 0x5A);
    EXPECT_EQ(serialBufferPushRx(&buffer, bytes.data(), static_cast<uint32_t>(bytes.size())),
              kSerialBufferRxSize);
    // 8192 takes bring rxHead full circle to 0, so the two bytes pushed afterwards are stored at
    // indexes 0 and 1.
    for (uint32_t i = 0; i < kSerialBufferRxSize; ++i) {
        ASSERT_EQ(s->isReceiveDataAvailable(s), 1);
        ASSERT_EQ(s->receiveSerial(s), 0x5A);
    }
    EXPECT_EQ(s->isReceiveDataAvailable(s), 0);
    // The queue wraps: room is back once bytes were taken.
    const uint8_t more[2] = {1, 2};
    EXPECT_EQ(serialBufferPushRx(&buffer, more, 2), 2u);
    EXPECT_EQ(s->receiveSerial(s), 1);
    EXPECT_EQ(s->receiveSerial(s), 2);
}

TEST_F(SerialBufferTest, SendLimit_StopsAfterGrantedBytes) {
    serialBufferLimitSend(&buffer, 2);
    // Asking spends nothing: the two sends take the budget from 2 to 0.
    EXPECT_EQ(s->isSendReady(s), 1);
    s->sendSerial(s, 0x10);
    s->sendSerial(s, 0x11);
    EXPECT_EQ(s->isSendReady(s), 0);
    serialBufferLimitSend(&buffer, -1);
    EXPECT_EQ(s->isSendReady(s), 1);
    EXPECT_EQ(buffer.txLength, 2u);
    EXPECT_EQ(buffer.tx[1], 0x11);
}

TEST_F(SerialBufferTest, FullCapture_IsNotReadyAndCountsWhatIsPushedPast) {
    // The budget is still -1 here, so the 0 from isSendReady can come from the full capture alone.
    for (uint32_t i = 0; i < kSerialBufferTxSize; ++i) {
        s->sendSerial(s, 0);
    }
    EXPECT_EQ(s->isSendReady(s), 0);
    s->sendSerial(s, 0);  // a stream frame does not ask isSendReady
    EXPECT_EQ(buffer.txOverflow, 1u);
    serialBufferClearTx(&buffer);
    EXPECT_EQ(s->isSendReady(s), 1);
}

TEST_F(SerialBufferTest, FifoFreeAndFlush_AsConfigured) {
    EXPECT_EQ(s->getTxFifoFree(s), 0);
    serialBufferSetTxFifoFree(&buffer, 12);
    EXPECT_EQ(s->getTxFifoFree(s), 12);
    s->flush(s);
    EXPECT_EQ(buffer.flushCount, 1u);
}

}  // namespace
