// The table of tables: the one record through which the services find the model's
// tables, the registered protocol objects and the scope. A host can read it through
// the memory service (its address is in the device information), so on the 32-bit
// target its layout is part of the wire contract.
#pragma once

#include <cstddef>
#include <cstdint>

#include "CommonFcts.h"

struct TolkProtocol;
struct ScopeMain;

struct TableStructData {
    const ParamIdEntry* parameterTable;
    const BlockFunctionEntry* functionTable;
    const SaveHookEntry* saveHookTable;  // null in both firmwares
    uint8_t targetState;
    uint16_t statusWord;
    uint32_t statusValue;
    uint16_t protocolCount;  // 0 to 2
    TolkProtocol* protocols[2];
    uint16_t appVersion;
    const char* buildDate;  // the 19-character compilationDate, no terminator
    ScopeMain* scope;
    uint32_t reserved;
    const IoParamIdEntry* inportTable;
    const IoParamIdEntry* outportTable;
    const MaskParamEntry* maskTable;
};

// The target's layout (pointers of 4 bytes), as a host reading memory sees it. A
// host build with 8-byte pointers keeps the order and the widths only.
static_assert(sizeof(void*) != 4 || sizeof(TableStructData) == 60);
static_assert(sizeof(void*) != 4 || offsetof(TableStructData, targetState) == 12);
static_assert(sizeof(void*) != 4 || offsetof(TableStructData, statusWord) == 14);
static_assert(sizeof(void*) != 4 || offsetof(TableStructData, statusValue) == 16);
static_assert(sizeof(void*) != 4 || offsetof(TableStructData, protocolCount) == 20);
static_assert(sizeof(void*) != 4 || offsetof(TableStructData, protocols) == 24);
static_assert(sizeof(void*) != 4 || offsetof(TableStructData, appVersion) == 32);
static_assert(sizeof(void*) != 4 || offsetof(TableStructData, buildDate) == 36);
static_assert(sizeof(void*) != 4 || offsetof(TableStructData, scope) == 40);
static_assert(sizeof(void*) != 4 || offsetof(TableStructData, reserved) == 44);
static_assert(sizeof(void*) != 4 || offsetof(TableStructData, inportTable) == 48);
static_assert(sizeof(void*) != 4 || offsetof(TableStructData, outportTable) == 52);
static_assert(sizeof(void*) != 4 || offsetof(TableStructData, maskTable) == 56);
static_assert(sizeof(void*) != 4 || sizeof(MaskParamEntry) == 20);
static_assert(sizeof(void*) != 4 || offsetof(MaskParamEntry, saveTarget) == 4);
static_assert(sizeof(void*) != 4 || offsetof(MaskParamEntry, Load) == 16);
static_assert(sizeof(void*) != 4 || sizeof(SaveHookEntry) == 8);
static_assert(sizeof(void*) != 4 || offsetof(SaveHookEntry, hook) == 4);

extern TableStructData TheTableStruct;
// Statically initialised to &TheTableStruct; all code reaches the record through it.
extern TableStructData* TableStruct;

// Clears every field of TheTableStruct. Called first after the platform set-up.
void initTableStruct();

// Registers a protocol object while fewer than two are registered; else does nothing.
void addTableStructProtocol(TolkProtocol* protocol);
