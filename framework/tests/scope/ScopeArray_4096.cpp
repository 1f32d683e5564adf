// The unit tests link the larger of the two firmware buffers; a test that needs the
// smaller one lowers bufferCapacity and usedLength after installModel.
#include "ScopeTestFixture.h"

uint8_t ScopeArray[4096];
const uint32_t ScopeArraySize = sizeof ScopeArray;
