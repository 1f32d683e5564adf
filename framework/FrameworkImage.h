// The record through which an image hands the framework everything that is its own,
// and the one the running image handed in. The services that report the image's
// processor code and model identifier read them here; the start-up stores the record
// before it enters those services, so they depend on this record, not on the start-up.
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

// The record startFramework was given; before it, a record of zeros.
const FrameworkImage& runningImage();
// Called by startFramework, first. `image` must live for the whole run.
void setRunningImage(const FrameworkImage* image);
