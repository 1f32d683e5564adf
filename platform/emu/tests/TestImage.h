// Hand-assembled Thumb images for the core's tests: a small assembler with a literal
// pool, a vector table, and the image as an ELF file the reader takes.
#pragma once

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "emu/ElfImage.h"

namespace emutest {

// Builds small Cortex-M0 programs in memory. Test code emits instructions into a Thumb, which
// tracks the address of each one and holds constants back until bytes() lays out the pool and
// patches the loads that use it. Flash then takes those bytes with place() at an absolute address,
// next to its vector entries. image() wraps the flash in an ELF container through elfFile() and
// runs it through the parser, so a test gets its program by the same route as a real executable.
// Multi-byte values are copied in host order, which matches the target on a little-endian host.
constexpr uint32_t kFlash = 0x08000000u;
// The M0 has 16 system and 32 interrupt vectors, 0xC0 bytes in all, so code at offset 0x100 clears
// them.
constexpr uint32_t kCode = kFlash + 0x100u;  // after the vector table

// Thumb code at an address, with `ldr rX, =constant` through a pool after the code.
class Thumb {
  public:
    // The base must be a multiple of 4, because bytes() aligns the pool relative to it.
    explicit Thumb(uint32_t base) : base_(base) {}

    uint32_t base() const { return base_; }
    // Address of the next instruction. Save it before a loop body to get a target for a backward
    // branch.
    uint32_t here() const { return base_ + 2 * static_cast<uint32_t>(code_.size()); }
    void emit(uint16_t halfword) { code_.push_back(halfword); }
    // Emits the load with a zero offset and records it, since the pool's address is unknown until
    // the code ends. Equal constants get separate pool entries.
    void ldrConst(int rt, uint32_t value) {
        fixups_.push_back({code_.size(), literals_.size()});
        literals_.push_back(value);
        emit(static_cast<uint16_t>(0x4800 | rt << 8));
    }
    // Registers here must be 0..7: the number is ORed in unmasked, and 8 would turn this movs into
    // a cmp.
    void movs(int rd, uint8_t imm) { emit(static_cast<uint16_t>(0x2000 | rd << 8 | imm)); }
    void adds(int rd, uint8_t imm) { emit(static_cast<uint16_t>(0x3000 | rd << 8 | imm)); }
    void subs(int rd, uint8_t imm) { emit(static_cast<uint16_t>(0x3800 | rd << 8 | imm)); }
    void ldr(int rt, int rn) { emit(static_cast<uint16_t>(0x6800 | rn << 3 | rt)); }
    void str(int rt, int rn) { emit(static_cast<uint16_t>(0x6000 | rn << 3 | rt)); }
    void muls(int rdm, int rn) { emit(static_cast<uint16_t>(0x4340 | rn << 3 | rdm)); }
    // The offset counts halfwords from the branch address plus 4, where the processor's pc reads.
    // It must fit in -128..127. A branch to itself gives -4 / 2 = -2, encoded as 0xD1FE.
    void bne(uint32_t target) {
        const int32_t offset =
            (static_cast<int32_t>(target) - static_cast<int32_t>(here() + 4)) / 2;
        emit(static_cast<uint16_t>(0xD100 | (offset & 0xFF)));
    }
    void beq(uint32_t target) {
        const int32_t offset =
            (static_cast<int32_t>(target) - static_cast<int32_t>(here() + 4)) / 2;
        emit(static_cast<uint16_t>(0xD000 | (offset & 0xFF)));
    }
    // Reaches further than the conditional branches, -1024..1023 halfwords.
    void b(uint32_t target) {
        const int32_t offset =
            (static_cast<int32_t>(target) - static_cast<int32_t>(here() + 4)) / 2;
        emit(static_cast<uint16_t>(0xE000 | (offset & 0x7FF)));
    }
    // The offset is in bytes but encoded in halfwords, so it must be even and at most 62; 4
    // becomes 2 in the field.
    void ldrh(int rt, int rn, uint8_t offset) {
        emit(static_cast<uint16_t>(0x8800 | (offset / 2) << 6 | rn << 3 | rt));
    }
    void bl(uint32_t target) {
        const int32_t offset = static_cast<int32_t>(target) - static_cast<int32_t>(here() + 4);
        const uint32_t imm = static_cast<uint32_t>(offset) >> 1;
        const uint32_t s = (imm >> 23) & 1u;
        // The encoding stores these two high offset bits inverted and XORed with the sign. A call
        // to the next instruction has offset 0, so both come out as 1 and the pair is 0xF000
        // 0xF800.
        const uint32_t j1 = ~((imm >> 22) ^ s) & 1u;
        const uint32_t j2 = ~((imm >> 21) ^ s) & 1u;
        emit(static_cast<uint16_t>(0xF000 | s << 10 | ((imm >> 11) & 0x3FFu)));
        emit(static_cast<uint16_t>(0xD000 | j1 << 13 | j2 << 11 | (imm & 0x7FFu)));
    }
    void bx(int rm) { emit(static_cast<uint16_t>(0x4700 | rm << 3)); }
    void isb() {
        emit(0xF3BF);
        emit(0x8F6F);
    }
    void nop() { emit(0xBF00); }
    void spin() { emit(0xE7FE); }  // b .
    void bxLr() { emit(0x4770); }
    void cpsid() { emit(0xB672); }
    void cpsie() { emit(0xB662); }
    void wfi() { emit(0xBF30); }
    void svc(uint8_t imm) { emit(static_cast<uint16_t>(0xDF00 | imm)); }
    void bkpt(uint8_t imm) { emit(static_cast<uint16_t>(0xBE00 | imm)); }
    void udf(uint8_t imm) { emit(static_cast<uint16_t>(0xDE00 | imm)); }
    void push(uint16_t list) { emit(static_cast<uint16_t>(0xB400 | list)); }  // bit 8: lr
    void pop(uint16_t list) { emit(static_cast<uint16_t>(0xBC00 | list)); }   // bit 8: pc
    void wfe() { emit(0xBF20); }
    void sev() { emit(0xBF40); }

    // The code and its pool, the pool word-aligned after the code.
    std::vector<uint8_t> bytes() const {
        // Patching a copy keeps the zero offsets in code_, so more code can be added and bytes()
        // called again.
        std::vector<uint16_t> code = code_;
        if (code.size() % 2 != 0) {
            code.push_back(0xBF00);  // nop: pads the pool to a word boundary
        }
        const uint32_t pool = base_ + 2 * static_cast<uint32_t>(code.size());
        for (const Fixup& f : fixups_) {
            // The load counts words from its own address plus 4, rounded down to a word. With base
            // 0x08000100, a load at index 1 and four halfwords of code, pc is 0x08000104 and the
            // pool 0x08000108, giving 1. The result must stay below 256 to fit its field.
            const uint32_t pc = (base_ + 2 * static_cast<uint32_t>(f.at) + 4) & ~3u;
            const uint32_t literal = pool + 4 * static_cast<uint32_t>(f.literal);
            code[f.at] = static_cast<uint16_t>(code[f.at] | ((literal - pc) / 4));
        }
        std::vector<uint8_t> out(code.size() * 2 + literals_.size() * 4);
        std::memcpy(out.data(), code.data(), code.size() * 2);
        if (!literals_.empty()) {
            std::memcpy(out.data() + code.size() * 2, literals_.data(), literals_.size() * 4);
        }
        return out;
    }

  private:
    struct Fixup {
        size_t at;
        size_t literal;
    };
    uint32_t base_;
    std::vector<uint16_t> code_;
    std::vector<uint32_t> literals_;
    std::vector<Fixup> fixups_;
};

// Flash contents: a vector table (every vector at `spinAt` unless set) and code.
struct Flash {
    // Bytes not written stay 0xFF, as in erased flash. Addresses passed to the methods below must
    // lie within these 4 KiB.
    std::vector<uint8_t> bytes = std::vector<uint8_t>(0x1000, 0xFF);

    void word(uint32_t address, uint32_t value) {
        std::memcpy(bytes.data() + (address - kFlash), &value, 4);
    }
    // Bit 0 marks the handler as Thumb code, so a plain here() address will do. Entry 0 is the
    // initial stack pointer and needs word() instead. Exception 15, SysTick, lands at 0x0800003C.
    void vector(int exception, uint32_t handler) { word(kFlash + 4 * exception, handler | 1u); }
    // Pass the code's own base(): a bl to an address outside the block is encoded relative to it.
    void place(const Thumb& code, uint32_t at) {
        const std::vector<uint8_t> b = code.bytes();
        std::memcpy(bytes.data() + (at - kFlash), b.data(), b.size());
    }
};

// A 32-bit ARM executable with the flash as its one loadable segment.
inline std::vector<uint8_t> elfFile(const std::vector<uint8_t>& flash) {
    // A 52-byte file header and one 32-byte program header put the flash contents at offset 84.
    std::vector<uint8_t> file(52 + 32 + flash.size(), 0);
    auto put16 = [&](size_t at, uint16_t v) { std::memcpy(file.data() + at, &v, 2); };
    auto put32 = [&](size_t at, uint32_t v) { std::memcpy(file.data() + at, &v, 4); };
    // After the magic: 32-bit class, little-endian data, version 1.
    const uint8_t ident[] = {0x7F, 'E', 'L', 'F', 1, 1, 1};
    std::memcpy(file.data(), ident, sizeof ident);
    put16(16, 2);   // executable
    put16(18, 40);  // ARM
    put32(20, 1);
    put32(24, kCode | 1u);
    put32(28, 52);  // program headers
    put16(40, 52);
    put16(42, 32);
    put16(44, 1);
    put16(46, 40);
    put32(52 + 0, 1);  // PT_LOAD
    put32(52 + 4, 84);
    put32(52 + 8, kFlash);
    put32(52 + 12, kFlash);
    // File size and memory size are equal, so the segment has no zero-filled tail.
    put32(52 + 16, static_cast<uint32_t>(flash.size()));
    put32(52 + 20, static_cast<uint32_t>(flash.size()));
    if (!flash.empty()) {
        std::memcpy(file.data() + 84, flash.data(), flash.size());
    }
    return file;
}

inline emu::ElfImage image(const Flash& flash) {
    emu::ElfImage image;
    std::string error;
    // A rejected image throws with the parser's message, so a test does not go on with an unparsed
    // one.
    if (!image.parse(elfFile(flash.bytes), error)) {
        throw std::runtime_error(error);
    }
    return image;
}

}  // namespace emutest
