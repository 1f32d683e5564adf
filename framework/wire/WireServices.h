// The service numbers of the host link: a request's first data byte, echoed as the
// reply's first. Each is named after the target's handler.
//
// Freestanding: constants only, for the target and for host programs alike.
#pragma once

#include <cstdint>

enum ServiceId : uint8_t {
    ServiceDeviceInfo = 0,          // getDeviceInfo: the 47-byte device information
    ServiceGetTargetState = 1,      // getTargetState
    ServiceSetTargetState = 2,      // setTargetState
    ServiceModelIdentifier = 3,     // getModelIdentifier: the 32-bit model identifier
    ServiceGetBlockData = 7,        // getBlockData: parameter image by object address
    ServicePutBlockData = 8,        // putBlockData: parameter image by object address
    ServiceGetRamBlock = 9,         // getRAMBlock: target memory
    ServiceLoadParameter = 17,      // loadParameter: parameter image by parameter ID
    ServiceSaveParameter = 18,      // saveParameter
    ServiceLoadIoBlockData = 19,    // loadIoBlockData: an inport or outport value
    ServiceSaveMaskParameter = 20,  // saveMaskParameter
    ServiceLoadMaskParameter = 21,  // loadMaskParameter
};

// Service IDs 0 to 26 have a table entry; higher IDs are answered by the protocol.
constexpr uint8_t kServiceCount = 27;

// The highest target state setTargetState takes; above it the reply is SvInvalidState.
constexpr uint8_t kMaxTargetState = 5;

// The device information's length, the reply's payload included.
constexpr uint16_t kDeviceInfoLength = 47;
