/*
 * Runs the host link in memory, with no hardware. startLink starts the framework on the shared
 * serial, protocol and bufferTolk objects, so it must come before exchange. A request is encoded,
 * pushed into the serial buffer, answered by repeated communicate calls, and its reply decoded
 * from the captured bytes.
 */
#include "LinkHarness.h"

#include <gtest/gtest.h>

#include "FrameCodec.h"
#include "FrameworkStart.h"
#include "TestModel.h"

namespace link_test {

SerialBuffer serial;
TolkProtocol protocol;
uint8_t bufferTolk[255];

// bufferSize is passed on unchecked and must not exceed the 255 bytes of bufferTolk.
void startLink(uint16_t bufferSize, uint8_t address) {
    // Static, so the pointer given to startFramework stays valid after the return.
    static FrameworkImage image;
    image = FrameworkImage{
        .processorCode = kProcessorCode,
        .modelIdentifier = kModelIdentifier,
        .appVersion = 1,
        .serial = &serial.serial,
        .bindSerial = [](SerialInterface*) { initSerialBuffer(&serial); },
        .protocol = &protocol,
        .frameBuffer = bufferTolk,
        .frameBufferSize = bufferSize,
        .nodeAddress = address,
        .initModel = initTestModel,
    };
    startFramework(&image);
}

Bytes exchange(const Bytes& rx) {
    EXPECT_EQ(serialBufferPushRx(&serial, rx.data(), static_cast<uint32_t>(rx.size())), rx.size());
    // Each call either consumes bytes or sends a reply; a few more than the bytes
    // given covers every reply they can draw.
    for (size_t calls = 0; calls < rx.size() + 4; ++calls) {
        protocol.communicate(&protocol);
        // A pending reply counts only while the channel can send, so a stalled channel ends the
        // loop.
        const bool sending = protocol.txActive != 0 && serial.serial.isSendReady(&serial.serial);
        if (serial.rxCount == 0 && !sending) {
            break;
        }
    }
    Bytes tx(serial.tx, serial.tx + serial.txLength);
    EXPECT_EQ(serial.txOverflow, 0u);
    serialBufferClearTx(&serial);
    return tx;
}

Bytes singleReply(const Bytes& wire, uint8_t address) {
    const std::vector<framecodec::DecodedFrame> replies = framecodec::decodeFrames(wire, address);
    // decodeFrames also lists frames with a bad CRC, so a damaged extra frame fails here too.
    if (replies.size() != 1 || !replies[0].crcOk) {
        ADD_FAILURE() << "no single well-formed reply frame";
        return {};
    }
    EXPECT_EQ(wire.front(), framecodec::kFrameStart) << "bytes before the reply frame";
    EXPECT_EQ(replies[0].end, wire.size()) << "bytes after the reply frame";
    return replies[0].data;
}

Bytes request(const Bytes& data) {
    return singleReply(exchange(framecodec::encodeFrame(data)));
}

}  // namespace link_test
