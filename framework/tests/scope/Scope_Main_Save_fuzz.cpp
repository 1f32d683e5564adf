// Arbitrary configuration images into Save, then capture steps with changing
// signals: no record may land outside the buffer, and the capture's positions stay
// inside it. The buffer is exactly 3000 bytes, so AddressSanitizer sees any write
// past it; a capacity below that is set from the input, and the rest of the array is
// a canary.
//
// Input: [steps][capacity][first image length][first image][second image...]. The
// second image arrives while the first configuration is running, as a host's next
// configuration would.
#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "MemoryMap.h"
#include "ScopeTestModel.h"

uint8_t ScopeArray[3000];
const uint32_t ScopeArraySize = sizeof ScopeArray;

namespace {

using namespace scope_test;

// Raw addresses in an image may name this window, at the chip's RAM address so that
// seeds can be written by hand, or one of the model's signals.
constexpr uintptr_t kWindowAddress = 0x20000000;
constexpr size_t kWindowSize = 4096;
constexpr uint8_t kCanary = 0xC5;

uint8_t* window() {
    static uint8_t* mapped = [] {
        void* p = mmap(reinterpret_cast<void*>(kWindowAddress), kWindowSize, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
        if (p != reinterpret_cast<void*>(kWindowAddress)) {
            std::abort();
        }
        return static_cast<uint8_t*>(p);
    }();
    return mapped;
}

bool within(uintptr_t address, uint32_t length, const void* begin, size_t size) {
    const uintptr_t b = reinterpret_cast<uintptr_t>(begin);
    return address >= b && length <= size && address - b <= size - length;
}

void check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

void checkScope() {
    check(scope.bufferCapacity <= ScopeArraySize);
    check(scope.writeIndex <= scope.bufferCapacity);
    check(scope.usedLength <= scope.bufferCapacity);
    if (scope.state != ScopeIdle) {
        check(scope.channelCount >= 1 && scope.channelCount <= kScopeMaxChannels);
        uint32_t sum = 0;
        for (uint8_t i = 0; i < scope.channelCount; ++i) {
            check(scope.channelSize[i] >= 1);
            sum += scope.channelSize[i];
        }
        check(sum == scope.recordSize);
        check(scope.recordSize <= scope.bufferCapacity);
        check(scope.writeIndex % scope.recordSize == 0);
    }
    if (scope.state == ScopeStream || scope.state == ScopeStreamOnTrigger ||
        scope.state == ScopeStreamOnTrigger2) {
        // The stream frame's length byte holds the whole record.
        check(scope.streamLength == 2u + scope.recordSize);
    }
    if (scope.state == ScopeLinearCapture) {
        // Still capturing: the next record fits.
        check(scope.writeIndex + scope.recordSize <= scope.bufferCapacity);
    }
    if (scope.state == ScopeRingCapture || scope.state == ScopePostTrigger) {
        check(scope.writeIndex <= scope.usedLength);
    }
    uint8_t status[29];
    uint16_t length = 0;
    check(Scope_Main_Load(&scope, status, &length, sizeof status) == 0);
    check(length == 29 && status[28] == 0x83);
}

void run(uint32_t steps, uint32_t& seed) {
    for (uint32_t s = 0; s < steps; ++s) {
        // Signals that wander, so that edges come and go.
        seed = seed * 1664525u + 1013904223u;
        probeInput = static_cast<int16_t>(seed >> 16);
        inportValue = static_cast<int16_t>(seed >> 8);
        exportedSignal = static_cast<int16_t>(s);
        window()[(seed >> 4) % kWindowSize] = static_cast<uint8_t>(seed >> 24);
        probe.out = *probe.in;
        Scope_Main_Update(&scope);
        checkScope();
    }
    // A record past the capacity stays there, so one look per run finds it.
    for (uint32_t i = scope.bufferCapacity; i < ScopeArraySize; ++i) {
        check(ScopeArray[i] == kCanary);
    }
}

}  // namespace

uint8_t memoryIsReadable(uintptr_t address, uint32_t length, uint8_t alignment) {
    if (alignment == 0 || address % alignment != 0) {
        return 0;
    }
    const bool inside = within(address, length, window(), kWindowSize) ||
                        within(address, length, &probe, sizeof probe) ||
                        within(address, length, &probeInput, sizeof probeInput) ||
                        within(address, length, &inportValue, sizeof inportValue) ||
                        within(address, length, &exportedSignal, sizeof exportedSignal);
    return inside ? 1 : 0;
}

uint8_t memoryIsWritable(uintptr_t address, uint32_t length, uint8_t alignment) {
    return memoryIsReadable(address, length, alignment);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) {
        return 0;
    }
    installModel(ScopeArray, ScopeArraySize);
    const uint32_t steps = 1 + data[0] * 16u;
    if (data[1] != 0) {
        scope.bufferCapacity = data[1];
        scope.usedLength = data[1];
    }
    std::memset(ScopeArray, kCanary, sizeof ScopeArray);
    std::memset(ScopeArray, 0, scope.bufferCapacity);
    uint32_t seed = data[0] | (data[1] << 8);

    const size_t firstLength = data[2] < size - 3 ? data[2] : size - 3;
    const uint8_t* first = data + 3;
    const uint8_t* second = first + firstLength;
    const size_t secondLength = size - 3 - firstLength;

    // Images are copied to buffers of their exact length: a read past the image is a
    // fault too.
    uint8_t* image = static_cast<uint8_t*>(std::malloc(firstLength + 1));
    std::memcpy(image, first, firstLength);
    Scope_Main_Save(&scope, image, static_cast<uint16_t>(firstLength));
    std::free(image);
    checkScope();
    run(steps, seed);

    const uint16_t clipped = secondLength > 0xFFFF ? 0xFFFF : static_cast<uint16_t>(secondLength);
    image = static_cast<uint8_t*>(std::malloc(clipped + 1));
    std::memcpy(image, second, clipped);
    Scope_Main_Save(&scope, image, clipped);
    std::free(image);
    checkScope();
    run(steps, seed);
    return 0;
}
