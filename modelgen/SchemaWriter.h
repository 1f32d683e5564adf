// The JSON Schema of model files, written from the block library and the boards the
// generator knows, so that an editor checks and completes a model file with the same
// types, fields and ranges the generator reads. PC-only.
#pragma once

#include <string>

namespace modelgen {

// The schema as modelgen/model.schema.json holds it (a test keeps the two the same).
std::string writeModelSchema();

}  // namespace modelgen
