// The framework's start-up: one call that sets up the table of tables, the host link
// and its services, and the model, in the one order every image follows. The image
// hands in everything that is its own through one record; the framework keeps a
// pointer to it and owns none of it.
#pragma once

#include <cstdint>

#include "SerialGeneric.h"
#include "Tolk.h"

struct FrameworkImage {
    // Reported in the device information (bytes 8 and 9): 0x0351 or 0x0353.
    uint16_t processorCode;
    // Reported by the model-identifier service; generated with the model.
    uint32_t modelIdentifier;
    // The application version in the table of tables.
    uint16_t appVersion;
    // The host link: the byte channel, the protocol object, its frame buffer and its
    // node address. The channel is first filled with the generic defaults, then
    // bindSerial overrides the operations the board's binding implements.
    SerialInterface* serial;
    void (*bindSerial)(SerialInterface* serial);
    TolkProtocol* protocol;
    uint8_t* frameBuffer;
    uint16_t frameBufferSize;
    uint8_t nodeAddress;
    // Wires and initialises the model, enters its tables into the table of tables and
    // initialises its scope on the model's record buffer.
    void (*initModel)();
};

// In this order: the table of tables cleared; the serial defaults and the board's
// binding; the protocol object; the service table with the core, block and
// model-identifier services; the protocol registered in the table of tables; the
// protocol's serial link; the model; the version information; target state 1.
// Nothing here touches a peripheral, so it runs before the clock is raised and
// before any interrupt source is armed. `image` must live for the whole run.
void startFramework(const FrameworkImage* image);

// The record startFramework was given; before it, a record of zeros.
const FrameworkImage& runningImage();
