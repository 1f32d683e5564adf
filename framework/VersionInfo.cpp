#include "VersionInfo.h"

namespace {

constexpr char kDate[] = __DATE__;
constexpr char kTime[] = __TIME__;
static_assert(sizeof(kDate) - 1 + sizeof(kTime) - 1 == kCompilationDateLength);

}  // namespace

const char compilationDate[kCompilationDateLength] = {
    kDate[0], kDate[1], kDate[2], kDate[3],  kDate[4], kDate[5], kDate[6],
    kDate[7], kDate[8], kDate[9], kDate[10], kTime[0], kTime[1], kTime[2],
    kTime[3], kTime[4], kTime[5], kTime[6],  kTime[7],
};

void initVersionInfo(TableStructData* table, uint16_t version) {
    table->appVersion = version;
    table->buildDate = compilationDate;
}
