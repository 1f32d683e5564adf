// Feeds arbitrary bytes to the host link's receive path, with the whole service table
// and a small model behind it, and the scope stepped between calls as the sample
// interrupt would. Input: byte 0 is what getTxFifoFree answers (so stream frames go
// out), byte 1 how many bytes the channel takes per call (0: no limit), the rest
// arrives on the wire.
#include <cstddef>
#include <cstdint>

#include "../link/TestModel.h"
#include "FrameworkStart.h"
#include "Scope_Main.h"
#include "SerialBuffer.h"
#include "TableStruct.h"
#include "Tolk.h"

namespace {

SerialBuffer serial;
TolkProtocol protocol;
uint8_t bufferTolk[255];

constexpr FrameworkImage kImage{
    .processorCode = link_test::kProcessorCode,
    .modelIdentifier = link_test::kModelIdentifier,
    .appVersion = 1,
    .serial = &serial.serial,
    .bindSerial = [](SerialInterface*) { initSerialBuffer(&serial); },
    .protocol = &protocol,
    .frameBuffer = bufferTolk,
    .frameBufferSize = sizeof(bufferTolk),
    .nodeAddress = 1,
    .initModel = link_test::initTestModel,
};

void check(bool holds) {
    if (!holds) {
        __builtin_trap();
    }
}

void checkInvariants() {
    check(protocol.rxState <= RxTooLong);
    check(protocol.txActive <= 1);
    // A reply never claims more bytes than the buffer holds.
    check(protocol.txActive == 0 || protocol.dataLength <= protocol.maxDataLength);
    check(serial.txOverflow == 0);
    check(TableStruct->targetState <= 5);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) {
        return 0;
    }
    startFramework(&kImage);
    serialBufferSetTxFifoFree(&serial, data[0]);
    const int32_t budget = data[1] == 0 ? -1 : data[1];
    const uint8_t* wire = data + 2;
    size_t left = size - 2;

    // Every call consumes a byte, sends one or steps the scope toward a stream
    // frame, so this bound is never the reason a run ends early.
    for (size_t calls = 0; calls < 4 * size + 64; ++calls) {
        const uint32_t taken = serialBufferPushRx(&serial, wire, static_cast<uint32_t>(left));
        wire += taken;
        left -= taken;
        serialBufferLimitSend(&serial, budget);
        protocol.communicate(&protocol);
        checkInvariants();
        serialBufferClearTx(&serial);
        Scope_Main_Update(&link_test::quarnScope);
        if (left == 0 && serial.rxCount == 0 && protocol.txActive == 0) {
            break;
        }
    }
    return 0;
}
