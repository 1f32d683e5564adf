/*
 * Holds the single shared record; clearing it also resets protocolCount, so protocols must be
 * registered after initTableStruct.
 */
#include "TableStruct.h"

TableStructData TheTableStruct;
TableStructData* TableStruct = &TheTableStruct;

void initTableStruct() {
    *TableStruct = TableStructData{};
}

void addTableStructProtocol(TolkProtocol* protocol) {
    if (TableStruct->protocolCount < 2) {
        TableStruct->protocols[TableStruct->protocolCount] = protocol;
        ++TableStruct->protocolCount;
    }
}
