// Helpers for tests that run a model without a board. Shared by the tests of both
// images: they use only what both models name alike.
#pragma once

#include <cstdint>

#include "CommonFcts.h"
#include "Quarn.h"
#include "TableStruct.h"

namespace modeltest {

// The state at reset, then the model's own initialisation, as main does it.
inline void resetAndInit() {
    quarnModel = QuarnModel{};
    quarnScope = ScopeMain{};
    initTableStruct();
    Quarn_Init();
}

// A parameter write as the parameter service performs it: parameter ID to block
// object, block function ID to row, the row's Save.
inline uint8_t saveParameter(uint16_t parameterId, const uint8_t* image, uint16_t length) {
    uint16_t row = 0;
    if (getBlockParamIndex(TableStruct->parameterTable, parameterId, &row) != 0) {
        return 0xFF;
    }
    void* block = TableStruct->parameterTable[row].blockObject;
    uint16_t functionRow = 0;
    if (getBlockFunctionIndex(TableStruct->functionTable, *static_cast<uint16_t*>(block),
                              &functionRow) != 0) {
        return 0xFE;
    }
    return TableStruct->functionTable[functionRow].Save(block, image, length);
}

}  // namespace modeltest
