/*
 * Turns the JSON text of a model description into a checked Description, and looks up what users
 * type against it. Loading runs from fromFile through fromText, where small helpers fetch one
 * member each and throw an Error naming the place, and fromText adds the origin to that message.
 * Field offsets and sizes are computed while the blocks are read, so the pointer size has to be
 * known first. The lookups all go through resolve; the narrower ones then refuse kinds of names
 * they cannot use. Their results point into the Description's own vectors, so it must outlive them
 * and its lists must stay unchanged.
 */
#include "Description.h"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

#include "Error.h"
#include "JsonInput.h"

namespace tolk {

namespace {

using nlohmann::json;

// The reference points into `j`, so the parsed document must outlive it. The object check comes
// first, so a list or number in the wrong place gets a message showing the value found instead of
// "has no ...".
const json& member(const json& j, const char* key, const std::string& where) {
    if (!j.is_object()) {
        throw Error(where + " must be an object, not " + j.dump());
    }
    auto it = j.find(key);
    if (it == j.end()) {
        throw Error(where + " has no " + key);
    }
    return *it;
}

// "scope" and "parameterId" give "scope parameterId"; at the top level `where` is empty and the
// key stands alone.
std::string fieldName(const std::string& where, const char* key) {
    return where.empty() ? key : where + " " + key;
}

// The bounds are checked here, before callers cast the result to 16 or 32 bits; a caller's `max`
// must therefore fit the type it casts to, or high bits would be cut off silently.
uint64_t number(const json& j, const char* key, uint64_t min, uint64_t max,
                const std::string& where) {
    return wholeNumber(member(j, key, where.empty() ? "the description" : where), min, max,
                       fieldName(where, key));
}

// Only a missing key yields `fallback`, which is not itself checked against the bounds; a key that
// is present goes through the same check as a required one.
uint64_t optionalNumber(const json& j, const char* key, uint64_t fallback, uint64_t min,
                        uint64_t max, const std::string& where) {
    auto it = j.find(key);
    return it == j.end() ? fallback : wholeNumber(*it, min, max, fieldName(where, key));
}

std::string textField(const json& j, const char* key, const std::string& where) {
    const json& value = member(j, key, where.empty() ? "the description" : where);
    if (!value.is_string()) {
        throw Error(fieldName(where, key) + " must be a string, not " + value.dump());
    }
    return value.get<std::string>();
}

// A missing key and an empty string look the same to the caller. A value of another type, null
// included, is an error and does not count as missing.
std::string optionalText(const json& j, const char* key, const std::string& where) {
    auto it = j.find(key);
    if (it == j.end()) {
        return "";
    }
    if (!it->is_string()) {
        throw Error(fieldName(where, key) + " must be a string, not " + it->dump());
    }
    return it->get<std::string>();
}

// An empty list passes, so a description without blocks or ports loads; a missing one does not.
const json& list(const json& j, const char* key) {
    const json& value = member(j, key, "the description");
    if (!value.is_array()) {
        throw Error(std::string(key) + " must be a list, not " + value.dump());
    }
    return value;
}

// IDs are 16-bit and 0 is never one (it ends every table on the target).
constexpr uint64_t kMaxId = 0xFFFF;
// A parameter image travels in one reply: 255 bytes less the service ID and status.
constexpr uint64_t kMaxImageLength = 253;
// Far above the 10 kHz of the models and below the cores' clocks.
constexpr uint64_t kMaxSampleRateHz = 100'000'000;

// Rounds up to the next multiple: 5 with alignment 4 gives (5 + 3) / 4 * 4 = 8, while 8 stays 8.
// `alignment` must not be 0.
size_t alignUp(size_t value, size_t alignment) {
    return (value + alignment - 1) / alignment * alignment;
}

FieldKind parseKind(const std::string& kind, const std::string& where) {
    if (kind == "id")
        return FieldKind::Id;
    if (kind == "input")
        return FieldKind::Input;
    if (kind == "output")
        return FieldKind::Output;
    if (kind == "parameter")
        return FieldKind::Parameter;
    if (kind == "state")
        return FieldKind::State;
    // The match is exact, case included. A new kind in the format needs its branch above, since a
    // single unknown kind makes the whole description fail to load.
    throw Error(where + ": unknown field kind '" + kind + "'");
}

ValueType parseType(const json& j, const std::string& where) {
    const std::string name = textField(j, "type", where);
    auto type = parseValueType(name);
    if (!type) {
        throw Error(where + ": unknown type '" + name + "'");
    }
    return *type;
}

// Optional "unit" (text), "scale" (finite, not 0) and "range" ([min, max], finite,
// min below max) of an element.
Quantity parseQuantity(const json& j, const std::string& where) {
    // Keys that are absent leave the defaults of Quantity in place, so an element without any of
    // them is still valid.
    Quantity q;
    q.unit = optionalText(j, "unit", where);
    if (j.contains("scale")) {
        const json& s = j.at("scale");
        if (!s.is_number() || !std::isfinite(s.get<double>()) || s.get<double>() == 0.0) {
            throw Error(where + ": \"scale\" must be a finite number other than 0");
        }
        q.scale = s.get<double>();
    }
    if (j.contains("range")) {
        const json& r = j.at("range");
        // The order matters: the size is tested before the two elements are touched, and their
        // types before they are read as doubles. The negated comparison also refuses equal ends,
        // such as [5, 5].
        if (!r.is_array() || r.size() != 2 || !r[0].is_number() || !r[1].is_number() ||
            !std::isfinite(r[0].get<double>()) || !std::isfinite(r[1].get<double>()) ||
            !(r[0].get<double>() < r[1].get<double>())) {
            throw Error(where + ": \"range\" must be [min, max] with finite min below max");
        }
        q.min = r[0].get<double>();
        q.max = r[1].get<double>();
    }
    return q;
}

Port parsePort(const json& j, bool outport, const std::string& kind) {
    Port p;
    // The name is read first because every later message about this port quotes it.
    p.name = textField(j, "name", kind);
    const std::string where = kind + " '" + p.name + "'";
    p.id = static_cast<uint16_t>(number(j, "id", 1, kMaxId, where));
    p.size = number(j, "size", 1, 8, where);
    // The range 1 to 8 above still lets 3, 5, 6 and 7 through.
    if (p.size != 1 && p.size != 2 && p.size != 4 && p.size != 8) {
        throw Error(where + " size must be 1, 2, 4 or 8, not " + std::to_string(p.size));
    }
    p.type = parseType(j, where);
    p.quantity = parseQuantity(j, where);
    p.unit = p.quantity.unit;
    p.source = optionalText(j, "source", where);
    p.outport = outport;
    return p;
}

std::string joinNames(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& n : names) {
        text += (text.empty() ? "" : ", ") + n;
    }
    return text;
}

// Never returning is what lets resolve end in this call without a return value. Suggestions are
// capped by the default limit of closestNames, and when nothing is close enough the message stops
// after the name.
[[noreturn]] void unknown(const std::string& what, const std::string& name,
                          const std::vector<std::string>& candidates) {
    auto close = closestNames(name, candidates);
    std::string message = "unknown " + what + " '" + name + "'";
    if (!close.empty()) {
        message += "; did you mean: " + joinNames(close) + "?";
    }
    throw Error(message);
}

}  // namespace

// The pointers refer to elements of `fields`, so they hold only while the block lives and its
// field list is not changed. Image order is simply the order of the fields in the description.
std::vector<const BlockField*> Block::parameters() const {
    std::vector<const BlockField*> out;
    for (const BlockField& f : fields) {
        if (f.kind == FieldKind::Parameter) {
            out.push_back(&f);
        }
    }
    return out;
}

Description Description::fromFile(const std::string& path) {
    return fromText(readBoundedFile(path, "the model description '" + path + "'"), path);
}

// fromText compares the file's "build" with these strings, so changing one changes which files
// load.
const char* buildName(Build build) {
    return build == Build::HostSimulator ? "host-simulator" : "arm-image";
}

Description Description::fromText(const std::string& text, const std::string& origin) {
    Description d;
    d.origin = origin;
    d.text = text;
    // Parsed outside the try block because it is given the origin itself; inside, the handler for
    // Error would put the origin in front a second time.
    const json j = parseJsonText(text, "model description '" + origin + "'");
    try {
        // The object test must come first, as value() throws on anything else. A missing key
        // becomes null, which equals neither constant, so it fails like a wrong one.
        if (!j.is_object() || j.value("format", json()) != "quarn-model-description" ||
            j.value("version", json()) != 1) {
            throw Error("not a model description of format version 1");
        }
        d.image = textField(j, "image", "");
        d.processorCode = static_cast<uint16_t>(number(j, "processorCode", 0, 0xFFFF, ""));
        d.modelIdentifier = static_cast<uint32_t>(number(j, "modelIdentifier", 0, 0xFFFFFFFF, ""));
        d.pointerSize = static_cast<int>(number(j, "pointerSize", 4, 8, ""));
        // The bounds passed to number() admit 5, 6 and 7 as well.
        if (d.pointerSize != 4 && d.pointerSize != 8) {
            throw Error("pointerSize must be 4 or 8, not " + std::to_string(d.pointerSize));
        }
        // The pointer size gives the default, and an explicit "build" below overrides it.
        d.build = d.pointerSize == 8 ? Build::HostSimulator : Build::ArmImage;
        if (j.contains("build")) {
            const std::string build = textField(j, "build", "");
            if (build != buildName(Build::HostSimulator) && build != buildName(Build::ArmImage)) {
                throw Error("build must be \"host-simulator\" or \"arm-image\", not '" + build +
                            "'");
            }
            d.build = build == buildName(Build::ArmImage) ? Build::ArmImage : Build::HostSimulator;
        }
        d.sampleRateHz = static_cast<uint32_t>(number(j, "sampleRateHz", 1, kMaxSampleRateHz, ""));
        const json& scope = member(j, "scope", "the description");
        d.scopeParameterId =
            static_cast<uint16_t>(number(scope, "parameterId", 1, kMaxId, "scope"));
        d.scopeBufferCapacity =
            static_cast<uint32_t>(number(scope, "bufferCapacity", 1, kMaxScopeBuffer, "scope"));
        for (const json& jb : list(j, "blocks")) {
            Block b;
            b.name = textField(jb, "name", "a block");
            const std::string block = "block '" + b.name + "'";
            b.type = textField(jb, "type", block);
            b.blockFunctionId =
                static_cast<uint16_t>(number(jb, "blockFunctionId", 1, kMaxId, block));
            b.parameterId = static_cast<uint16_t>(number(jb, "parameterId", 1, kMaxId, block));
            b.imageLength = number(jb, "imageLength", 0, kMaxImageLength, block);
            // `end` is the first free byte after the fields laid out so far, padding included;
            // `imageBytes` adds up the parameter fields alone, without padding.
            size_t end = 0;
            size_t imageBytes = 0;
            const json& fields = member(jb, "fields", block);
            if (!fields.is_array()) {
                throw Error(block + " fields must be a list, not " + fields.dump());
            }
            for (const json& jf : fields) {
                BlockField f;
                f.name = textField(jf, "name", block + " field");
                const std::string where = block + " field '" + f.name + "'";
                f.kind = parseKind(textField(jf, "kind", where), where);
                f.type = parseType(jf, where);
                f.element =
                    static_cast<uint16_t>(optionalNumber(jf, "element", 0, 0, kMaxId, where));
                f.source = optionalText(jf, "source", where);
                f.quantity = parseQuantity(jf, where);
                // An input occupies a pointer in the object, whatever the type of the signal it
                // points to; f.type keeps the signal's type.
                f.storage = f.kind == FieldKind::Input ? static_cast<size_t>(d.pointerSize)
                                                       : valueSize(f.type, d.pointerSize);
                // Each field is aligned to its own size. A 2-byte ID, an input and a 4-byte
                // parameter land at 0, 4 and 8 with pointer size 4, but at 0, 8 and 16 with
                // pointer size 8. The order of the fields in the file therefore decides the
                // offsets, and sorting them would break the addresses.
                f.offset = alignUp(end, f.storage);
                end = f.offset + f.storage;
                if (f.kind == FieldKind::Parameter) {
                    imageBytes += f.storage;
                }
                b.fields.push_back(std::move(f));
            }
            // The emptiness test guards the access to fields[0].
            if (b.fields.empty() || b.fields[0].kind != FieldKind::Id) {
                throw Error("block '" + b.name + "' does not begin with its ID field");
            }
            // Cross-checks the field list against the stated length: parameters of 4 and 2 bytes
            // need an imageLength of exactly 6, wherever padding falls in the object. A block
            // without parameters needs 0.
            if (imageBytes != b.imageLength) {
                throw Error("block '" + b.name + "': its parameter fields take " +
                            std::to_string(imageBytes) + " bytes, its imageLength says " +
                            std::to_string(b.imageLength));
            }
            d.blocks.push_back(std::move(b));
        }
        for (const json& jp : list(j, "inports")) {
            d.inports.push_back(parsePort(jp, false, "inport"));
        }
        for (const json& jp : list(j, "outports")) {
            d.outports.push_back(parsePort(jp, true, "outport"));
        }
    } catch (const json::exception& e) {
        throw Error("model description '" + origin + "' is not valid: " + jsonErrorText(e));
    } catch (const Error& e) {
        // The helpers' messages know only the place inside the document; the file is added here,
        // once for all of them.
        throw Error("model description '" + origin + "' is not valid: " + e.what());
    }
    return d;
}

// Relies on `what` matching the pointer that is set, as resolve guarantees. A block yields a
// default Quantity.
Quantity Description::quantityOf(const Named& named) {
    if (named.what == Named::What::Port) {
        return named.port->quantity;
    }
    if (named.what == Named::What::Field) {
        return named.field->quantity;
    }
    return {};
}

// Case-sensitive, and the first match wins: loading does not refuse duplicate names, so a later
// block of the same name is not reachable here.
const Block* Description::findBlock(const std::string& name) const {
    for (const Block& b : blocks) {
        if (b.name == name) {
            return &b;
        }
    }
    return nullptr;
}

// Ports appear without the "inports." or "outports." prefix. The order, blocks with their fields
// before ports, decides which of several equally close suggestions comes first.
std::vector<std::string> Description::allNames() const {
    std::vector<std::string> names;
    for (const Block& b : blocks) {
        names.push_back(b.name);
        for (const BlockField& f : b.fields) {
            names.push_back(b.name + "." + f.name);
        }
    }
    for (const Port& p : inports) {
        names.push_back(p.name);
    }
    for (const Port& p : outports) {
        names.push_back(p.name);
    }
    return names;
}

// For a bare name a block wins over an inport, and an inport over an outport; "outports.x" still
// reaches an outport that an inport of the same name hides.
Named Description::resolve(const std::string& name) const {
    auto findPort = [&](const std::vector<Port>& ports, const std::string& n) -> const Port* {
        for (const Port& p : ports) {
            if (p.name == n) {
                return &p;
            }
        }
        return nullptr;
    };
    // The split is at the first dot, so "a.b.c" looks for field "b.c" in block "a".
    const size_t dot = name.find('.');
    if (dot == std::string::npos) {
        if (const Block* b = findBlock(name)) {
            return {Named::What::Block, b, nullptr, nullptr, name};
        }
        if (const Port* p = findPort(inports, name)) {
            return {Named::What::Port, nullptr, nullptr, p, name};
        }
        if (const Port* p = findPort(outports, name)) {
            return {Named::What::Port, nullptr, nullptr, p, name};
        }
    } else {
        const std::string head = name.substr(0, dot);
        const std::string tail = name.substr(dot + 1);
        // Blocks are tried before the port prefixes, so a block called "inports" would take over
        // that prefix. A known block without such a field falls through to the error at the end.
        if (const Block* b = findBlock(head)) {
            for (const BlockField& f : b->fields) {
                if (f.name == tail) {
                    return {Named::What::Field, b, &f, nullptr, name};
                }
            }
        } else if (head == "inports" || head == "outports") {
            if (const Port* p = findPort(head == "inports" ? inports : outports, tail)) {
                // The prefix is dropped from the result: "inports.temperature" comes back as
                // "temperature", so both spellings give the same canonical name.
                return {Named::What::Port, nullptr, nullptr, p, tail};
            }
        }
    }
    unknown("name", name, allNames());
}

// A whole block passes, as does a single parameter field; callers must look at `what` to tell them
// apart. Inputs, outputs, states and the ID are refused with a list of the block's parameters.
Named Description::resolveParameter(const std::string& name) const {
    Named n = resolve(name);
    if (n.what == Named::What::Port) {
        throw Error("'" + name + "' is an " + (n.port->outport ? "outport" : "inport") +
                    ", not a block parameter; read it with: io " + name);
    }
    if (n.what == Named::What::Field && n.field->kind != FieldKind::Parameter) {
        std::vector<std::string> params;
        for (const BlockField* f : n.block->parameters()) {
            params.push_back(n.block->name + "." + f->name);
        }
        throw Error(
            "'" + name + "' is not a parameter of " + n.block->name +
            (params.empty() ? " (the block has none)" : "; its parameters: " + joinNames(params)));
    }
    return n;
}

const Port& Description::resolvePort(const std::string& name) const {
    std::vector<std::string> names;
    for (const Port& p : inports) {
        names.push_back(p.name);
    }
    for (const Port& p : outports) {
        names.push_back(p.name);
    }
    Named n;
    // The error from resolve is replaced, not passed on, because its suggestions include blocks
    // and fields; these are drawn from port names alone.
    try {
        n = resolve(name);
    } catch (const Error&) {
        unknown("inport or outport", name, names);
    }
    if (n.what != Named::What::Port) {
        throw Error("'" + name + "' is not an inport or outport; these are: " + joinNames(names));
    }
    return *n.port;
}

// Fields of every kind pass, as do ports; only a bare block name is refused, since it stands for
// several values. The message offers just the outputs as examples.
Named Description::resolveSignal(const std::string& name) const {
    Named n = resolve(name);
    if (n.what == Named::What::Block) {
        std::vector<std::string> signals;
        for (const BlockField& f : n.block->fields) {
            if (f.kind == FieldKind::Output) {
                signals.push_back(name + "." + f.name);
            }
        }
        throw Error("'" + name + "' is a block; name one of its values, e.g. " +
                    joinNames(signals));
    }
    return n;
}

// Compares without regard to case but returns the candidates in their own spelling. The result may
// be empty, when nothing is within the threshold or `limit` is 0.
std::vector<std::string> closestNames(const std::string& name,
                                      const std::vector<std::string>& candidates, size_t limit) {
    auto lower = [](std::string s) {
        std::transform(s.begin(), s.end(), s.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        return s;
    };
    const std::string a = lower(name);
    auto distance = [&](const std::string& bRaw) {
        const std::string b = lower(bRaw);
        // Edit distance with two rows instead of a full table: prev[j] is the cost of turning the
        // first i - 1 characters of `a` into the first j of `b`, and `cur` is the row for i.
        std::vector<size_t> prev(b.size() + 1), cur(b.size() + 1);
        for (size_t j = 0; j <= b.size(); ++j)
            prev[j] = j;
        for (size_t i = 1; i <= a.size(); ++i) {
            cur[0] = i;
            for (size_t j = 1; j <= b.size(); ++j) {
                cur[j] = std::min(
                    {prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
            }
            std::swap(prev, cur);
        }
        // After the last swap the finished row is in `prev`. With an empty `a` the loop never ran,
        // and the starting row gives the length of `b`.
        size_t d = prev[b.size()];
        // A name that contains what was typed is a good guess whatever its length.
        if (!a.empty() && b.find(a) != std::string::npos) {
            // "out" is 5 edits away from "sine.out" and would miss the threshold of 3; containing
            // it brings the distance down to 1.
            d = std::min<size_t>(d, 1);
        }
        return d;
    };
    std::vector<std::pair<size_t, std::string>> scored;
    // Half the typed length, but at least 3: a name of 4 characters allows 3 edits, one of 10
    // allows 5.
    const size_t threshold = std::max<size_t>(3, a.size() / 2);
    for (const std::string& c : candidates) {
        size_t d = distance(c);
        if (d <= threshold) {
            scored.emplace_back(d, c);
        }
    }
    // Only the distance is compared, and the stable sort keeps candidates of equal distance in the
    // order the caller gave them.
    std::stable_sort(scored.begin(), scored.end(),
                     [](const auto& x, const auto& y) { return x.first < y.first; });
    std::vector<std::string> out;
    for (const auto& s : scored) {
        if (out.size() == limit) {
            break;
        }
        out.push_back(s.second);
    }
    return out;
}

}  // namespace tolk
