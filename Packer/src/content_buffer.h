// SPDX-License-Identifier: MIT
// The one buffer that holds the content of every packed file, end to end.
//
// It only ever grows, and growing never copies what it already holds. Where
// the platform allows, it is an anonymous mapping that asks for huge pages,
// so that filling it takes few page faults; its mapping grows in doubling
// steps of address space, while only the bytes read into it take memory.
#ifndef KVL_CONTENT_BUFFER_H
#define KVL_CONTENT_BUFFER_H

#include <cstddef>

#include "pack_format.h"

struct ContentBuffer {
    byte* Data = nullptr;    // null until the first byte is needed
    std::size_t Length = 0;  // bytes reserved for Data, at least those it holds
};

// Makes str_Buffer hold at least u_Size bytes, keeping the bytes it holds; the
// new bytes are unfilled and Data may move. False when memory runs out, in
// which case str_Buffer is unchanged.
bool GrowContent(ContentBuffer& str_Buffer, std::size_t u_Size);

// Releases str_Buffer's memory.
void FreeContent(ContentBuffer& str_Buffer);

#endif
