// SPDX-License-Identifier: MIT
// An index of the names of a pack's table, built once, so that the entry of a
// name is found in constant time on average rather than by a walk through
// every entry: kvl_find, kvlunpack -p and choosing the names to extract all
// look names up through it.
#ifndef KVL_NAME_INDEX_H
#define KVL_NAME_INDEX_H

#include <cstddef>

#include "pack_format.h"

// Which bytes of a name are taken alike, as kvl_match says: 0 compares
// byte for byte; c_MatchSeparators takes '\' for '/'; c_MatchCase takes
// ASCII capitals for their small letters.
const unsigned c_MatchSeparators = 1;
const unsigned c_MatchCase = 2;
const unsigned c_MatchAll = c_MatchSeparators | c_MatchCase;

// The byte c as u_Match compares it.
inline byte FoldByte(byte c, unsigned u_Match) {
    if ((u_Match & c_MatchSeparators) != 0 && c == '\\')
        return '/';
    if ((u_Match & c_MatchCase) != 0 && c >= 'A' && c <= 'Z')
        return static_cast<byte>(c - 'A' + 'a');
    return c;
}

// A hash of the u_Size bytes at p_Bytes as u_Match compares them, for the
// tables that find names and folders.
std::size_t HashBytes(const byte* p_Bytes, std::size_t u_Size, unsigned u_Match);

// A flat open-addressing table over the distinct names, as Match compares
// them, each slot holding the last entry of its name; and, for the index
// that compares byte for byte, for every entry the entry before it that
// carries the same name.
struct NameIndex32 {
    byte4* Slots = nullptr;     // entry + 1 of the last entry of a name; 0 for an empty slot
    std::size_t SlotMask = 0;   // the number of slots, a power of two, less one
    byte4* Previous = nullptr;  // Previous[i]: entry + 1 of the entry before i with i's name; 0 for none
    unsigned Match = 0;
};

// Indexes the names of str_Pack's table as u_Match compares them. False,
// with nothing taken, when there is not enough memory.
bool BuildNameIndex32(const Korvel32& str_Pack, NameIndex32& str_Index, unsigned u_Match = 0);

// The last entry of str_Pack whose stored name is the u_Size bytes at p_Name,
// as the index compares names, or -1.
long FindName32(const Korvel32& str_Pack, const NameIndex32& str_Index, const char* p_Name, std::size_t u_Size);

// The entry before entry u_Entry that carries its name, or -1.
long PreviousName32(const Korvel32& str_Pack, const NameIndex32& str_Index, std::size_t u_Entry);

// Frees what BuildNameIndex32 took; safe on an index never built.
void FreeNameIndex32(NameIndex32& str_Index);

#endif
