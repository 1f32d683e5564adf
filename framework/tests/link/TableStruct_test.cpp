/*
 * Runs one set of lookup checks over five kinds of ID table, then checks the table of tables
 * itself. Each row type has its own lookup function, so Lookup<Row> gives them a common name that
 * the typed test can call. The tables end with a row whose ID is 0. The last two tests cover
 * clearing the global record and registering protocols in it, and both start from
 * initTableStruct() or check its effect.
 */
#include "TableStruct.h"

#include <gtest/gtest.h>

#include "Tolk.h"

namespace {

// Left undefined on purpose of the type check: a row type without a specialisation below does not
// compile.
template <typename Row>
struct Lookup;

template <>
struct Lookup<ParamIdEntry> {
    static uint8_t find(const ParamIdEntry* t, uint16_t id, uint16_t* i) {
        return getBlockParamIndex(t, id, i);
    }
};
template <>
struct Lookup<IoParamIdEntry> {
    static uint8_t find(const IoParamIdEntry* t, uint16_t id, uint16_t* i) {
        return getIoParamIndex(t, id, i);
    }
};
template <>
struct Lookup<MaskParamEntry> {
    static uint8_t find(const MaskParamEntry* t, uint16_t id, uint16_t* i) {
        return getMaskParamIndex(t, id, i);
    }
};
template <>
struct Lookup<BlockFunctionEntry> {
    static uint8_t find(const BlockFunctionEntry* t, uint16_t id, uint16_t* i) {
        return getBlockFunctionIndex(t, id, i);
    }
};
template <>
struct Lookup<SaveHookEntry> {
    static uint8_t find(const SaveHookEntry* t, uint16_t id, uint16_t* i) {
        return getSaveHookIndex(t, id, i);
    }
};

template <typename Row>
class IdLookup : public ::testing::Test {
  protected:
    // IDs 5, 9, 9 (twice), then the end row.
    static Row row(uint16_t id) {
        // Zeroes the other fields, so rows differ in their ID alone.
        Row r{};
        r.ID = id;
        return r;
    }
    const Row table[4] = {row(5), row(9), row(9), row(0)};
    const Row endOnly[1] = {row(0)};

    // Presets the index with a value that no test expects, so an index of 0 proves that the lookup
    // wrote it. The result is 0 for found, 1 for no table and 2 for not found.
    uint8_t find(const Row* t, uint16_t id, uint16_t* index) {
        *index = 0xBEEF;
        return Lookup<Row>::find(t, id, index);
    }
};

using RowTypes = ::testing::Types<ParamIdEntry, IoParamIdEntry, MaskParamEntry, BlockFunctionEntry,
                                  SaveHookEntry>;
TYPED_TEST_SUITE(IdLookup, RowTypes);

TYPED_TEST(IdLookup, FoundNotFoundAndNoTable) {
    uint16_t index = 0;
    EXPECT_EQ(this->find(this->table, 5, &index), 0);
    EXPECT_EQ(index, 0);
    EXPECT_EQ(this->find(this->table, 9, &index), 0);
    EXPECT_EQ(index, 1);  // the first of two rows with the ID
    EXPECT_EQ(this->find(this->table, 7, &index), 2);
    EXPECT_EQ(index, 0);  // not the end row's index
    // The end row does carry ID 0, but it closes the search and is no match.
    EXPECT_EQ(this->find(this->table, 0, &index), 2);
    EXPECT_EQ(index, 0);
    EXPECT_EQ(this->find(nullptr, 5, &index), 1);
    EXPECT_EQ(index, 0);
    for (uint16_t id : {uint16_t{0}, uint16_t{1}, uint16_t{0xFFFF}}) {
        EXPECT_EQ(this->find(this->endOnly, id, &index), 2);
        EXPECT_EQ(index, 0);
    }
}

TEST(TableOfTables, InitClearsEveryFieldAndPointerStaysOnTheRecord) {
    static const ParamIdEntry params[] = {{0, nullptr}};
    // The fields get nonzero values first, otherwise a call that cleared nothing could pass.
    TheTableStruct.parameterTable = params;
    TheTableStruct.targetState = 4;
    TheTableStruct.statusWord = 1;
    TheTableStruct.statusValue = 2;
    TheTableStruct.reserved = 3;
    TheTableStruct.protocolCount = 2;
    initTableStruct();
    EXPECT_EQ(TableStruct, &TheTableStruct);
    const auto* bytes = reinterpret_cast<const uint8_t*>(&TheTableStruct);
    // Going byte by byte covers fields that the test does not name.
    for (size_t i = 0; i < sizeof(TableStructData); ++i) {
        EXPECT_EQ(bytes[i], 0) << "offset " << i;
    }
}

TEST(TableOfTables, ThirdProtocolRegistration_IsIgnored) {
    initTableStruct();
    TolkProtocol a{};
    TolkProtocol b{};
    TolkProtocol c{};
    addTableStructProtocol(&a);
    addTableStructProtocol(&b);
    addTableStructProtocol(&c);
    // The count must stop at 2, and the first two protocols keep their places in order of
    // registration.
    EXPECT_EQ(TableStruct->protocolCount, 2);
    EXPECT_EQ(TableStruct->protocols[0], &a);
    EXPECT_EQ(TableStruct->protocols[1], &b);
}

}  // namespace
