#include "Boards.h"

namespace modelgen {

const std::vector<Board>& boards() {
    // frameRamBytes: the static RAM of each image's size report less its model's
    // objects and scope buffer (the scope object stays in; the sample interrupt's code
    // in SRAM counts), plus the worst-case stack of its stack check, rounded up to the
    // next 256 bytes. A test holds the figures to the images.
    static const std::vector<Board> all = {
        {"f051",
         "board A (STM32F051R8)",
         10000,
         {{"button", BoardInputKind::Button}, {"temperature", BoardInputKind::WholeDegrees}},
         {"ledA", "ledB"},
         8192,
         3840},
        {"f072",
         "board B (STM32F072RB)",
         10000,
         {{"button", BoardInputKind::Button}, {"temperature", BoardInputKind::WholeDegrees}},
         {"led"},
         16384,
         4096},
    };
    return all;
}

const Board* findBoard(const std::string& name) {
    for (const Board& board : boards()) {
        if (name == board.name) {
            return &board;
        }
    }
    return nullptr;
}

std::string boardNames() {
    std::string names;
    for (const Board& board : boards()) {
        names += names.empty() ? "" : ", ";
        names += board.name;
    }
    return names;
}

}  // namespace modelgen
