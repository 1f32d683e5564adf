/*
 * Answers with a fixed 6-byte reply, the running image's 32-bit identifier after ID and status,
 * and never reads the request's length.
 */
#include "ServicesModelIdentifier.h"

#include "FrameworkImage.h"
#include "Services.h"
#include "WireBytes.h"

void addModelIdentifierServices(TolkProtocol* protocol) {
    protocol->services[ServiceModelIdentifier] = getModelIdentifier;
}

void getModelIdentifier(TolkProtocol* p) {
    const uint32_t id = runningImage().modelIdentifier;
    wire::writeU32(p->data + 2, id);
    p->data[1] = SvOk;
    p->dataLength = 6;
    p->enableSend(p);
}
