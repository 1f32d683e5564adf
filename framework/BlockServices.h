// Services by address: a block's parameter image by the block object's address, and
// raw memory reads (the scope buffer, the table of tables). There is no raw write.
//
// Addresses come from the host unchecked by anything else, so every service asks the
// memory map (MemoryMap.h) first and answers SvInvalidRequest for a range this build
// cannot read (or write), or a start not aligned for the access, instead of faulting.
// A request shorter than its layout is refused the same way rather than read from
// stale buffer bytes.
#pragma once

#include "Tolk.h"

// Enters getBlockData (7), putBlockData (8) and getRAMBlock (9).
void addBlockServices(TolkProtocol* protocol);

// 7: data[1..4] block object address -> the block's parameter image. The object
// must be readable and pointer-aligned.
void getBlockData(TolkProtocol* protocol);
// 8: data[1..4] block object address, data[5..] the image -> the block's Save. The
// object must also be writable.
void putBlockData(TolkProtocol* protocol);
// 9: data[1..4] start, data[5..6] byte count n, data[7] access width w (1, 2, 4, 8)
// -> n bytes read in units of w (8-byte units as two words, low word first). The n
// bytes must be readable and the start aligned to min(w, 4). With n not a multiple
// of w the last, partial unit is read bytewise, so nothing past the n bytes is read
// or written.
void getRAMBlock(TolkProtocol* protocol);
