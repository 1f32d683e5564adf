#include "VersionInfo.h"

#include "BuildStamp.h"

namespace {

constexpr BuildDateTime kBuilt = buildDateTime(__DATE__, __TIME__);
static_assert(kBuildDateTimeLength == kCompilationDateLength);

}  // namespace

// The table of tables points at this array itself, so it is spelled out from the
// joined form rather than aliased to it.
const char compilationDate[kCompilationDateLength] = {
    kBuilt.text[0],  kBuilt.text[1],  kBuilt.text[2],  kBuilt.text[3],  kBuilt.text[4],
    kBuilt.text[5],  kBuilt.text[6],  kBuilt.text[7],  kBuilt.text[8],  kBuilt.text[9],
    kBuilt.text[10], kBuilt.text[11], kBuilt.text[12], kBuilt.text[13], kBuilt.text[14],
    kBuilt.text[15], kBuilt.text[16], kBuilt.text[17], kBuilt.text[18],
};

void initVersionInfo(TableStructData* table, uint16_t version) {
    table->appVersion = version;
    table->buildDate = compilationDate;
}
