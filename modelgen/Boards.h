// What the generator knows of each board a model can run on: its signals (what the
// board's sample interrupt hands to the model and takes from it), its sample rate
// and the RAM its frame leaves to the model. PC-only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace modelgen {

enum class BoardInputKind : uint8_t {
    Button,       // pressed or not
    WholeDegrees  // the CPU temperature in whole degrees Celsius
};

struct BoardInput {
    const char* name;  // as a model file's inport names it in "board"
    BoardInputKind kind;
};

struct Board {
    const char* name;   // as a model file names it in "board"
    const char* label;  // for messages
    uint32_t sampleRateHz;
    std::vector<BoardInput> inputs;
    // Pins driven high while the outport bound to them is non-zero.
    std::vector<const char*> outputs;
    uint32_t ramBytes;
    // RAM the image needs besides the model's objects and its scope buffer: the
    // frame's and the framework's static data and the stack the stack check asks for.
    uint32_t frameRamBytes;
};

const std::vector<Board>& boards();

// The board of that name, or null.
const Board* findBoard(const std::string& name);

std::string boardNames();

}  // namespace modelgen
