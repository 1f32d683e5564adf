#include "BlockServices.h"

#include "MemoryMap.h"
#include "Services.h"
#include "TableStruct.h"
#include "WireBytes.h"

namespace {

constexpr uint16_t kBlockRequestLength = 5;   // ID, 4-byte address
constexpr uint16_t kMemoryRequestLength = 8;  // ID, 4-byte address, 2-byte count, width

using wire::readU16;
using wire::readU32;
using wire::writeU16;
using wire::writeU32;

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
    uint16_t index = 0;
    const BlockFunctionEntry* table = TableStruct->functionTable;
    return getBlockFunctionIndex(table, id, &index) == 0 ? &table[index] : nullptr;
}

// Shared first steps of services 7 and 8: the block object and its row, or an
// error reply already sent.
bool findBlock(TolkProtocol* p, bool write, void** block, const BlockFunctionEntry** row) {
    if (p->dataLength < kBlockRequestLength) {
        sendError(p, SvInvalidRequest);
        return false;
    }
    const uintptr_t address = readU32(p->data + 1);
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
    const uintptr_t start = readU32(p->data + 1);
    const uint16_t n = readU16(p->data + 5);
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
                writeU16(d + done, *reinterpret_cast<const volatile uint16_t*>(at));
                break;
            case 4:
                writeU32(d + done, *reinterpret_cast<const volatile uint32_t*>(at));
                break;
            default: {
                const volatile uint32_t* words = reinterpret_cast<const volatile uint32_t*>(at);
                writeU32(d + done, words[0]);
                writeU32(d + done + 4, words[1]);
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
