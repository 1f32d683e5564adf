// Every image's model description: the header the host tool checks before it trusts
// the rest. What each model holds is checked by that image's own tests.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "ImageTests.h"
#include "ModelTestSupport.h"

namespace {

using imagetest::ImageDescription;
using imagetest::ImageUnderTest;
using nlohmann::json;

TEST_P(ImageDescription, Header_NamesImageScopeAndPointerSize) {
    const ImageUnderTest& image = GetParam();
    for (int pointerSize : {8, 4}) {
        int status = -1;
        const json doc = json::parse(modeltest::describe(pointerSize, &status));
        EXPECT_EQ(status, 0);
        EXPECT_EQ(doc["format"], "quarn-model-description");
        EXPECT_EQ(doc["version"], 1);
        EXPECT_EQ(doc["image"], image.name);
        EXPECT_EQ(doc["processorCode"], image.board->processorCode);
        EXPECT_EQ(doc["modelIdentifier"], image.modelIdentifier);
        EXPECT_EQ(doc["pointerSize"], pointerSize);
        EXPECT_EQ(doc["sampleRateHz"], 10000);
        EXPECT_EQ(doc["scope"]["parameterId"], image.scopeParameterId);
        EXPECT_EQ(doc["scope"]["bufferCapacity"], image.scopeBufferCapacity);
        EXPECT_EQ(doc["blocks"].size(), image.blockCount);
    }
}

}  // namespace
