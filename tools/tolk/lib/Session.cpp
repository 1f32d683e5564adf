#include "Session.h"

#include <cstdio>
#include <optional>

#include "BuildCheck.h"
#include "Error.h"

namespace tolk {

namespace {

std::string hex32(uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof(text), "0x%08X", v);
    return text;
}

uint64_t littleEndian(const uint8_t* bytes, size_t n) {
    uint64_t v = 0;
    for (size_t i = 0; i < n; ++i) {
        v |= static_cast<uint64_t>(bytes[i]) << (8 * i);
    }
    return v;
}

}  // namespace

void Session::requireModel() {
    if (checked_) {
        return;
    }
    const uint32_t id = client_.modelIdentifier();
    if (id != model_.modelIdentifier) {
        throw Error("refusing to act: the target carries model identifier " + hex32(id) +
                    ", but the description '" + model_.origin + "' (image " + model_.image +
                    ") is for model " + hex32(model_.modelIdentifier) +
                    "; give the description of the image the target runs");
    }
    // A target without the device information service cannot say where its tables
    // are; whatever then needs them fails on its own.
    std::optional<uint32_t> table;
    try {
        table = client_.deviceInfo().tableAddress;
    } catch (const RefusedError&) {
    }
    const std::string wrongBuild = table ? buildMismatch(model_, *table) : "";
    if (!wrongBuild.empty()) {
        throw Error(wrongBuild);
    }
    checked_ = true;
}

uint64_t Session::readPointer(uint64_t address) {
    const size_t p = static_cast<size_t>(model_.pointerSize);
    auto bytes = client_.readMemory(address, p, static_cast<uint8_t>(p));
    return littleEndian(bytes.data(), p);
}

uint64_t Session::blockAddress(const Block& block) {
    requireModel();
    if (!tableRead_) {
        const uint32_t table = client_.deviceInfo().tableAddress;
        // The parameter table pointer is the first field of the table of tables.
        const uint64_t rows = readPointer(table);
        // A row is a 16-bit ID and a pointer, each naturally aligned.
        const size_t p = static_cast<size_t>(model_.pointerSize);
        const size_t stride = 2 * p;
        // One row per block, the scope and the end row; a few more in case the image
        // registers something the description does not list. Those are read one row
        // at a time, so that no read runs past the end row into memory the target
        // may refuse to read.
        const size_t described = model_.blocks.size() + 2;
        const size_t maxRows = model_.blocks.size() + 16;
        const size_t perRead = kMaxMemoryChunk / stride;
        bool ended = false;
        for (size_t first = 0; first < maxRows && !ended;) {
            const size_t n = first < described ? std::min(perRead, described - first) : 1;
            auto bytes = client_.readMemory(rows + first * stride, n * stride, 1);
            for (size_t i = 0; i < n; ++i) {
                const uint8_t* row = bytes.data() + i * stride;
                const uint16_t id = static_cast<uint16_t>(littleEndian(row, 2));
                if (id == 0) {
                    ended = true;
                    break;
                }
                objects_[id] = littleEndian(row + p, p);
            }
            first += n;
        }
        if (!ended) {
            throw Error("the parameter table on the target has no end row within " +
                        std::to_string(maxRows) + " rows; wrong description?");
        }
        tableRead_ = true;
    }
    auto it = objects_.find(block.parameterId);
    if (it == objects_.end()) {
        throw Error("the target's parameter table has no ID " + std::to_string(block.parameterId) +
                    " for block '" + block.name + "'");
    }
    return it->second;
}

uint64_t Session::valueAddress(const Named& named) {
    if (named.what != Named::What::Field) {
        throw Error("'" + named.name + "' has no address of its own");
    }
    uint64_t address = blockAddress(*named.block) + named.field->offset;
    if (named.field->kind == FieldKind::Input) {
        address = readPointer(address);
    }
    return address;
}

Value Session::readValue(const Named& named) {
    requireModel();
    if (named.what == Named::What::Port) {
        auto bytes = client_.readIo(named.port->id, named.port->outport);
        if (bytes.size() < valueSize(named.port->type, model_.pointerSize)) {
            throw Error("the target returned " + std::to_string(bytes.size()) + " bytes for '" +
                        named.name + "', too few for its type " + valueTypeName(named.port->type));
        }
        return decodeValue(named.port->type, bytes.data(), model_.pointerSize);
    }
    if (named.what == Named::What::Block) {
        throw Error("'" + named.name + "' is a block, not a single value");
    }
    const ValueType type = named.field->type;
    const size_t size = valueSize(type, model_.pointerSize);
    const uint64_t address = valueAddress(named);
    // One access of the value's width where it is aligned, so it is never torn.
    const uint8_t width = address % size == 0 ? static_cast<uint8_t>(size) : 1;
    auto bytes = client_.readMemory(address, size, width);
    return decodeValue(type, bytes.data(), model_.pointerSize);
}

}  // namespace tolk
