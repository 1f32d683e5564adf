// The application's version and build date, reported in the device information.
#pragma once

#include <cstdint>

#include "TableStruct.h"

constexpr uint8_t kCompilationDateLength = 19;

// "Mmm dd yyyy" directly followed by "hh:mm:ss", no terminator: the date and time
// this module was compiled (a day below 10 has a leading space).
extern const char compilationDate[kCompilationDateLength];

// Stores the version and compilationDate in the table of tables.
void initVersionInfo(TableStructData* table, uint16_t version);
