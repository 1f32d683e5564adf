// The model-identifier service: tells the host which generated model the firmware
// carries, so it can refuse to talk to a target whose model it does not know.
#pragma once

#include <cstdint>

#include "Tolk.h"

// Enters getModelIdentifier as service 3.
void addModelIdentifierServices(TolkProtocol* protocol);
// 3: (03, 00, identifier least significant byte first). Extra request bytes are
// ignored.
void getModelIdentifier(TolkProtocol* protocol);
