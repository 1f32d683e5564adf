// The scope status image and the ordering of an uploaded buffer, from any bytes.
// Input: byte 0 the record size, byte 1 bit 0 a ring capture and bits 1 to 7 the
// record layout (a FiP16 column where a bit is set and two bytes are left, else a
// uint8 column), bytes 2 and 3 the described buffer capacity (little-endian, 0 read
// as 1), then the 29-byte status image and the uploaded buffer. Whatever the status
// says, nothing outside the described buffer is sized or read.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <vector>

#include "CaptureCsv.h"
#include "Error.h"
#include "FuzzCheck.h"
#include "Scope.h"

using tolk_fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    constexpr size_t kHeader = 4;
    constexpr size_t kImage = 29;
    if (size < kHeader + kImage) {
        return 0;
    }
    const size_t recordSize = data[0] == 0 ? 1 : data[0];
    const bool ring = (data[1] & 1) != 0;
    uint32_t capacity = static_cast<uint32_t>(data[2] | data[3] << 8);
    capacity = capacity == 0 ? 1 : capacity;
    std::vector<tolk::CaptureColumn> columns;
    unsigned layout = data[1] >> 1;
    for (size_t used = 0; used < recordSize;) {
        const bool fip16 = (layout & 1) != 0 && recordSize - used >= 2;
        layout = layout >> 1 | (layout & 1) << 6;
        columns.push_back({"c", fip16 ? tolk::ValueType::FiP16 : tolk::ValueType::Uint8});
        used += fip16 ? 2 : 1;
    }
    const std::vector<uint8_t> image(data + kHeader, data + kHeader + kImage);
    try {
        const tolk::ScopeStatus status = tolk::parseScopeStatus(image);
        const tolk::RecordOrder order = tolk::orderRecords(status, recordSize, ring, capacity);
        check(order.bytesNeeded <= capacity);
        check(order.offsets.size() * recordSize <= order.bytesNeeded);
        for (size_t offset : order.offsets) {
            check(offset + recordSize <= order.bytesNeeded);
        }
        check(!order.triggerIndex || *order.triggerIndex < order.offsets.size());
        // The upload is exactly what the order asked for; decoding it never fails.
        std::vector<uint8_t> buffer(data + kHeader + kImage, data + size);
        buffer.resize(order.bytesNeeded);
        const tolk::Capture capture = tolk::decodeCapture(
            buffer, order, columns, 1e-4, -static_cast<double>(order.triggerIndex.value_or(0)));
        check(capture.rows.size() == order.offsets.size());
        std::ostringstream csv;
        tolk::writeCsv(csv, capture);
    } catch (const tolk::Error&) {
    }
    return 0;
}
