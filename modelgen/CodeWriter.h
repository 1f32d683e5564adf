// The code of a checked model: the model header and source every build compiles for
// the chip and the PC, and the description table the PC build adds. PC-only.
#pragma once

#include <string>

#include "ModelFile.h"

namespace modelgen {

struct GeneratedFiles {
    std::string header;       // Quarn.h
    std::string source;       // Quarn.cpp
    std::string description;  // ModelDescription.cpp
};

// image: the firmware image the model is built into, as its description names it;
// origin: the model file, as the files' first line names it.
GeneratedFiles writeModelCode(const Model& model, const std::string& image,
                              const std::string& origin);

}  // namespace modelgen
