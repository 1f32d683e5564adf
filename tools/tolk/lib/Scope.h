// The scope on the target, seen from the host: building the configuration image,
// reading the status image, and turning an uploaded buffer into time-ordered
// records.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Values.h"
#include "WireScope.h"

namespace tolk {

// The states, trigger flags, source kinds and image layout are the wire contract's
// (WireScope.h).

// A channel or trigger source: a raw address, an element of a block (reference:
// element index, then parameter ID), an inport or an outport (reference: ID in the
// upper half).
struct ScopeSource {
    uint8_t kind = 0;
    uint32_t reference = 0;
    uint8_t size = 0;  // bytes per value; the trigger's size is in the flags

    static ScopeSource address(uint32_t address, uint8_t size) {
        return {scope_image::SourceAddress, address, size};
    }
    static ScopeSource element(uint16_t parameterId, uint16_t element, uint8_t size) {
        return {scope_image::SourceBlockElement,
                static_cast<uint32_t>(element) | (static_cast<uint32_t>(parameterId) << 16), size};
    }
    static ScopeSource port(bool outport, uint16_t id, uint8_t size) {
        return {outport ? scope_image::SourceOutport : scope_image::SourceInport,
                static_cast<uint32_t>(id) << 16, size};
    }
};

struct ScopeConfig {
    uint8_t state = ScopeLinearCapture;
    uint16_t prescaler = 0;
    std::vector<ScopeSource> channels;
    ScopeSource trigger;
    uint8_t triggerFlags = kScopeTriggerWideLayout | 2 | kScopeTriggerSigned;
    uint64_t triggerLevel = 0;         // the level's bits, low `size` bytes used
    int32_t triggerDelay = 0;          // >= 0: bytes kept from before the trigger; < 0: wait
    uint8_t triggerEdge = 1;           // 1 rising, else falling
    std::optional<uint8_t> startByte;  // left out: the edge test starts from the present value
};

// Trigger flags for a source of this type, wide layout.
uint8_t triggerFlagsFor(ValueType type);

// The configuration image. Throws Error for a configuration the scope cannot take:
// 1 to 8 channels, each of 1 byte or more, at most 255 bytes a record, trigger size
// 1, 2, 4 or 8.
std::vector<uint8_t> buildScopeImage(const ScopeConfig& config);

struct ScopeStatus {
    uint8_t state = 0;
    uint8_t channelCount = 0;
    uint16_t prescaler = 0;
    uint32_t writeIndex = 0;
    uint32_t buffer = 0;
    int32_t triggerDelay = 0;
    int32_t triggerPosition = 0;
    uint32_t usedLength = 0;
    uint32_t bufferCapacity = 0;
};

// Decodes the 29-byte status image; throws Error when it is not one.
ScopeStatus parseScopeStatus(const std::vector<uint8_t>& image);

// Where each record of a finished capture lies in the buffer, oldest first.
struct RecordOrder {
    std::vector<size_t> offsets;
    std::optional<size_t> triggerIndex;  // ring captures: the record taken at the trigger
    size_t bytesNeeded = 0;              // bytes of the buffer to upload
};

// Linear capture: records from byte 0 up to writeIndex. Ring capture: usedLength
// bytes, the oldest record at writeIndex (at 0 when writeIndex equals usedLength),
// the trigger record at triggerPosition. `capacity` is the scope buffer the model
// description gives the target: the status's sizes are the target's word, and a
// buffer it reports above that is refused before anything is sized by it. Throws
// Error on such a status and on one that contradicts itself (writeIndex beyond the
// buffer, record size 0, ...).
RecordOrder orderRecords(const ScopeStatus& status, size_t recordSize, bool ring,
                         uint32_t capacity);

struct CaptureColumn {
    std::string name;
    ValueType type;
    Quantity quantity = {};
};

struct Capture {
    std::vector<CaptureColumn> columns;
    std::vector<double> times;             // seconds, 0 at the trigger record if any
    std::vector<std::vector<Value>> rows;  // one per record, one value per column
};

// Splits the uploaded buffer into records and values. `firstTime` is the time of
// record 0 in record periods (negative for ring captures with data before the trigger).
Capture decodeCapture(const std::vector<uint8_t>& buffer, const RecordOrder& order,
                      const std::vector<CaptureColumn>& columns, double periodSeconds,
                      double firstTime);

}  // namespace tolk
