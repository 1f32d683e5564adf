// The service table, the error replies and the core services: device information,
// target state and the parameter services by ID.
//
// Every service follows one contract. On entry data[0 .. dataLength - 1] hold the
// request (data[0] the service ID, multi-byte numbers least significant byte first).
// The service writes its reply into the same buffer: data[0] unchanged, data[1] the
// status, a successful payload from data[2]; it sets dataLength to 2 plus the payload
// (2 for every error) and calls the protocol's enableSend exactly once.
#pragma once

#include <cstdint>

#include "Tolk.h"
#include "WireStatus.h"

// Indexed by service ID; filled at start-up and not changed afterwards.
extern ServiceHandler serviceTable[kServiceCount];

// Fills every entry with sendSvNotAvailable and points the protocol at the table.
// Comes before the add operations, which write through protocol->services.
void initServiceTable(TolkProtocol* protocol);
// Enters services 0, 1, 2 and 17 to 21.
void addCoreServices(TolkProtocol* protocol);

// The handler of every empty entry: the reply (service ID, SvNotAvailable).
void sendSvNotAvailable(TolkProtocol* protocol);

// 0: 47 bytes of device information; SvBufferTooSmall in a buffer below 47 bytes.
void getDeviceInfo(TolkProtocol* protocol);
// 1: (01, 00, target state).
void getTargetState(TolkProtocol* protocol);
// 2: takes data[1] as the new state; above 5 it answers SvInvalidState and keeps
// the old state.
void setTargetState(TolkProtocol* protocol);

// 17: parameter ID -> the block's parameter image.
void loadParameter(TolkProtocol* protocol);
// 18: parameter ID and image -> the block's Save, or the save hook registered for
// that ID. A hook that accepts gets the same (18, 00) reply as a block's Save.
void saveParameter(TolkProtocol* protocol);
// 19: inport or outport ID and a selector (0 inport, else outport) -> the value.
void loadIoBlockData(TolkProtocol* protocol);
// 20: mask parameter ID and image -> the row's Save.
void saveMaskParameter(TolkProtocol* protocol);
// 21: mask parameter ID -> the row's Load.
void loadMaskParameter(TolkProtocol* protocol);
