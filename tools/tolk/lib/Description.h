// The model description of a firmware image (JSON, written by the build next to each
// image and printed by the simulators with --describe): what the model holds and
// where, so that the tool can address everything by name.
//
// Field offsets inside a block object are not in the file; they follow from the
// field list by natural alignment with the description's pointer size (an input is
// a pointer to its signal, and so is a field of type "pointer").
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Values.h"

namespace tolk {

enum class FieldKind { Id, Input, Output, Parameter, State };

struct BlockField {
    std::string name;
    FieldKind kind;
    ValueType type;        // for an input: the type of the signal it points to
    uint16_t element = 0;  // element index for inputs and outputs, else 0
    std::string source;    // for an input: the signal feeding it
    size_t offset = 0;     // in the block object, on the described target
    size_t storage = 0;    // bytes the field occupies in the object
    Quantity quantity;     // optional "unit", "scale", "range" of the element
};

struct Block {
    std::string name;
    std::string type;
    uint16_t blockFunctionId = 0;
    uint16_t parameterId = 0;
    size_t imageLength = 0;
    std::vector<BlockField> fields;

    // The parameter fields, in image order.
    std::vector<const BlockField*> parameters() const;
};

struct Port {
    std::string name;
    uint16_t id = 0;
    size_t size = 0;
    ValueType type = ValueType::Uint8;
    std::string unit;    // quantity.unit, kept for callers that only show it
    Quantity quantity;   // optional "unit", "scale", "range"
    std::string source;  // outports: the signal they export
    bool outport = false;
};

// A name resolved to something on the target.
struct Named {
    enum class What { Block, Field, Port } what;
    const Block* block = nullptr;
    const BlockField* field = nullptr;
    const Port* port = nullptr;
    std::string name;  // the canonical name: "sine", "sine.out", "temperature"
};

// Which build of an image a description belongs to: the firmware linked into the host
// simulator (pointer size 8) or the ARM image, run on the chip or the emulator (4).
enum class Build { HostSimulator, ArmImage };

// As the file gives it: "host-simulator", "arm-image".
const char* buildName(Build build);

// The largest scope buffer a description may give: far above the RAM of the targets,
// and what bounds every size the tool takes from a target's scope status.
constexpr uint32_t kMaxScopeBuffer = 1u << 20;

class Description {
  public:
    // Throws Error naming the file and what is wrong in it.
    static Description fromFile(const std::string& path);
    static Description fromText(const std::string& text, const std::string& origin);

    std::string origin;  // the file it came from, for messages
    std::string text;    // the file as it was read, for a server to hand its clients
    std::string image;
    uint16_t processorCode = 0;
    uint32_t modelIdentifier = 0;
    int pointerSize = 4;
    Build build = Build::ArmImage;  // "build" in the file; older files: from pointerSize
    uint32_t sampleRateHz = 0;
    uint16_t scopeParameterId = 0;
    uint32_t scopeBufferCapacity = 0;
    std::vector<Block> blocks;
    std::vector<Port> inports;
    std::vector<Port> outports;

    // Accepts "block", "block.field", "port", "inports.port", "outports.port". Throws
    // Error "unknown name 'x'" with the closest known names when nothing matches.
    Named resolve(const std::string& name) const;
    // As resolve, but only a block or one of its fields.
    Named resolveParameter(const std::string& name) const;
    // As resolve, but only an inport or outport.
    const Port& resolvePort(const std::string& name) const;
    // A single value a scope channel or a watch can read: a block field or a port.
    Named resolveSignal(const std::string& name) const;
    // The quantity of a resolved field or port (a block has none).
    static Quantity quantityOf(const Named& named);

    const Block* findBlock(const std::string& name) const;
    std::vector<std::string> allNames() const;
};

// Up to `limit` of `candidates` closest to `name` (edit distance, then shared prefix).
std::vector<std::string> closestNames(const std::string& name,
                                      const std::vector<std::string>& candidates, size_t limit = 5);

}  // namespace tolk
