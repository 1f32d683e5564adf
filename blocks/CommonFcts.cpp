#include "CommonFcts.h"

void Common_Update(void*) {}

uint8_t Common_Load(void*, uint8_t*, uint16_t* length, uint16_t) {
    *length = 0;
    return 0;
}

uint8_t Common_Save(void*, const uint8_t*, uint16_t length) {
    return length == 0 ? 0 : 1;
}

namespace {

// The equality test comes before the end-row test, so the first matching row wins
// and the scan never reads past the end row; a wanted ID of 0 matches only the end
// row and is reported as not found.
template <typename Row>
uint8_t findRow(const Row* table, uint16_t id, uint16_t* index) {
    *index = 0;
    if (table == nullptr) {
        return 1;
    }
    for (uint16_t i = 0;; ++i) {
        if (table[i].ID == id) {
            if (id == 0) {
                return 2;
            }
            *index = i;
            return 0;
        }
        if (table[i].ID == 0) {
            return 2;
        }
    }
}

}  // namespace

uint8_t getBlockParamIndex(const ParamIdEntry* table, uint16_t id, uint16_t* index) {
    return findRow(table, id, index);
}

uint8_t getIoParamIndex(const IoParamIdEntry* table, uint16_t id, uint16_t* index) {
    return findRow(table, id, index);
}

uint8_t getMaskParamIndex(const MaskParamEntry* table, uint16_t id, uint16_t* index) {
    return findRow(table, id, index);
}

uint8_t getBlockFunctionIndex(const BlockFunctionEntry* table, uint16_t id, uint16_t* index) {
    return findRow(table, id, index);
}

uint8_t getSaveHookIndex(const SaveHookEntry* table, uint16_t id, uint16_t* index) {
    return findRow(table, id, index);
}
