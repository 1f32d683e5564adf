// firmware_f072 as the tests that every image runs see it, and the model reset its
// own tests share.
#pragma once

#include "BoardFacts.h"
#include "ImageTests.h"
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

}  // namespace modeltest

inline imagetest::ImageUnderTest testedImage() {
    return {
        .name = "firmware_f072",
        .board = &kBoard,
        .modelIdentifier = quarnModelIdentifier,
        .scopeParameterId = kScopeParameterId,
        .scopeBufferCapacity = kScopeArraySize,
        .scopeBuffer = ScopeArray,
        .blockCount = 16,
        .watchdogRunNs = 150'000'000,  // the watchdog period is 10 ms
        .parameterTable = parameterIdTable,
        .functionTable = blockFunctionTable,
        .inportTable = inportParamIdTable,
        .outportTable = outportParamIdTable,
        .maskTable = maskParamIdTable,
        .scope = &quarnScope,
        .resetAndInit = modeltest::resetAndInit,
    };
}
