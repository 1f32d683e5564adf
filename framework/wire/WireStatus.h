// The status byte of every reply (its second data byte): 0 means done, with the
// payload from the third byte on; every other value is an error, and an error reply
// is always exactly two bytes (service ID, status).
//
// Freestanding: constants only, for the target and for host programs alike.
#pragma once

#include <cstdint>

enum ServiceStatus : uint8_t {
    SvOk = 0x00,
    SvChecksumError = 0x13,
    SvInvalidRequest = 0x14,
    SvBufferTooSmall = 0x15,
    SvNotAvailable = 0x21,
    SvInvalidState = 0x22,
    SvUnsupportedSize = 0x23,
    SvIdNotFound = 0x40,
    SvBlockNotFound = 0x41,
    SvSaveHookFailed = 0x42,
    SvNoParameterTable = 0x43,
    SvNoFunctionTable = 0x44,
    SvNoInportTable = 0x45,
    SvNoOutportTable = 0x46,
    SvNoMaskTable = 0x47,
    SvMaskSaveFailed = 0x48,
    SvMaskLoadFailed = 0x49,
};
