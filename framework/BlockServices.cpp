#include "BlockServices.h"

#include "MemoryMap.h"
#include "Services.h"
#include "TableStruct.h"

namespace {

constexpr uint16_t kBlockRequestLength = 5;   // ID, 4-byte address
constexpr uint16_t kMemoryRequestLength = 8;  // ID, 4-byte address, 2-byte count, width

uint32_t get32(const uint8_t* src) {
    return static_cast<uint32_t>(src[0]) | static_cast<uint32_t>(src[1]) << 8 |
           static_cast<uint32_t>(src[2]) << 16 | static_cast<uint32_t>(src[3]) << 24;
}

// The service itself reads only the leading 16-bit ID, so that much has to be
// readable (and writable for a put) at an even address.
bool idAddressOk(uintptr_t address, bool write) {
    constexpr uint8_t kAlign = alignof(uint16_t);
    return write ? memoryIsWritable(address, sizeof(uint16_t), kAlign) != 0
                 : memoryIsReadable(address, sizeof(uint16_t), kAlign) != 0;
}

// The block's Load and Save then work on the whole object, whose size and alignment
// only its type knows. Memory that merely starts with a known ID (a crafted address
// inside another object, a stale copy in the frame buffer) would have them read
// misaligned pointers or write past the object, so only the model's own block
// objects, the ones its parameter table lists, are handed to them.
bool isModelBlockObject(const void* block) {
    for (const ParamIdEntry* row = TableStruct->parameterTable; row != nullptr && row->ID != 0;
         ++row) {
        if (row->blockObject == block) {
            return true;
        }
    }
    return false;
}

// The first row with the object's ID, or null. An object ID of 0 matches only the
// end row and so is never found.
const BlockFunctionEntry* findRow(uint16_t id) {
    const BlockFunctionEntry* row = TableStruct->functionTable;
    if (row == nullptr) {
        return nullptr;
    }
    while (row->ID != id && row->ID != 0) {
        ++row;
    }
    return row->ID == 0 ? nullptr : row;
}

// Shared first steps of services 7 and 8: the block object and its row, or an
// error reply already sent.
bool findBlock(TolkProtocol* p, bool write, void** block, const BlockFunctionEntry** row) {
    if (p->dataLength < kBlockRequestLength) {
        sendError(p, SvInvalidRequest);
        return false;
    }
    const uintptr_t address = get32(p->data + 1);
    if (!idAddressOk(address, write)) {
        sendError(p, SvInvalidRequest);
        return false;
    }
    *block = reinterpret_cast<void*>(address);
    *row = findRow(*static_cast<const uint16_t*>(*block));
    if (*row == nullptr) {
        sendError(p, SvBlockNotFound);
        return false;
    }
    if (!isModelBlockObject(*block)) {
        sendError(p, SvInvalidRequest);
        return false;
    }
    return true;
}

void putLittleEndian(uint8_t* dest, uint32_t value, uint8_t bytes) {
    for (uint8_t i = 0; i < bytes; ++i) {
        dest[i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

}  // namespace

void addBlockServices(TolkProtocol* protocol) {
    protocol->services[ServiceGetRamBlock] = getRAMBlock;
    protocol->services[ServiceGetBlockData] = getBlockData;
    protocol->services[ServicePutBlockData] = putBlockData;
}

void getBlockData(TolkProtocol* p) {
    void* block = nullptr;
    const BlockFunctionEntry* row = nullptr;
    if (!findBlock(p, false, &block, &row)) {
        return;
    }
    if (row->Load(block, p->data + 2, &p->dataLength,
                  static_cast<uint16_t>(p->maxDataLength - 2)) != 0) {
        sendError(p, SvInvalidRequest);
        return;
    }
    p->dataLength = static_cast<uint16_t>(p->dataLength + 2);
    p->data[1] = SvOk;
    p->enableSend(p);
}

void putBlockData(TolkProtocol* p) {
    void* block = nullptr;
    const BlockFunctionEntry* row = nullptr;
    if (!findBlock(p, true, &block, &row)) {
        return;
    }
    if (row->Save(block, p->data + kBlockRequestLength,
                  static_cast<uint16_t>(p->dataLength - kBlockRequestLength)) != 0) {
        sendError(p, SvInvalidRequest);
        return;
    }
    p->data[1] = SvOk;
    p->dataLength = 2;
    p->enableSend(p);
}

void getRAMBlock(TolkProtocol* p) {
    if (p->dataLength < kMemoryRequestLength) {
        sendError(p, SvInvalidRequest);
        return;
    }
    const uintptr_t start = get32(p->data + 1);
    const uint16_t n = static_cast<uint16_t>(p->data[5] | p->data[6] << 8);
    const uint8_t w = p->data[7];
    if (n + 2u > p->maxDataLength) {
        sendError(p, SvBufferTooSmall);
        return;
    }
    if (w != 1 && w != 2 && w != 4 && w != 8) {
        sendError(p, SvInvalidRequest);
        return;
    }
    // The chip faults on a misaligned 2- or 4-byte read; 8-byte units are two words.
    const uint8_t alignment = w < 4 ? w : 4;
    if (memoryIsReadable(start, n, alignment) == 0) {
        sendError(p, SvInvalidRequest);
        return;
    }
    uint8_t* d = p->data + 2;
    uint16_t done = 0;
    // Each unit is one read of its width, which matters for peripheral registers.
    for (; n - done >= w; done = static_cast<uint16_t>(done + w)) {
        const uintptr_t at = start + done;
        switch (w) {
            case 1:
                d[done] = *reinterpret_cast<const volatile uint8_t*>(at);
                break;
            case 2:
                putLittleEndian(d + done, *reinterpret_cast<const volatile uint16_t*>(at), 2);
                break;
            case 4:
                putLittleEndian(d + done, *reinterpret_cast<const volatile uint32_t*>(at), 4);
                break;
            default: {
                const volatile uint32_t* words = reinterpret_cast<const volatile uint32_t*>(at);
                putLittleEndian(d + done, words[0], 4);
                putLittleEndian(d + done + 4, words[1], 4);
                break;
            }
        }
    }
    for (; done < n; ++done) {
        d[done] = *reinterpret_cast<const volatile uint8_t*>(start + done);
    }
    p->data[1] = SvOk;
    p->dataLength = static_cast<uint16_t>(n + 2);
    p->enableSend(p);
}
