/*
 * Reads a 32-bit little-endian ARM ELF executable and keeps its loadable bytes, the address ranges
 * it occupies at run time, and its symbols. load brings the whole file into memory and hands it to
 * parse, which checks each table against the file size before reading from it. The lookups and
 * place then work on what parse stored, so they are meaningful only after load has returned true.
 */
#include "emu/ElfImage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace emu {

namespace {

constexpr uint16_t kMachineArm = 40;
constexpr uint16_t kTypeExecutable = 2;
constexpr uint32_t kSegmentLoad = 1;
constexpr uint32_t kSectionSymbols = 2;
constexpr uint8_t kSymbolFunction = 2;

// Its accessors check no bounds, so has() must have covered the bytes first. It keeps a reference,
// so the file buffer must outlive it.
class Reader {
  public:
    explicit Reader(const std::vector<uint8_t>& file) : file_(file) {}
    bool has(uint64_t offset, uint64_t size) const {
        // Subtracting instead of adding avoids overflow, and the first test keeps the subtraction
        // from wrapping. In a 100-byte file, offset 90 with size 20 fails because 20 > 10.
        return offset <= file_.size() && size <= file_.size() - offset;
    }
    uint32_t u32(uint64_t offset) const {
        uint32_t v = 0;
        // memcpy permits any alignment, which matters because offsets come from the file.
        std::memcpy(&v, file_.data() + offset, 4);
        return v;
    }
    uint16_t u16(uint64_t offset) const {
        uint16_t v = 0;
        std::memcpy(&v, file_.data() + offset, 2);
        return v;
    }
    uint8_t u8(uint64_t offset) const { return file_[offset]; }
    const uint8_t* at(uint64_t offset) const { return file_.data() + offset; }

  private:
    const std::vector<uint8_t>& file_;
};

}  // namespace

// The error string must be empty on entry, because any text in it after the read counts as
// failure. Messages carry the path in front, including those passed up from parse.
bool ElfImage::load(const std::string& path, std::string& error) {
    // Plain reads, not a stream: a stream that reads a directory throws.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = path + ": cannot open the image: " + std::strerror(errno);
        return false;
    }
    struct stat info {};
    std::vector<uint8_t> file;
    // No branch of this chain returns, so the descriptor is closed whatever goes wrong.
    if (::fstat(fd, &info) != 0) {
        error = path + ": cannot read the image: " + std::strerror(errno);
    } else if (S_ISDIR(info.st_mode)) {
        error = path + ": is a directory, not an image file";
    } else if (!S_ISREG(info.st_mode)) {
        error = path + ": is not a regular file, so no image";
    } else if (static_cast<uint64_t>(info.st_size) > kMaxFileBytes) {
        error = path + ": " + std::to_string(info.st_size) +
                " bytes, larger than any image for these chips (at most " +
                std::to_string(kMaxFileBytes / (1024 * 1024)) +
                " MiB with its symbols and debug information)";
    } else {
        // The size check above bounds this allocation. read may deliver less than asked, so the
        // loop continues from done; an empty file skips it and is then rejected by parse.
        file.resize(static_cast<size_t>(info.st_size));
        size_t done = 0;
        while (done < file.size()) {
            const ssize_t n = ::read(fd, file.data() + done, file.size() - done);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            // Zero means the end came before the size fstat reported. errno is consulted only for
            // a negative result, as read sets it only then.
            if (n <= 0) {
                error = path + ": cannot read the image" +
                        (n < 0 ? std::string(": ") + std::strerror(errno) : " (it shrank)");
                break;
            }
            done += static_cast<size_t>(n);
        }
    }
    ::close(fd);
    if (!error.empty()) {
        return false;
    }
    if (!parse(file, error)) {
        error = path + ": " + error;
        return false;
    }
    return true;
}

bool ElfImage::parse(const std::vector<uint8_t>& file, std::string& error) {
    // Cleared first so that loading again does not add to the previous image.
    segments_.clear();
    runRanges_.clear();
    symbols_.clear();
    const Reader r(file);
    // The ELF header is 52 bytes, so this one check covers every fixed-offset read down to shnum.
    // The literal is split because E is a hex digit and would otherwise be taken into the \x7f
    // escape.
    if (!r.has(0, 52) || std::memcmp(r.at(0),
                                     "\x7f"
                                     "ELF",
                                     4) != 0) {
        error = "not an ELF file";
        return false;
    }
    if (r.u8(4) != 1 || r.u8(5) != 1) {
        error = "not a 32-bit little-endian ELF file";
        return false;
    }
    if (r.u16(18) != kMachineArm || r.u16(16) != kTypeExecutable) {
        error = "not an ARM executable";
        return false;
    }
    entry_ = r.u32(24);
    const uint32_t phoff = r.u32(28);
    const uint32_t shoff = r.u32(32);
    const uint16_t phentsize = r.u16(42);
    const uint16_t phnum = r.u16(44);
    const uint16_t shentsize = r.u16(46);
    const uint16_t shnum = r.u16(48);
    // An entry may be longer than 32 bytes, so the loop steps by phentsize. The product is widened
    // because two uint16_t values would multiply as int and could overflow.
    if (phnum == 0 || phentsize < 32 || !r.has(phoff, uint64_t{phentsize} * phnum)) {
        error = "no program headers, or program headers outside the file";
        return false;
    }
    for (uint16_t i = 0; i < phnum; ++i) {
        const uint64_t ph = phoff + uint64_t{phentsize} * i;
        if (r.u32(ph) != kSegmentLoad) {
            continue;
        }
        const uint32_t offset = r.u32(ph + 4);
        const uint32_t vaddr = r.u32(ph + 8);
        const uint32_t paddr = r.u32(ph + 12);
        const uint32_t filesz = r.u32(ph + 16);
        const uint32_t memsz = r.u32(ph + 20);
        // The file bytes are checked at the physical address and the memory size at the virtual
        // one. The 64-bit sums cannot wrap, and a segment may end exactly at 4 GiB.
        if (!r.has(offset, filesz) || uint64_t{paddr} + filesz > 0x100000000ull ||
            uint64_t{vaddr} + memsz > 0x100000000ull) {
            error = "a loadable segment lies outside the file or the address space";
            return false;
        }
        if (filesz > memsz) {
            error = "a loadable segment has more file bytes than memory (" +
                    std::to_string(filesz) + " > " + std::to_string(memsz) + ")";
            return false;
        }
        // Initialised data may be stored in flash and run in RAM: the range takes the virtual
        // address, the bytes the physical one. A segment with no file bytes, such as zeroed data,
        // adds a range only.
        runRanges_.push_back({vaddr, memsz});
        if (filesz > 0) {
            segments_.push_back({paddr, std::vector<uint8_t>(r.at(offset), r.at(offset) + filesz)});
        }
    }
    if (segments_.empty()) {
        error = "no loadable segment";
        return false;
    }
    if (shnum == 0) {
        return true;  // a stripped image: no symbols
    }
    if (shentsize < 40 || !r.has(shoff, uint64_t{shentsize} * shnum)) {
        error = "section headers outside the file";
        return false;
    }
    for (uint16_t i = 0; i < shnum; ++i) {
        const uint64_t sh = shoff + uint64_t{shentsize} * i;
        if (r.u32(sh + 4) != kSectionSymbols) {
            continue;
        }
        const uint32_t offset = r.u32(sh + 16);
        const uint32_t size = r.u32(sh + 20);
        const uint32_t link = r.u32(sh + 24);
        const uint32_t entsize = r.u32(sh + 36);
        // Checking link keeps the string table's header inside the section table already verified.
        // The minimum entry size covers the reads up to offset 12 and keeps the loop below from
        // stepping by zero.
        if (link >= shnum || entsize < 16 || !r.has(offset, size)) {
            error = "a symbol table outside the file";
            return false;
        }
        const uint64_t strSh = shoff + uint64_t{shentsize} * link;
        const uint32_t strOffset = r.u32(strSh + 16);
        const uint32_t strSize = r.u32(strSh + 20);
        if (!r.has(strOffset, strSize)) {
            error = "a string table outside the file";
            return false;
        }
        // A partial entry at the end is ignored: 40 bytes with 16-byte entries give two symbols.
        for (uint64_t at = offset; at + entsize <= uint64_t{offset} + size; at += entsize) {
            const uint32_t name = r.u32(at);
            // Unnamed symbols and names starting outside the string table are skipped without
            // failing the load.
            if (name == 0 || name >= strSize) {
                continue;
            }
            const char* text = reinterpret_cast<const char*>(r.at(strOffset + name));
            // The search stops at the table's end, and a result equal to the limit means no
            // terminator was found. With strSize 20 and name 15, a length of 5 is an error.
            const size_t length = strnlen(text, strSize - name);
            if (length == strSize - name) {
                error = "a symbol name runs past its string table";
                return false;
            }
            const bool function = (r.u8(at + 12) & 0xF) == kSymbolFunction;
            uint32_t value = r.u32(at + 4);
            if (function) {
                // Bit 0 of a function's value marks Thumb state and is not part of its address.
                // 0x08000101 is stored as 0x08000100, which is what functionAt compares with.
                value &= ~1u;
            }
            symbols_.push_back({std::string(text, length), value, r.u32(at + 8), function});
        }
    }
    return true;
}

// If a name occurs more than once, the first in table order wins. The pointer refers into
// symbols_, so parsing again invalidates it.
const Symbol* ElfImage::findSymbol(const std::string& name) const {
    for (const Symbol& s : symbols_) {
        if (s.name == name) {
            return &s;
        }
    }
    return nullptr;
}

const Symbol* ElfImage::functionAt(uint32_t address) const {
    for (const Symbol& s : symbols_) {
        // A function of size 0 is treated as one byte long, so it still matches its own start.
        // Testing the lower bound first keeps the subtraction from wrapping.
        if (s.function && address >= s.address && address - s.address < std::max(s.size, 1u)) {
            return &s;
        }
    }
    return nullptr;
}

// memory stands for the chip's flash starting at base, and its size sets the upper limit. Segments
// are checked and copied one by one, so a failure can leave earlier ones in place; bytes no
// segment covers keep their value.
bool ElfImage::place(uint32_t base, std::vector<uint8_t>& memory, std::string& error) const {
    for (const Segment& s : segments_) {
        const uint64_t end = uint64_t{s.address} + s.bytes.size();
        if (s.address < base || end > uint64_t{base} + memory.size()) {
            error = "a loadable segment at 0x" +
                    [](uint32_t v) {
                        char text[16];
                        std::snprintf(text, sizeof text, "%08X", v);
                        return std::string(text);
                    }(s.address) +
                    " lies outside the chip's flash";
            return false;
        }
        // The index is relative to base: a segment at 0x08001000 with base 0x08000000 starts at
        // index 0x1000.
        std::copy(s.bytes.begin(), s.bytes.end(), memory.begin() + (s.address - base));
    }
    return true;
}

}  // namespace emu
