// The scope on the wire: the states a configuration starts, the trigger flags, the
// source kinds, and the layout of the configuration image (written by the host, taken
// by the scope's Save) and of the status image (written by its Load). All numbers in
// both images are little-endian.
//
// Freestanding: constants only, for the target and for host programs alike.
#pragma once

#include <cstdint>

constexpr uint8_t kScopeMaxChannels = 8;

// Capture states.
enum ScopeState : uint8_t {
    ScopeIdle = 0,
    ScopeRingCapture = 1,
    ScopeLinearCapture = 2,
    ScopeStop = 3,
    ScopeStream = 4,
    ScopeStreamOnTrigger = 5,
    ScopeStreamOnTrigger2 = 6,
    ScopePostTrigger = 7,
    ScopeTriggerDelay = 8,
};

// triggerFlags bits: size in bits 0..3, then the type and the image-layout flag.
constexpr uint8_t kScopeTriggerSizeMask = 0x0F;
constexpr uint8_t kScopeTriggerSigned = 0x20;
constexpr uint8_t kScopeTriggerFloat = 0x40;
constexpr uint8_t kScopeTriggerWideLayout = 0x80;

namespace scope_image {

// A channel's or the trigger's source kind; the 4-byte reference that follows it is
// the address (kind 0), the element index then the parameter ID (kind 1), or the port
// ID in its upper half (kinds 2 and 3).
enum SourceKind : uint8_t {
    SourceAddress = 0,
    SourceBlockElement = 1,
    SourceInport = 2,
    SourceOutport = 3,
};

// Configuration image: state, channel count, prescaler; 6 bytes per channel (kind,
// reference, size); the trigger head (flags, kind, reference); the level (its size
// in the wide layout, 4 bytes in the compact one); delay and edge; an optional start
// byte of the edge test.
constexpr uint16_t kStateOffset = 0;
constexpr uint16_t kChannelCountOffset = 1;
constexpr uint16_t kPrescalerOffset = 2;
constexpr uint16_t kChannelsOffset = 4;
constexpr uint16_t kChannelStride = 6;
constexpr uint16_t kChannelSizeOffset = 5;  // within a channel, after kind and reference
constexpr uint16_t kTriggerHeadLength = 6;  // flags, kind, 4-byte reference
constexpr uint16_t kCompactLevelLength = 4;
constexpr uint16_t kDelayAndEdgeLength = 5;  // 4-byte delay, edge
// 8 channels, the wide layout with an 8-byte level, and the start byte.
constexpr uint16_t kLongestConfiguration = 72;

// Status image: fixed length, closed by a constant end mark.
constexpr uint16_t kStatusImageLength = 29;
constexpr uint8_t kStatusImageEnd = 0x83;
constexpr uint16_t kStatusState = 0;
constexpr uint16_t kStatusChannelCount = 1;
constexpr uint16_t kStatusPrescaler = 2;
constexpr uint16_t kStatusWriteIndex = 4;
constexpr uint16_t kStatusBuffer = 8;
constexpr uint16_t kStatusTriggerDelay = 12;
constexpr uint16_t kStatusTriggerPosition = 16;
constexpr uint16_t kStatusUsedLength = 20;
constexpr uint16_t kStatusBufferCapacity = 24;
constexpr uint16_t kStatusEndMark = 28;

}  // namespace scope_image
