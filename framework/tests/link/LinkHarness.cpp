#include "LinkHarness.h"

#include <gtest/gtest.h>

#include "BlockServices.h"
#include "Services.h"
#include "ServicesModelIdentifier.h"
#include "TableStruct.h"
#include "TestModel.h"
#include "VersionInfo.h"

namespace link_test {

SerialBuffer serial;
TolkProtocol protocol;
uint8_t bufferTolk[255];

uint8_t crcOf(const Bytes& bytes) {
    uint8_t crc = 0xFF;
    for (uint8_t b : bytes) {
        crc ^= b;
        for (int bit = 0; bit < 8; ++bit) {
            crc = static_cast<uint8_t>((crc & 0x80) != 0 ? (crc << 1) ^ 0x07 : crc << 1);
        }
    }
    return crc;
}

namespace {

bool stuffed(uint8_t b) {
    return b == 0x55 || b == 0x02;
}

}  // namespace

Bytes encodeFrame(const Bytes& data, uint8_t address) {
    Bytes plain = {0x55, address, static_cast<uint8_t>(data.size()),
                   static_cast<uint8_t>(data.size() >> 8)};
    plain.insert(plain.end(), data.begin(), data.end());
    Bytes wire = {0x55};
    for (size_t i = 1; i < plain.size(); ++i) {
        wire.push_back(plain[i]);
        if (stuffed(plain[i])) {
            wire.push_back(0x00);
        }
    }
    const uint8_t crc = crcOf(plain);
    wire.push_back(stuffed(crc) ? static_cast<uint8_t>(~crc) : crc);
    return wire;
}

Decoded decodeFrame(const Bytes& wire, uint8_t address) {
    Decoded out;
    Bytes plain;
    size_t i = 0;
    auto take = [&](uint8_t& b) {
        if (i >= wire.size()) {
            return false;
        }
        b = wire[i++];
        plain.push_back(b);
        if (plain.size() > 1 && stuffed(b)) {
            if (i >= wire.size() || wire[i] != 0x00) {
                return false;
            }
            ++i;
        }
        return true;
    };
    uint8_t b = 0;
    if (!take(b) || b != 0x55 || !take(b) || b != address) {
        return out;
    }
    uint8_t low = 0;
    uint8_t high = 0;
    if (!take(low) || !take(high)) {
        return out;
    }
    const size_t n = low | high << 8;
    for (size_t k = 0; k < n; ++k) {
        if (!take(b)) {
            return out;
        }
    }
    if (i >= wire.size()) {
        return out;
    }
    const uint8_t crc = crcOf(plain);
    if (wire[i++] != (stuffed(crc) ? static_cast<uint8_t>(~crc) : crc)) {
        return out;
    }
    out.ok = true;
    out.data.assign(plain.begin() + 4, plain.end());
    out.used = i;
    return out;
}

void startLink(uint16_t bufferSize, uint8_t address) {
    initTableStruct();
    initSerialBuffer(&serial);
    initTolk(&protocol, bufferTolk, bufferSize, address);
    initServiceTable(&protocol);
    addCoreServices(&protocol);
    addBlockServices(&protocol);
    addModelIdentifierServices(&protocol);
    addTableStructProtocol(&protocol);
    linkSerial(&protocol, &serial.serial);
    initTestModel();
    initVersionInfo(TableStruct, 1);
    TableStruct->targetState = 1;
}

Bytes exchange(const Bytes& rx) {
    EXPECT_EQ(serialBufferPushRx(&serial, rx.data(), static_cast<uint32_t>(rx.size())), rx.size());
    // Each call either consumes bytes or sends a reply; a few more than the bytes
    // given covers every reply they can draw.
    for (size_t calls = 0; calls < rx.size() + 4; ++calls) {
        protocol.communicate(&protocol);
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

Bytes request(const Bytes& data) {
    const Bytes wire = exchange(encodeFrame(data));
    const Decoded reply = decodeFrame(wire);
    EXPECT_TRUE(reply.ok) << "no well-formed reply frame";
    EXPECT_EQ(reply.used, wire.size()) << "bytes after the reply frame";
    return reply.data;
}

}  // namespace link_test
