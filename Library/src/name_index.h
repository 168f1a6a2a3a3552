// SPDX-License-Identifier: MIT
// An index of the names of a pack's table, built once, so that the entry of a
// name is found in constant time on average rather than by a walk through
// every entry: kvl_find, kvlunpack -p and choosing the names to extract all
// look names up through it.
#ifndef KVL_NAME_INDEX_H
#define KVL_NAME_INDEX_H

#include <cstddef>

#include "pack_format.h"

// A flat open-addressing table over the distinct names, each slot holding the
// last entry of its name, and for every entry the entry before it that
// carries the same name.
struct NameIndex32 {
    byte4* Slots = nullptr;     // entry + 1 of the last entry of a name; 0 for an empty slot
    std::size_t SlotMask = 0;   // the number of slots, a power of two, less one
    byte4* Previous = nullptr;  // Previous[i]: entry + 1 of the entry before i with i's name; 0 for none
};

// Indexes the names of str_Pack's table. False, with nothing taken, when
// there is not enough memory.
bool BuildNameIndex32(const Korvel32& str_Pack, NameIndex32& str_Index);

// The last entry of str_Pack whose stored name is the u_Size bytes at p_Name,
// or -1.
long FindName32(const Korvel32& str_Pack, const NameIndex32& str_Index, const char* p_Name, std::size_t u_Size);

// The entry before entry u_Entry that carries its name, or -1.
long PreviousName32(const Korvel32& str_Pack, const NameIndex32& str_Index, std::size_t u_Entry);

// Frees what BuildNameIndex32 took; safe on an index never built.
void FreeNameIndex32(NameIndex32& str_Index);

#endif
