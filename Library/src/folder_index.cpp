// SPDX-License-Identifier: MIT
// The folder index: the folders are made in one walk through the table, each
// found or added by the folder it lies in and its last component, and each
// child noted with its folder; the children are then sorted by folder,
// keeping table order within each. Its memory grows with the folders as
// they are found, never by the most a table could imply.
#include "folder_index.h"

#include <cstdlib>
#include <cstring>

#include "name_index.h"

namespace {

// A component of a name: its bytes from Start to End.
struct Component {
    byte Start;
    byte End;
};

// The most components a name or a folder's path holds: every one but the
// last is followed by a separator.
const std::size_t c_MostComponents = c_NameSize / 2;

bool IsSeparator(byte c, unsigned u_Match) {
    return c == '/' || ((u_Match & c_MatchSeparators) != 0 && c == '\\');
}

// Splits the u_Size bytes at p_Path (at most 128) into a_Out, passing over
// empty and "." components; gives how many there are.
std::size_t Split(const byte* p_Path, std::size_t u_Size, unsigned u_Match, Component* a_Out) {
    std::size_t u_Count = 0;
    for (std::size_t i = 0; i < u_Size; ++i) {
        std::size_t u_Start = i;
        while (i < u_Size && !IsSeparator(p_Path[i], u_Match))
            ++i;
        if (i > u_Start && !(i - u_Start == 1 && p_Path[u_Start] == '.'))
            a_Out[u_Count++] = Component{static_cast<byte>(u_Start), static_cast<byte>(i)};
    }
    return u_Count;
}

std::size_t HashChild(byte4 u4_Parent, const byte* p_Component, std::size_t u_Size, unsigned u_Match) {
    byte8 u8_Hash = HashBytes(p_Component, u_Size, u_Match) ^ (u4_Parent * 0x9E3779B97F4A7C15ULL);
    return static_cast<std::size_t>(u8_Hash ^ (u8_Hash >> 29));
}

// The slot of the folder in folder u4_Parent whose last component is the
// u_Size bytes at p_Component, or the empty slot where it would go.
std::size_t SlotOf(const Korvel32& str_Pack, const FolderIndex32& str_Index, byte4 u4_Parent, const byte* p_Component,
                   std::size_t u_Size) {
    std::size_t u_Slot = HashChild(u4_Parent, p_Component, u_Size, str_Index.Match) & str_Index.SlotMask;
    // Never more than half the slots are taken, so an empty slot ends the walk.
    for (; str_Index.Slots[u_Slot] != 0; u_Slot = (u_Slot + 1) & str_Index.SlotMask) {
        const Folder32& str_Folder = str_Index.Folders[str_Index.Slots[u_Slot] - 1];
        if (str_Folder.Parent != u4_Parent || static_cast<std::size_t>(str_Folder.End - str_Folder.Start) != u_Size)
            continue;
        const byte* p_Spelled = str_Pack.FileList[str_Folder.Entry].FileName + str_Folder.Start;
        std::size_t i = 0;
        while (i < u_Size && FoldByte(p_Spelled[i], str_Index.Match) == FoldByte(p_Component[i], str_Index.Match))
            ++i;
        if (i == u_Size)
            break;
    }
    return u_Slot;
}

// Makes room for u4_Needed items at p_Items, doubling what it holds.
template <typename Item>
bool Reserve(Item*& p_Items, byte4& u4_Capacity, byte4 u4_Needed) {
    if (u4_Needed <= u4_Capacity)
        return true;
    byte4 u4_New = u4_Capacity == 0 ? 64 : 2 * u4_Capacity;
    void* p_New = std::realloc(p_Items, sizeof(Item) * u4_New);
    if (isNULL(p_New))
        return false;
    p_Items = static_cast<Item*>(p_New);
    u4_Capacity = u4_New;
    return true;
}

// A child as the walk finds it: the folder it lies in, and the entry or
// c_ChildFolder32 with a folder's number.
struct Found {
    byte4 Parent;
    byte4 Child;
};

// What the walk through the table gathers: the index's folders and slots,
// and each child, in table order.
struct Gathered {
    FolderIndex32 Index;
    byte4 FoldersCapacity = 0;
    Found* Children = nullptr;
    byte4 ChildrenCount = 0;
    byte4 ChildrenCapacity = 0;
};

bool AddChild(Gathered& str_Walk, byte4 u4_Parent, byte4 u4_Child) {
    if (!Reserve(str_Walk.Children, str_Walk.ChildrenCapacity, str_Walk.ChildrenCount + 1))
        return false;
    str_Walk.Children[str_Walk.ChildrenCount++] = Found{u4_Parent, u4_Child};
    return true;
}

// Doubles the slots when one more folder would fill half of them.
bool RoomForFolder(const Korvel32& str_Pack, FolderIndex32& str_Index) {
    std::size_t u_Slots = str_Index.SlotMask + 1;
    if (2 * (std::size_t{str_Index.FoldersCount} + 1) <= u_Slots)
        return true;
    byte4* p_Slots = static_cast<byte4*>(std::calloc(2 * u_Slots, sizeof(byte4)));
    if (isNULL(p_Slots))
        return false;
    std::free(str_Index.Slots);
    str_Index.Slots = p_Slots;
    str_Index.SlotMask = 2 * u_Slots - 1;
    for (byte4 f = 1; f < str_Index.FoldersCount; ++f) {
        const Folder32& str_Folder = str_Index.Folders[f];
        const byte* p_Component = str_Pack.FileList[str_Folder.Entry].FileName + str_Folder.Start;
        str_Index.Slots[SlotOf(str_Pack, str_Index, str_Folder.Parent, p_Component,
                               static_cast<std::size_t>(str_Folder.End - str_Folder.Start))] = f + 1;
    }
    return true;
}

// Adds entry u2_Entry's folders that are not there yet, and the entry to the
// folder it lies in.
bool AddEntry(const Korvel32& str_Pack, byte2 u2_Entry, Gathered& str_Walk) {
    FolderIndex32& str_Index = str_Walk.Index;
    const FileListElement32& str_Entry = str_Pack.FileList[u2_Entry];
    std::size_t u_Size = EntryNameSize32(str_Entry);
    Component a_Components[c_MostComponents];
    std::size_t u_Count = Split(str_Entry.FileName, u_Size, str_Index.Match, a_Components);
    if (u_Count == 0)
        return true;
    // A name that ends in a separator (or in "."), after its last component,
    // names a folder.
    bool b_File = a_Components[u_Count - 1].End == u_Size;
    std::size_t u_Folders = b_File ? u_Count - 1 : u_Count;
    byte4 u4_Parent = 0;
    for (std::size_t k = 0; k < u_Folders; ++k) {
        const Component& str_Part = a_Components[k];
        const byte* p_Component = str_Entry.FileName + str_Part.Start;
        std::size_t u_Part = static_cast<std::size_t>(str_Part.End - str_Part.Start);
        if (!RoomForFolder(str_Pack, str_Index))
            return false;
        std::size_t u_Slot = SlotOf(str_Pack, str_Index, u4_Parent, p_Component, u_Part);
        if (str_Index.Slots[u_Slot] == 0) {
            byte4 u4_Folder = str_Index.FoldersCount;
            if (!Reserve(str_Index.Folders, str_Walk.FoldersCapacity, u4_Folder + 1) ||
                !AddChild(str_Walk, u4_Parent, c_ChildFolder32 | u4_Folder))
                return false;
            str_Index.Folders[u4_Folder] = Folder32{u4_Parent, u2_Entry, str_Part.Start, str_Part.End};
            str_Index.FoldersCount = u4_Folder + 1;
            str_Index.Slots[u_Slot] = u4_Folder + 1;
        }
        u4_Parent = str_Index.Slots[u_Slot] - 1;
    }
    return !b_File || AddChild(str_Walk, u4_Parent, u2_Entry);
}

// Sorts the children gathered by the folder they lie in, keeping table order
// within each folder.
bool SortChildren(Gathered& str_Walk) {
    FolderIndex32& str_Index = str_Walk.Index;
    str_Index.ChildStart = static_cast<byte4*>(std::calloc(std::size_t{str_Index.FoldersCount} + 1, sizeof(byte4)));
    str_Index.Children = static_cast<byte4*>(std::malloc(sizeof(byte4) * (std::size_t{str_Walk.ChildrenCount} + 1)));
    if (isNULL(str_Index.ChildStart) || isNULL(str_Index.Children))
        return false;
    for (byte4 i = 0; i < str_Walk.ChildrenCount; ++i)
        ++str_Index.ChildStart[str_Walk.Children[i].Parent + 1];
    for (byte4 f = 0; f < str_Index.FoldersCount; ++f)
        str_Index.ChildStart[f + 1] += str_Index.ChildStart[f];
    // Each folder's next free place, counted down again below.
    for (byte4 i = 0; i < str_Walk.ChildrenCount; ++i)
        str_Index.Children[str_Index.ChildStart[str_Walk.Children[i].Parent]++] = str_Walk.Children[i].Child;
    for (byte4 f = str_Index.FoldersCount; f > 0; --f)
        str_Index.ChildStart[f] = str_Index.ChildStart[f - 1];
    str_Index.ChildStart[0] = 0;
    return true;
}

}  // namespace

bool BuildFolderIndex32(const Korvel32& str_Pack, FolderIndex32& str_Index, unsigned u_Match) {
    str_Index = FolderIndex32{};
    Gathered str_Walk;
    FolderIndex32& str_New = str_Walk.Index;
    str_New.Match = u_Match;
    str_New.Slots = static_cast<byte4*>(std::calloc(64, sizeof(byte4)));
    str_New.SlotMask = 63;
    bool b_Ok = !isNULL(str_New.Slots) && Reserve(str_New.Folders, str_Walk.FoldersCapacity, 1);
    if (b_Ok) {
        str_New.Folders[0] = Folder32{0, 0, 0, 0};
        str_New.FoldersCount = 1;
    }
    for (byte2 i = 0; b_Ok && i < str_Pack.FilesCount; ++i)
        b_Ok = AddEntry(str_Pack, i, str_Walk);
    b_Ok = b_Ok && SortChildren(str_Walk);
    std::free(str_Walk.Children);
    if (!b_Ok) {
        FreeFolderIndex32(str_New);
        return false;
    }
    str_Index = str_New;
    return true;
}

long FindFolder32(const Korvel32& str_Pack, const FolderIndex32& str_Index, const char* p_Path, std::size_t u_Size) {
    if (isNULL(str_Index.Folders) || (isNULL(p_Path) && u_Size > 0) || u_Size > c_NameSize)
        return -1;
    const byte* p_Bytes = reinterpret_cast<const byte*>(p_Path);
    Component a_Components[c_MostComponents];
    std::size_t u_Count = u_Size == 0 ? 0 : Split(p_Bytes, u_Size, str_Index.Match, a_Components);
    byte4 u4_Folder = 0;
    for (std::size_t k = 0; k < u_Count; ++k) {
        const Component& str_Part = a_Components[k];
        std::size_t u_Slot = SlotOf(str_Pack, str_Index, u4_Folder, p_Bytes + str_Part.Start,
                                    static_cast<std::size_t>(str_Part.End - str_Part.Start));
        if (str_Index.Slots[u_Slot] == 0)
            return -1;
        u4_Folder = str_Index.Slots[u_Slot] - 1;
    }
    return static_cast<long>(u4_Folder);
}

void FreeFolderIndex32(FolderIndex32& str_Index) {
    std::free(str_Index.Folders);
    std::free(str_Index.ChildStart);
    std::free(str_Index.Children);
    std::free(str_Index.Slots);
    str_Index = FolderIndex32{};
}
