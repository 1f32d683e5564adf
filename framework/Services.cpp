/*
 * Answers host requests in place. The protocol's dispatch picks a handler from serviceTable by
 * data[0]; the handler checks the request length where it matters, finds its target through
 * TableStruct, and ends in either replyOk or sendError, which hand the buffer to enableSend.
 * Request and reply share one buffer, so a handler must take the ID or state out of it before
 * writing the status or payload over it. initServiceTable has to run before addCoreServices, which
 * writes through the pointer it sets.
 */
#include "Services.h"

#include <cstring>

#include "BuildStamp.h"
#include "FrameworkImage.h"
#include "TableStruct.h"
#include "WireBytes.h"

ServiceHandler serviceTable[kServiceCount];

namespace {

constexpr uint16_t kDeviceInfoKind = 6;

// This module's own build, reported beside the application's.
constexpr BuildDateTime kModuleBuilt = buildDateTime(__DATE__, __TIME__);

using wire::readU16;
using wire::writeU16;
using wire::writeU32;

// Finishes a successful reply whose payload already lies from data[2] on. payloadLength excludes
// the service ID and status, so a 1-byte payload gives a dataLength of 3.
void replyOk(TolkProtocol* p, uint16_t payloadLength) {
    p->data[1] = SvOk;
    p->dataLength = static_cast<uint16_t>(payloadLength + 2);
    p->enableSend(p);
}

}  // namespace

// The protocol's dispatch calls an entry without a null check, so each one needs a handler before
// the table is attached.
void initServiceTable(TolkProtocol* protocol) {
    for (ServiceHandler& entry : serviceTable) {
        entry = sendSvNotAvailable;
    }
    protocol->services = serviceTable;
}

void addCoreServices(TolkProtocol* protocol) {
    protocol->services[ServiceDeviceInfo] = getDeviceInfo;
    protocol->services[ServiceGetTargetState] = getTargetState;
    protocol->services[ServiceSetTargetState] = setTargetState;
    protocol->services[ServiceLoadParameter] = loadParameter;
    protocol->services[ServiceSaveParameter] = saveParameter;
    protocol->services[ServiceLoadIoBlockData] = loadIoBlockData;
    protocol->services[ServiceSaveMaskParameter] = saveMaskParameter;
    protocol->services[ServiceLoadMaskParameter] = loadMaskParameter;
}

void sendSvNotAvailable(TolkProtocol* protocol) {
    sendError(protocol, SvNotAvailable);
}

// Builds a fixed layout of 47 bytes, low byte first. The request length is not checked, since this
// service takes no arguments.
void getDeviceInfo(TolkProtocol* p) {
    if (p->maxDataLength < kDeviceInfoLength) {
        sendError(p, SvBufferTooSmall);
        return;
    }
    const TableStructData* table = TableStruct;
    uint8_t* d = p->data;
    writeU16(d + 2, kDeviceInfoKind);
    writeU16(d + 4, table->appVersion);
    writeU16(d + 6, p->maxDataLength);
    writeU16(d + 8, runningImage().processorCode);
    // The two stamps lie back to back, the module's from data[10] and the application's from
    // data[23], which leaves 13 bytes for each before targetState at data[36]. Without a build
    // date the application's stamp is all dashes.
    for (uint8_t i = 0; i < kBuildStampLength; ++i) {
        d[10 + i] = static_cast<uint8_t>(buildStampChar(kModuleBuilt.text, i));
        d[23 + i] = table->buildDate == nullptr
                        ? static_cast<uint8_t>('-')
                        : static_cast<uint8_t>(buildStampChar(table->buildDate, i));
    }
    d[36] = table->targetState;
    writeU16(d + 37, table->statusWord);
    writeU32(d + 39, table->statusValue);
    // Lets a host locate the record for memory reads. Only the low 32 bits are sent, which is the
    // whole address where pointers have 4 bytes.
    writeU32(d + 43, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(table)));
    // replyOk adds the ID and status again: 45 + 2 = 47.
    replyOk(p, kDeviceInfoLength - 2);
}

void getTargetState(TolkProtocol* p) {
    p->data[2] = TableStruct->targetState;
    replyOk(p, 1);
}

void setTargetState(TolkProtocol* p) {
    // Without its state byte, data[1] still holds the previous reply's status.
    if (p->dataLength < 2) {
        sendError(p, SvInvalidRequest);
        return;
    }
    // Copied out first, because both replyOk and sendError overwrite data[1] with the status.
    const uint8_t state = p->data[1];
    if (state > kMaxTargetState) {
        sendError(p, SvInvalidState);
        return;
    }
    TableStruct->targetState = state;
    replyOk(p, 0);
}

namespace {

// Parameter ID in data[1..2] -> block object, mapping the lookup's failures to the
// status codes of the parameter services. Returns SvOk and the object, or the code.
uint8_t findParameterBlock(const TolkProtocol* p, void** block) {
    // index counts only when the lookup returns 0; on other results block stays untouched, so
    // callers must test the status before using it.
    uint16_t index = 0;
    const ParamIdEntry* table = TableStruct->parameterTable;
    switch (getBlockParamIndex(table, readU16(p->data + 1), &index)) {
        case 0:
            *block = table[index].blockObject;
            return SvOk;
        case 1:
            return SvNoParameterTable;
        default:
            return SvIdNotFound;
    }
}

// Block object -> its row of the block function table, by its leading ID.
uint8_t findBlockFunctions(const void* block, const BlockFunctionEntry** row) {
    uint16_t index = 0;
    const BlockFunctionEntry* table = TableStruct->functionTable;
    switch (getBlockFunctionIndex(table, *static_cast<const uint16_t*>(block), &index)) {
        case 0:
            *row = &table[index];
            return SvOk;
        case 1:
            return SvNoFunctionTable;
        default:
            return SvBlockNotFound;
    }
}

// Mask parameters have their own table and codes, but the ID sits in data[1..2] as for block
// parameters. row is set only together with SvOk.
uint8_t findMaskRow(const TolkProtocol* p, const MaskParamEntry** row) {
    uint16_t index = 0;
    const MaskParamEntry* table = TableStruct->maskTable;
    switch (getMaskParamIndex(table, readU16(p->data + 1), &index)) {
        case 0:
            *row = &table[index];
            return SvOk;
        case 1:
            return SvNoMaskTable;
        default:
            return SvIdNotFound;
    }
}

// Every nonzero lookup result becomes nullptr, which sends saveParameter to the block's own Save.
const SaveHookEntry* findSaveHook(uint16_t id) {
    uint16_t index = 0;
    const SaveHookEntry* table = TableStruct->saveHookTable;
    return getSaveHookIndex(table, id, &index) == 0 ? &table[index] : nullptr;
}

}  // namespace

// Goes from ID to block object, then from the block's leading ID to its functions, whose Load
// writes the image straight into the reply.
void loadParameter(TolkProtocol* p) {
    if (p->dataLength != 3) {
        sendError(p, SvInvalidRequest);
        return;
    }
    void* block = nullptr;
    const BlockFunctionEntry* row = nullptr;
    uint8_t status = findParameterBlock(p, &block);
    if (status == SvOk) {
        status = findBlockFunctions(block, &row);
    }
    // The status test comes first because row is still null after a failed lookup. Load writes
    // from data[2], over the high byte of the request's ID, which findParameterBlock has already
    // read. Its limit leaves out the ID and status bytes: a 100-byte buffer offers 98.
    if (status == SvOk && row->Load(block, p->data + 2, &p->dataLength,
                                    static_cast<uint16_t>(p->maxDataLength - 2)) != 0) {
        status = SvInvalidRequest;
    }
    if (status != SvOk) {
        sendError(p, status);
        return;
    }
    // dataLength now holds the payload length reported by Load; an image of 10 bytes gives a reply
    // of 12.
    replyOk(p, p->dataLength);
}

void saveParameter(TolkProtocol* p) {
    // Service ID and parameter ID take 3 bytes. A shorter request would make the subtraction below
    // wrap, 2 - 3 becoming 65535; exactly 3 passes on an empty image.
    if (p->dataLength < 3) {
        sendError(p, SvInvalidRequest);
        return;
    }
    void* block = nullptr;
    uint8_t status = findParameterBlock(p, &block);
    if (status != SvOk) {
        sendError(p, status);
        return;
    }
    const uint8_t* image = p->data + 3;
    const uint16_t imageLength = static_cast<uint16_t>(p->dataLength - 3);
    if (const SaveHookEntry* hook = findSaveHook(readU16(p->data + 1)); hook != nullptr) {
        // The hook takes the save over; the host still gets its one reply.
        status = hook->hook(block, image, imageLength) == 0 ? SvOk : SvSaveHookFailed;
    } else {
        // The function table is consulted only without a hook, so a hooked parameter can be saved
        // even if its block has no row there.
        const BlockFunctionEntry* row = nullptr;
        status = findBlockFunctions(block, &row);
        if (status == SvOk && row->Save(block, image, imageLength) != 0) {
            status = SvInvalidRequest;
        }
    }
    if (status != SvOk) {
        sendError(p, status);
        return;
    }
    replyOk(p, 0);
}

// Requests hold the service ID, a two-byte port ID and the selector, 4 bytes in all. The ID is
// looked up before the value is written from data[2] on.
void loadIoBlockData(TolkProtocol* p) {
    if (p->dataLength != 4) {
        sendError(p, SvInvalidRequest);
        return;
    }
    const bool inport = p->data[3] == 0;
    const IoParamIdEntry* table = inport ? TableStruct->inportTable : TableStruct->outportTable;
    if (table == nullptr) {
        sendError(p, inport ? SvNoInportTable : SvNoOutportTable);
        return;
    }
    uint16_t index = 0;
    if (getIoParamIndex(table, readU16(p->data + 1), &index) != 0) {
        sendError(p, SvIdNotFound);
        return;
    }
    const IoParamIdEntry& row = table[index];
    // An outport row points at the outport's pointer slot, which holds the signal's
    // address; the slot has the signal's pointer type, so it is copied, not cast.
    const void* value = row.address;
    if (!inport) {
        memcpy(&value, row.address, sizeof(value));
    }
    // Only the low byte of the row's size counts as the width, so 0x0104 reads as 4. Widths other
    // than 1, 2, 4 and 8 have no case below and are refused here.
    const uint8_t size = static_cast<uint8_t>(row.size & 0xFF);
    if (size != 1 && size != 2 && size != 4 && size != 8) {
        sendError(p, SvUnsupportedSize);
        return;
    }
    // An 8-byte value needs a buffer of at least 10 bytes, counting ID and status.
    if (size + 2 > p->maxDataLength) {
        sendError(p, SvBufferTooSmall);
        return;
    }
    // One access of the value's width, so a value the sample interrupt writes is
    // never torn; 8 bytes as two words, low word first.
    uint8_t* d = p->data + 2;
    switch (size) {
        case 1:
            d[0] = *static_cast<const volatile uint8_t*>(value);
            break;
        case 2:
            writeU16(d, *static_cast<const volatile uint16_t*>(value));
            break;
        case 4:
            writeU32(d, *static_cast<const volatile uint32_t*>(value));
            break;
        default: {
            const volatile uint32_t* words = static_cast<const volatile uint32_t*>(value);
            writeU32(d, words[0]);
            writeU32(d + 4, words[1]);
            break;
        }
    }
    replyOk(p, size);
}

void saveMaskParameter(TolkProtocol* p) {
    if (p->dataLength < 3) {
        sendError(p, SvInvalidRequest);
        return;
    }
    const MaskParamEntry* row = nullptr;
    uint8_t status = findMaskRow(p, &row);
    // Save receives both the row's target and its mask data, with the image that follows the 3
    // header bytes. It runs only when a row was found, and its failure has its own code, unlike a
    // block's Save.
    if (status == SvOk && row->Save(row->saveTarget, row->maskData, p->data + 3,
                                    static_cast<uint16_t>(p->dataLength - 3)) != 0) {
        status = SvMaskSaveFailed;
    }
    if (status != SvOk) {
        sendError(p, status);
        return;
    }
    replyOk(p, 0);
}

void loadMaskParameter(TolkProtocol* p) {
    if (p->dataLength != 3) {
        sendError(p, SvInvalidRequest);
        return;
    }
    const MaskParamEntry* row = nullptr;
    uint8_t status = findMaskRow(p, &row);
    // As in loadParameter, the image replaces the request from data[2] on and its length comes
    // back through dataLength. After a failure sendError sets dataLength to 2, whatever Load left
    // there.
    if (status == SvOk && row->Load(row->maskData, p->data + 2, &p->dataLength,
                                    static_cast<uint16_t>(p->maxDataLength - 2)) != 0) {
        status = SvMaskLoadFailed;
    }
    if (status != SvOk) {
        sendError(p, status);
        return;
    }
    replyOk(p, p->dataLength);
}
