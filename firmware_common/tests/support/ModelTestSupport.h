// Helpers for tests that run a model without a board, shared by the tests of every
// image: they reach the model only through the table of tables.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "CommonFcts.h"
#include "ModelDescription.h"
#include "TableStruct.h"

namespace modeltest {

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

// The model description as the describer writes it; *status is its result.
inline std::string describe(int pointerSize, int* status) {
    FILE* file = std::tmpfile();
    *status = writeModelDescription(file, pointerSize);
    std::string text;
    std::rewind(file);
    for (int c = std::fgetc(file); c != EOF; c = std::fgetc(file)) {
        text.push_back(static_cast<char>(c));
    }
    std::fclose(file);
    return text;
}

}  // namespace modeltest
