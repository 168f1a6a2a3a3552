// SPDX-License-Identifier: MIT
// The folders a pack's names imply, indexed so that listing one takes time in
// proportion to what it holds, not to the whole table: kvl_list and
// kvlunpack -l FOLDER list through it.
//
// A name is split into components at '/' (and at '\' too where the match
// takes them alike); empty and "." components are passed over. Every
// component but the last names a folder; the last names a file, unless the
// name ends in a separator, when it too names a folder. The top of the pack
// is the folder of no component.
#ifndef KVL_FOLDER_INDEX_H
#define KVL_FOLDER_INDEX_H

#include <cstddef>

#include "pack_format.h"

// A folder: the folder it lies in, and where its path is spelled, the first
// End bytes of the name of entry Entry (the first entry that lies in it or
// below it), whose last component is the bytes from Start to End. The top is
// folder 0, of no bytes.
struct Folder32 {
    byte4 Parent;
    byte2 Entry;
    byte Start;
    byte End;
};

// Each folder's children in table order, a folder where its first entry
// stands: Children[ChildStart[f]] to Children[ChildStart[f + 1]] for folder
// f, each an entry, or c_ChildFolder32 with a folder's number. A folder is
// found by the folder it lies in and its last component, in an
// open-addressing table, as Match compares them.
const byte4 c_ChildFolder32 = 0x80000000U;
struct FolderIndex32 {
    Folder32* Folders = nullptr;  // folder 0 is the top
    byte4 FoldersCount = 0;
    byte4* ChildStart = nullptr;  // FoldersCount + 1 offsets into Children
    byte4* Children = nullptr;
    byte4* Slots = nullptr;  // folder + 1; 0 for an empty slot
    std::size_t SlotMask = 0;
    unsigned Match = 0;
};

// Indexes the folders of str_Pack's names as u_Match compares them. False,
// with nothing taken, when there is not enough memory.
bool BuildFolderIndex32(const Korvel32& str_Pack, FolderIndex32& str_Index, unsigned u_Match);

// The folder named by the u_Size bytes at p_Path (split as a name is; no
// component is the top), or -1 when no name implies it.
long FindFolder32(const Korvel32& str_Pack, const FolderIndex32& str_Index, const char* p_Path, std::size_t u_Size);

// Frees what BuildFolderIndex32 took; safe on an index never built.
void FreeFolderIndex32(FolderIndex32& str_Index);

#endif
