#include "ServicesModelIdentifier.h"

#include "FrameworkStart.h"
#include "Services.h"

void addModelIdentifierServices(TolkProtocol* protocol) {
    protocol->services[ServiceModelIdentifier] = getModelIdentifier;
}

void getModelIdentifier(TolkProtocol* p) {
    const uint32_t id = runningImage().modelIdentifier;
    for (uint8_t i = 0; i < 4; ++i) {
        p->data[2 + i] = static_cast<uint8_t>(id >> (8 * i));
    }
    p->data[1] = SvOk;
    p->dataLength = 6;
    p->enableSend(p);
}
