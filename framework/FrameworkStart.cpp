/*
 * Brings up the framework from one image record, passing its serial and protocol objects from step
 * to step. Tables are cleared before anything enters them, and the generic serial defaults come
 * before bindSerial, which would otherwise lose its overrides.
 */
#include "FrameworkStart.h"

#include "BlockServices.h"
#include "Services.h"
#include "ServicesModelIdentifier.h"
#include "TableStruct.h"
#include "VersionInfo.h"

void startFramework(const FrameworkImage* started) {
    setRunningImage(started);
    initTableStruct();
    initSerialGeneric(started->serial);
    started->bindSerial(started->serial);
    initTolk(started->protocol, started->frameBuffer, started->frameBufferSize,
             started->nodeAddress);
    initServiceTable(started->protocol);
    addCoreServices(started->protocol);
    addBlockServices(started->protocol);
    addModelIdentifierServices(started->protocol);
    addTableStructProtocol(started->protocol);
    linkSerial(started->protocol, started->serial);
    started->initModel();
    initVersionInfo(TableStruct, started->appVersion);
    TableStruct->targetState = 1;
}
