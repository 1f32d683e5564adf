// Which addresses a host may have this build read or write.
//
// Services that take an address from the host (block data, memory reads, scope
// sources given as raw addresses) ask here first and refuse the request instead of
// faulting. Each build links exactly one implementation: the chip's (flash, system
// memory, SRAM and peripheral ranges of that device) or the PC's (the loaded
// segments of the running program).
#pragma once

#include <cstdint>

// 1 when every byte of [address, address + length) is readable memory of this build
// and address is a multiple of alignment (1, 2 or 4); else 0. A length of 0 asks
// only for the alignment.
uint8_t memoryIsReadable(uintptr_t address, uint32_t length, uint8_t alignment);

// As memoryIsReadable, for memory that may also be written (RAM).
uint8_t memoryIsWritable(uintptr_t address, uint32_t length, uint8_t alignment);
