// A firmware image as the chip's flash receives it, read from the linker's ELF file:
// the bytes of every loadable segment at its load address (initialised data sits in
// flash, where the start-up code copies it from) and the symbol table, by name.
//
// Only what a 32-bit little-endian ARM executable holds is accepted; anything else
// (another machine, a truncated file, a segment or a string outside the file, a
// segment with more file bytes than memory, a file far larger than any image of these
// chips) is refused with a message that says what is wrong.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace emu {

struct Segment {
    uint32_t address;  // load address
    std::vector<uint8_t> bytes;
};

// Where a loadable segment lives while the image runs (its virtual address and
// memory size: .data and .bss in SRAM, the code in flash).
struct RunRange {
    uint32_t address;
    uint32_t size;
};

struct Symbol {
    std::string name;
    uint32_t address;  // functions without the Thumb bit
    uint32_t size;
    bool function;
};

class ElfImage {
  public:
    // An image for a chip of 128 KB of flash is a few hundred KB with its symbols and
    // debug information; a file above this bound is refused unread.
    static constexpr uint64_t kMaxFileBytes = 64ull * 1024 * 1024;

    // Reads and checks the file; false with `error` set when it cannot be used (no
    // such file, not a regular file, above kMaxFileBytes, or refused by parse()).
    bool load(const std::string& path, std::string& error);
    bool parse(const std::vector<uint8_t>& file, std::string& error);

    const std::vector<Segment>& segments() const { return segments_; }
    // Every loadable segment, also those without file bytes (.bss).
    const std::vector<RunRange>& runRanges() const { return runRanges_; }
    const std::vector<Symbol>& symbols() const { return symbols_; }
    const Symbol* findSymbol(const std::string& name) const;
    // The function that holds `address`, or nullptr.
    const Symbol* functionAt(uint32_t address) const;
    uint32_t entry() const { return entry_; }

    // Copies the segments that fall in [base, base + size) into `memory` (of `size`
    // bytes); false when a segment lies partly or wholly outside it.
    bool place(uint32_t base, std::vector<uint8_t>& memory, std::string& error) const;

  private:
    std::vector<Segment> segments_;
    std::vector<RunRange> runRanges_;
    std::vector<Symbol> symbols_;
    uint32_t entry_ = 0;
};

}  // namespace emu
