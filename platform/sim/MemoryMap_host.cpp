// PC build of the memory map: the host may read what lies inside a loaded segment of
// the running program and write what lies inside one of its writable segments.
// Stack, heap and shared libraries are out of reach on purpose: every object the
// firmware exposes is static, and the host build links non-PIE so those objects sit
// below 4 GiB where a 32-bit address from the host can name them.
#include <elf.h>
#include <link.h>

#include <array>
#include <cstddef>
#include <cstdint>

#include "MemoryMap.h"

#if defined(__SANITIZE_ADDRESS__)
#define QUARN_MEMORY_MAP_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUARN_MEMORY_MAP_ASAN 1
#endif
#endif

#if defined(QUARN_MEMORY_MAP_ASAN)
#include <sanitizer/asan_interface.h>
#endif

namespace {

struct Range {
    uintptr_t begin;
    uintptr_t end;  // one past the last byte
    bool writable;
};

// A program has a handful of load segments; 16 leaves ample room.
constexpr size_t kMaxRanges = 16;

struct Map {
    std::array<Range, kMaxRanges> loads{};
    size_t loadCount = 0;
    // Write-protected after relocation although inside a writable load segment.
    std::array<Range, kMaxRanges> relro{};
    size_t relroCount = 0;
};

int collect(dl_phdr_info* info, size_t, void* context) {
    auto* map = static_cast<Map*>(context);
    for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& ph = info->dlpi_phdr[i];
        const uintptr_t begin = info->dlpi_addr + ph.p_vaddr;
        const Range range{begin, begin + ph.p_memsz, (ph.p_flags & PF_W) != 0};
        if (ph.p_type == PT_LOAD && (ph.p_flags & PF_R) != 0 && map->loadCount < kMaxRanges) {
            map->loads[map->loadCount++] = range;
        } else if (ph.p_type == PT_GNU_RELRO && map->relroCount < kMaxRanges) {
            map->relro[map->relroCount++] = range;
        }
    }
    // The first object reported is the main program; the rest are shared libraries.
    return 1;
}

const Map& programMap() {
    static const Map map = [] {
        Map m;
        dl_iterate_phdr(collect, &m);
        return m;
    }();
    return map;
}

bool inside(const Range& r, uintptr_t address, uintptr_t end) {
    return address >= r.begin && end <= r.end;
}

bool overlaps(const Range& r, uintptr_t address, uintptr_t end) {
    return address < r.end && r.begin < end;
}

// Under AddressSanitizer the gaps between globals are poisoned red zones; reading
// them is a fault of this build just as an unmapped address is on the chip.
bool poisoned(uintptr_t address, uint32_t length) {
#if defined(QUARN_MEMORY_MAP_ASAN)
    return length != 0 &&
           __asan_region_is_poisoned(reinterpret_cast<void*>(address), length) != nullptr;
#else
    (void)address;
    (void)length;
    return false;
#endif
}

uint8_t check(uintptr_t address, uint32_t length, uint8_t alignment, bool write) {
    if (alignment == 0 || (alignment & (alignment - 1)) != 0 || address % alignment != 0) {
        return 0;
    }
    if (length == 0) {
        return 1;
    }
    const uintptr_t end = address + length;
    if (end < address) {
        return 0;
    }
    const Map& map = programMap();
    bool found = false;
    for (size_t i = 0; i < map.loadCount && !found; ++i) {
        found = inside(map.loads[i], address, end) && (!write || map.loads[i].writable);
    }
    if (!found || poisoned(address, length)) {
        return 0;
    }
    if (write) {
        for (size_t i = 0; i < map.relroCount; ++i) {
            if (overlaps(map.relro[i], address, end)) {
                return 0;
            }
        }
    }
    return 1;
}

}  // namespace

uint8_t memoryIsReadable(uintptr_t address, uint32_t length, uint8_t alignment) {
    return check(address, length, alignment, false);
}

uint8_t memoryIsWritable(uintptr_t address, uint32_t length, uint8_t alignment) {
    return check(address, length, alignment, true);
}
