// The names of the value types, as the model description writes them and the host
// reads them.
//
// Freestanding: constants only, for the target and for host programs alike.
#pragma once

namespace wire {

constexpr const char* kTypeFiP16 = "FiP16";
constexpr const char* kTypeBool = "Bool";
constexpr const char* kTypeInt8 = "int8";
constexpr const char* kTypeUint8 = "uint8";
constexpr const char* kTypeInt16 = "int16";
constexpr const char* kTypeUint16 = "uint16";
constexpr const char* kTypeInt32 = "int32";
constexpr const char* kTypeUint32 = "uint32";
constexpr const char* kTypeFloat32 = "float32";
constexpr const char* kTypePointer = "pointer";

}  // namespace wire
