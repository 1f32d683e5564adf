/*
 * Converts between the host's view of the scope and the bytes it exchanges with the target.
 * buildScopeImage checks a configuration and lays it out as a byte image, and parseScopeStatus
 * decodes the status image that comes back. orderRecords turns that status into record offsets,
 * oldest first, and decodeCapture applies those offsets to the uploaded buffer to get timed rows.
 * Numbers in both images are little-endian. The functions keep no state and talk to no target
 * themselves.
 */
#include "Scope.h"

#include <cstdio>

#include "Error.h"

namespace tolk {

namespace {

// Appends the low `bytes` bytes of the value, lowest first: 0x1234 with 2 bytes gives 0x34, 0x12.
// Higher bits are dropped silently.
void put(std::vector<uint8_t>& out, uint64_t value, size_t bytes) {
    for (size_t i = 0; i < bytes; ++i) {
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
    }
}

// The caller must make sure that four bytes lie at `at`. The casts come before the shifts so that
// a top byte of 0x80 or more does not shift into an int's sign bit.
uint32_t le32(const std::vector<uint8_t>& d, size_t at) {
    return static_cast<uint32_t>(d[at]) | (static_cast<uint32_t>(d[at + 1]) << 8) |
           (static_cast<uint32_t>(d[at + 2]) << 16) | (static_cast<uint32_t>(d[at + 3]) << 24);
}

}  // namespace

uint8_t triggerFlagsFor(ValueType type) {
    const uint8_t size = static_cast<uint8_t>(valueSize(type, 4));
    uint8_t flags = static_cast<uint8_t>(kScopeTriggerWideLayout | size);
    if (type == ValueType::Float32) {
        flags |= kScopeTriggerFloat;
    } else if (isSigned(type)) {
        flags |= kScopeTriggerSigned;
    }
    return flags;
}

std::vector<uint8_t> buildScopeImage(const ScopeConfig& c) {
    if (c.channels.empty() || c.channels.size() > kScopeMaxChannels) {
        throw Error("the scope records 1 to 8 channels, not " + std::to_string(c.channels.size()));
    }
    unsigned recordSize = 0;
    for (const ScopeSource& ch : c.channels) {
        if (ch.size == 0) {
            throw Error("a scope channel must be at least 1 byte wide");
        }
        recordSize += ch.size;
    }
    if (recordSize > 255) {
        throw Error("the channels take " + std::to_string(recordSize) +
                    " bytes a record; the scope takes at most 255");
    }
    // The level's width travels in the low part of the flags rather than in trigger.size, which
    // the image does not carry.
    const uint8_t levelSize = c.triggerFlags & kScopeTriggerSizeMask;
    if (levelSize != 1 && levelSize != 2 && levelSize != 4 && levelSize != 8) {
        throw Error("the trigger source must be 1, 2, 4 or 8 bytes wide");
    }
    // With one channel, a 4-byte level in the wide layout and no start byte the image has 4 + 6 +
    // 6 + 4 + 4 + 1 = 25 bytes.
    std::vector<uint8_t> image{c.state, static_cast<uint8_t>(c.channels.size())};
    put(image, c.prescaler, 2);
    for (const ScopeSource& ch : c.channels) {
        image.push_back(ch.kind);
        put(image, ch.reference, 4);
        image.push_back(ch.size);
    }
    image.push_back(c.triggerFlags);
    image.push_back(c.trigger.kind);
    put(image, c.trigger.reference, 4);
    const bool wide = (c.triggerFlags & kScopeTriggerWideLayout) != 0;
    if (!wide && levelSize == 8) {
        throw Error("an 8-byte trigger level needs the wide image layout");
    }
    put(image, c.triggerLevel, wide ? levelSize : scope_image::kCompactLevelLength);
    // A negative delay goes out as its two's complement bits; parseScopeStatus casts them back to
    // int32_t.
    put(image, static_cast<uint32_t>(c.triggerDelay), 4);
    image.push_back(c.triggerEdge);
    if (c.startByte) {
        image.push_back(*c.startByte);
    }
    return image;
}

ScopeStatus parseScopeStatus(const std::vector<uint8_t>& d) {
    using namespace scope_image;
    // The length is tested first, so the end mark and the fixed offsets below are read within the
    // data.
    if (d.size() != kStatusImageLength || d[kStatusEndMark] != kStatusImageEnd) {
        throw Error("the scope's status image is " + std::to_string(d.size()) +
                    " bytes long or lacks its end mark; is the scope's parameter ID right?");
    }
    ScopeStatus s;
    s.state = d[kStatusState];
    s.channelCount = d[kStatusChannelCount];
    s.prescaler = static_cast<uint16_t>(d[kStatusPrescaler] | (d[kStatusPrescaler + 1] << 8));
    s.writeIndex = le32(d, kStatusWriteIndex);
    s.buffer = le32(d, kStatusBuffer);
    s.triggerDelay = static_cast<int32_t>(le32(d, kStatusTriggerDelay));
    s.triggerPosition = static_cast<int32_t>(le32(d, kStatusTriggerPosition));
    s.usedLength = le32(d, kStatusUsedLength);
    s.bufferCapacity = le32(d, kStatusBufferCapacity);
    return s;
}

RecordOrder orderRecords(const ScopeStatus& s, size_t recordSize, bool ring, uint32_t capacity) {
    if (recordSize == 0) {
        throw Error("record size 0");
    }
    if (s.bufferCapacity > capacity) {
        throw Error("the target reports a scope buffer of " + std::to_string(s.bufferCapacity) +
                    " bytes, but its model description gives it " + std::to_string(capacity) +
                    "; a wrong description, or a damaged reply: nothing was uploaded");
    }
    if (s.usedLength > s.bufferCapacity || s.writeIndex > s.bufferCapacity) {
        throw Error("the scope status is inconsistent: write index " +
                    std::to_string(s.writeIndex) + ", ring length " + std::to_string(s.usedLength) +
                    ", buffer " + std::to_string(s.bufferCapacity) + " bytes");
    }
    RecordOrder order;
    if (!ring) {
        // A partial record at the end is dropped: write index 20 with 6-byte records gives 3
        // records and 18 bytes.
        const size_t count = s.writeIndex / recordSize;
        for (size_t i = 0; i < count; ++i) {
            order.offsets.push_back(i * recordSize);
        }
        order.bytesNeeded = count * recordSize;
        return order;
    }
    const size_t used = s.usedLength / recordSize * recordSize;
    // The scope writes whole records from 0, so its write index is on a record's start.
    if (used == 0 || s.writeIndex > used || s.writeIndex % recordSize != 0) {
        throw Error("the scope status is inconsistent: write index " +
                    std::to_string(s.writeIndex) + " is not a record's start in the ring of " +
                    std::to_string(used) + " bytes");
    }
    // The next write would overwrite the oldest record. With 18 bytes used, 6-byte records and
    // write index 12, the offsets are 12, 0, 6.
    const size_t oldest = s.writeIndex == used ? 0 : s.writeIndex;
    const size_t count = used / recordSize;
    for (size_t i = 0; i < count; ++i) {
        order.offsets.push_back((oldest + i * recordSize) % used);
    }
    if (s.triggerPosition >= 0 && static_cast<size_t>(s.triggerPosition) < used) {
        // Adding `used` first keeps the unsigned difference from wrapping. In the same ring a
        // trigger position of 6 gives (6 + 18 - 12) % 18 = 12, so record 2. A position outside the
        // ring leaves triggerIndex empty.
        const size_t fromOldest = (static_cast<size_t>(s.triggerPosition) + used - oldest) % used;
        order.triggerIndex = fromOldest / recordSize;
    }
    order.bytesNeeded = used;
    return order;
}

Capture decodeCapture(const std::vector<uint8_t>& buffer, const RecordOrder& order,
                      const std::vector<CaptureColumn>& columns, double period, double firstTime) {
    Capture capture;
    capture.columns = columns;
    size_t recordSize = 0;
    for (const CaptureColumn& c : columns) {
        recordSize += valueSize(c.type, 4);
    }
    for (size_t i = 0; i < order.offsets.size(); ++i) {
        const size_t at = order.offsets[i];
        // The offsets come from the status and the buffer from the upload, so they are checked
        // against each other before decodeValue gets a raw pointer.
        if (at + recordSize > buffer.size()) {
            throw Error("record " + std::to_string(i) + " lies beyond the uploaded " +
                        std::to_string(buffer.size()) + " bytes");
        }
        std::vector<Value> row;
        size_t offset = at;
        for (const CaptureColumn& c : columns) {
            row.push_back(decodeValue(c.type, buffer.data() + offset, 4));
            offset += valueSize(c.type, 4);
        }
        capture.rows.push_back(std::move(row));
        // Computed from the index rather than summed up, so rounding does not build up over a long
        // capture. A firstTime of -2 puts record 2 at exactly 0.
        capture.times.push_back((firstTime + static_cast<double>(i)) * period);
    }
    return capture;
}

}  // namespace tolk
