// SPDX-License-Identifier: MIT
// The name index: a flat table probed linearly, with at least twice as many
// slots as entries, so that a probe meets an empty slot soon on average
// whatever the names.
#include "name_index.h"

#include <cstdlib>
#include <cstring>

// FNV-1a over the bytes as compared, then its high half folded into the low
// one: the slot is taken from the low bits, and FNV-1a's low bits alone
// depend too little on the last bytes of a name.
std::size_t HashBytes(const byte* p_Bytes, std::size_t u_Size, unsigned u_Match) {
    byte8 u8_Hash = 0xCBF29CE484222325ULL;
    for (std::size_t i = 0; i < u_Size; ++i) {
        u8_Hash ^= FoldByte(p_Bytes[i], u_Match);
        u8_Hash *= 0x100000001B3ULL;
    }
    u8_Hash ^= u8_Hash >> 32;
    return static_cast<std::size_t>(u8_Hash);
}

namespace {

// Whether entry str_Entry's stored name is the u_Size bytes at p_Name as
// u_Match compares them: the bytes match and the stored name ends there.
bool NameIs(const FileListElement32& str_Entry, const byte* p_Name, std::size_t u_Size, unsigned u_Match) {
    if (u_Size < c_NameSize && str_Entry.FileName[u_Size] != 0)
        return false;
    if (u_Match == 0)
        return std::memcmp(str_Entry.FileName, p_Name, u_Size) == 0;
    for (std::size_t i = 0; i < u_Size; ++i)
        if (FoldByte(str_Entry.FileName[i], u_Match) != FoldByte(p_Name[i], u_Match))
            return false;
    return true;
}

// The slot that holds the name of u_Size bytes at p_Name, or the empty slot
// where it would go.
std::size_t SlotOf(const Korvel32& str_Pack, const NameIndex32& str_Index, const byte* p_Name, std::size_t u_Size) {
    std::size_t u_Slot = HashBytes(p_Name, u_Size, str_Index.Match) & str_Index.SlotMask;
    // The table is never more than half full, so an empty slot ends the walk.
    while (str_Index.Slots[u_Slot] != 0 &&
           !NameIs(str_Pack.FileList[str_Index.Slots[u_Slot] - 1], p_Name, u_Size, str_Index.Match))
        u_Slot = (u_Slot + 1) & str_Index.SlotMask;
    return u_Slot;
}

}  // namespace

bool BuildNameIndex32(const Korvel32& str_Pack, NameIndex32& str_Index, unsigned u_Match) {
    str_Index = NameIndex32{};
    str_Index.Match = u_Match;
    if (str_Pack.FilesCount == 0)
        return true;
    std::size_t u_Slots = 1;
    while (u_Slots < 2 * std::size_t{str_Pack.FilesCount})
        u_Slots *= 2;
    NameIndex32 str_New;
    str_New.Match = u_Match;
    str_New.Slots = static_cast<byte4*>(std::calloc(u_Slots, sizeof(byte4)));
    str_New.SlotMask = u_Slots - 1;
    // Only the exact index walks back through the entries of a name.
    bool b_Previous = u_Match == 0;
    if (b_Previous)
        str_New.Previous = static_cast<byte4*>(std::calloc(str_Pack.FilesCount, sizeof(byte4)));
    if (isNULL(str_New.Slots) || (b_Previous && isNULL(str_New.Previous))) {
        FreeNameIndex32(str_New);
        return false;
    }
    // In table order, so that each slot ends holding the last entry of its
    // name and each entry points back to the one before it.
    for (byte2 i = 0; i < str_Pack.FilesCount; ++i) {
        const FileListElement32& str_Entry = str_Pack.FileList[i];
        std::size_t u_Slot = SlotOf(str_Pack, str_New, str_Entry.FileName, EntryNameSize32(str_Entry));
        if (b_Previous)
            str_New.Previous[i] = str_New.Slots[u_Slot];
        str_New.Slots[u_Slot] = static_cast<byte4>(i) + 1;
    }
    str_Index = str_New;
    return true;
}

long FindName32(const Korvel32& str_Pack, const NameIndex32& str_Index, const char* p_Name, std::size_t u_Size) {
    if (isNULL(str_Index.Slots) || isNULL(p_Name) || u_Size == 0 || u_Size > c_NameSize)
        return -1;
    // A stored name holds no zero byte, so a name with one is none of them
    // (and "a" followed by a zero must not be taken for the stored "a").
    if (std::memchr(p_Name, 0, u_Size) != nullptr)
        return -1;
    std::size_t u_Slot = SlotOf(str_Pack, str_Index, reinterpret_cast<const byte*>(p_Name), u_Size);
    return static_cast<long>(str_Index.Slots[u_Slot]) - 1;
}

long PreviousName32(const Korvel32& str_Pack, const NameIndex32& str_Index, std::size_t u_Entry) {
    if (isNULL(str_Index.Previous) || u_Entry >= str_Pack.FilesCount)
        return -1;
    return static_cast<long>(str_Index.Previous[u_Entry]) - 1;
}

void FreeNameIndex32(NameIndex32& str_Index) {
    std::free(str_Index.Slots);
    std::free(str_Index.Previous);
    str_Index = NameIndex32{};
}
