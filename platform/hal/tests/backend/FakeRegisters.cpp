/*
 * Backs register cells with plain memory, one 4 KB block for each chip page used, and records the
 * traffic. An access through a cell searches the blocks for the cell's own address, derives the
 * chip address from it and logs the value; a read passes through the hook first. Poke and peek
 * reach the same words by chip address, bypassing log and hook. Blocks, log and hook are static,
 * so they carry over between tests until resetRegisters is called.
 */
#include "FakeRegisters.h"

#include <array>
#include <map>

#include "platform_backend.h"

namespace hal_test {
namespace {

constexpr uintptr_t kBlockBytes = 0x1000;
using Block = std::array<uint32_t, kBlockBytes / 4>;

// Map nodes do not move when blocks are added, so pointers given out by peripheralStorage stay
// valid.
std::map<uintptr_t, Block>& blocks() {
    static std::map<uintptr_t, Block> storage;
    return storage;
}
std::vector<Access>& log() {
    static std::vector<Access> entries;
    return entries;
}
std::function<uint32_t(uintptr_t, uint32_t)>& readHook() {
    static std::function<uint32_t(uintptr_t, uint32_t)> hook;
    return hook;
}

// Chip address of a cell, and its storage word.
uintptr_t chipAddressOf(const void* cell, uint32_t** word) {
    const auto p = reinterpret_cast<uintptr_t>(cell);
    for (auto& [base, block] : blocks()) {
        const auto start = reinterpret_cast<uintptr_t>(block.data());
        if (p >= start && p < start + kBlockBytes) {
            *word = &block[(p - start) / 4];
            return base + (p - start);
        }
    }
    *word = nullptr;
    return 0;
}

uint32_t* wordAt(uintptr_t address) {
    // Address 0x40012014 gives base 0x40012000 and word 5. A block not used before is created
    // here, filled with zeros.
    const uintptr_t base = address & ~(kBlockBytes - 1);
    return &blocks()[base][(address - base) / 4];
}

}  // namespace

uint32_t cellRead(const void* cell) {
    uint32_t* word = nullptr;
    const uintptr_t address = chipAddressOf(cell, &word);
    // A cell outside every block reads as 0 and leaves no log entry.
    if (word == nullptr) {
        return 0;
    }
    if (readHook()) {
        *word = readHook()(address, *word);
    }
    log().push_back({address, *word, false});
    return *word;
}

void cellWrite(void* cell, uint32_t value) {
    uint32_t* word = nullptr;
    const uintptr_t address = chipAddressOf(cell, &word);
    if (word != nullptr) {
        *word = value;
        log().push_back({address, value, true});
    }
}

// Blocks are 4 KB aligned down from the base, so a block whose base is not 4 KB
// aligned (the ADC common block, SysTick) shares storage with its neighbours, as
// on the chip's address map.
void* peripheralStorage(uintptr_t chipBaseAddress) {
    return wordAt(chipBaseAddress);
}

const volatile uint16_t* systemMemory16(uintptr_t) {
    static volatile uint16_t zero = 0;
    return &zero;
}

void resetRegisters() {
    for (auto& [base, block] : blocks()) {
        // Zeroed in place, not erased, because peripheral pointers into the blocks may still be
        // held.
        block.fill(0);
    }
    log().clear();
    readHook() = nullptr;
}

void poke(uintptr_t address, uint32_t value) {
    *wordAt(address) = value;
}
uint32_t peek(uintptr_t address) {
    return *wordAt(address);
}
const std::vector<Access>& accesses() {
    return log();
}

std::vector<uint32_t> writesTo(uintptr_t address) {
    std::vector<uint32_t> values;
    for (const Access& a : log()) {
        if (a.write && a.address == address) {
            values.push_back(a.value);
        }
    }
    return values;
}

void setReadHook(std::function<uint32_t(uintptr_t, uint32_t)> hook) {
    readHook() = std::move(hook);
}

}  // namespace hal_test
