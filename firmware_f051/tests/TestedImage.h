// firmware_f051 as the tests that every image runs see it, and the model reset its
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
        .name = "firmware_f051",
        .board = &kBoard,
        .modelIdentifier = quarnModelIdentifier,
        .scopeParameterId = kScopeParameterId,
        .scopeBufferCapacity = kScopeArraySize,
        .scopeBuffer = ScopeArray,
        .blockCount = 15,
        .watchdogRunNs = 500'000'000,  // the watchdog period is 410 ms
        .parameterTable = parameterIdTable,
        .functionTable = blockFunctionTable,
        .inportTable = inportParamIdTable,
        .outportTable = outportParamIdTable,
        .maskTable = maskParamIdTable,
        .scope = &quarnScope,
        .resetAndInit = modeltest::resetAndInit,
    };
}
