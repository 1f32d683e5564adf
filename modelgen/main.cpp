// quarn_modelgen: a model file into the model's code and its description table.
//
//   quarn_modelgen --board BOARD --image IMAGE [--origin NAME] MODEL.json OUTPUT_DIR
//   quarn_modelgen --schema      (the model files' JSON Schema, to stdout)
//
// Writes OUTPUT_DIR/Quarn.h, Quarn.cpp and ModelDescription.cpp, or, when the model
// has a fault, nothing at all: every fault goes to stderr, one line each, and the
// status is 1 (2 for a bad command line).
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "CodeWriter.h"
#include "ModelFile.h"
#include "SchemaWriter.h"

namespace {

int usage(const char* program) {
    std::fprintf(stderr,
                 "usage: %s --board BOARD --image IMAGE [--origin NAME] MODEL.json OUTPUT_DIR\n"
                 "       %s --schema\n",
                 program, program);
    return 2;
}

// Writes every file under a temporary name first and renames them only when all are
// written, so a failed run leaves the old files or none, never a part of them.
bool writeAll(const std::vector<std::pair<std::string, const std::string*>>& files) {
    std::vector<std::string> written;
    bool ok = true;
    for (const auto& [path, text] : files) {
        const std::string temporary = path + ".tmp";
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << *text;
        out.close();
        written.push_back(temporary);
        if (!out) {
            std::fprintf(stderr, "quarn_modelgen: cannot write %s: %s\n", temporary.c_str(),
                         std::strerror(errno));
            ok = false;
            break;
        }
    }
    for (size_t i = 0; ok && i < files.size(); ++i) {
        if (std::rename(written[i].c_str(), files[i].first.c_str()) != 0) {
            std::fprintf(stderr, "quarn_modelgen: cannot write %s: %s\n", files[i].first.c_str(),
                         std::strerror(errno));
            ok = false;
        }
    }
    for (const std::string& temporary : written) {
        std::remove(temporary.c_str());
    }
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::string(argv[1]) == "--schema") {
        std::fputs(modelgen::writeModelSchema().c_str(), stdout);
        return 0;
    }
    std::string board;
    std::string image;
    std::string origin;
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if ((arg == "--board" || arg == "--image" || arg == "--origin") && i + 1 < argc) {
            (arg == "--board" ? board : arg == "--image" ? image : origin) = argv[++i];
        } else if (arg.rfind("--", 0) == 0) {
            return usage(argv[0]);
        } else {
            positional.push_back(arg);
        }
    }
    if (board.empty() || image.empty() || positional.size() != 2) {
        return usage(argv[0]);
    }
    const std::string& path = positional[0];
    const std::string& outDir = positional[1];
    if (origin.empty()) {
        origin = path;
    }

    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "%s: cannot read: %s\n", path.c_str(), std::strerror(errno));
        return 1;
    }
    std::ostringstream text;
    text << in.rdbuf();

    modelgen::Model model;
    std::vector<std::string> errors;
    if (modelgen::readModel(text.str(), &model, &errors) && board != model.board->name) {
        errors.push_back(std::string("model, field 'board': the model is for board ") +
                         model.board->name + ", but " + image + " is built for board " + board);
    }
    if (!errors.empty()) {
        for (const std::string& e : errors) {
            std::fprintf(stderr, "%s: %s\n", origin.c_str(), e.c_str());
        }
        return 1;
    }
    const modelgen::GeneratedFiles files = modelgen::writeModelCode(model, image, origin);
    return writeAll({{outDir + "/Quarn.h", &files.header},
                     {outDir + "/Quarn.cpp", &files.source},
                     {outDir + "/ModelDescription.cpp", &files.description}})
               ? 0
               : 1;
}
