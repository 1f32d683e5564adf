// The checked-in JSON Schema of model files is the one the generator writes from the
// block library and the boards: a block type or a field added to the library shows
// up here until the schema is written again (quarn_modelgen --schema).
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "SchemaWriter.h"

TEST(ModelSchema, TheCheckedInSchemaIsTheGeneratedOne) {
    std::ifstream in(QUARN_MODEL_SCHEMA, std::ios::binary);
    ASSERT_TRUE(in) << QUARN_MODEL_SCHEMA;
    std::ostringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), modelgen::writeModelSchema())
        << "write it again: quarn_modelgen --schema > modelgen/model.schema.json";
}
