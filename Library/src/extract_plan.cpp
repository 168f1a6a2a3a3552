// SPDX-License-Identifier: MIT
#include "extract_plan.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "extract_file.h"
#include "folder_index.h"

// Settles where each entry of a pack goes, which entry before it shares its path, and which
// entries were asked for. MakePlan comes first: it takes the four arrays, indexed by entry, and
// fills Paths and Previous. ChooseEntries then writes Wanted in those same arrays, by looking each
// name up both as an entry and as a folder. Owned is left all false here, for the extraction to
// carry along. FreePlan ends the plan's life, and its reset to nulls makes a second call harmless.
void FreePlan(ExtractPlan& str_Plan) {
    std::free(str_Plan.Paths);
    std::free(str_Plan.Previous);
    std::free(str_Plan.Owned);
    std::free(str_Plan.Wanted);
    str_Plan = ExtractPlan{};
}

// Expects str_Plan to hold no arrays yet, since its pointers are overwritten. On failure the
// arrays already taken stay in str_Plan for the caller to release with FreePlan; only a_Order is
// freed here.
bool MakePlan(const Korvel32& str_Pack, ExtractPlan& str_Plan) {
    std::size_t u_Count = str_Pack.FilesCount;
    // calloc of 0 may give null; one element more keeps every result real.
    str_Plan.Paths = static_cast<ExtractPath*>(std::calloc(u_Count + 1, sizeof(ExtractPath)));
    str_Plan.Previous = static_cast<int*>(std::calloc(u_Count + 1, sizeof(int)));
    str_Plan.Owned = static_cast<bool*>(std::calloc(u_Count + 1, sizeof(bool)));
    str_Plan.Wanted = static_cast<bool*>(std::calloc(u_Count + 1, sizeof(bool)));
    int* a_Order = static_cast<int*>(std::calloc(u_Count + 1, sizeof(int)));
    if (isNULL(str_Plan.Paths) || isNULL(str_Plan.Previous) || isNULL(str_Plan.Owned) || isNULL(str_Plan.Wanted) ||
        isNULL(a_Order)) {
        std::free(a_Order);
        return false;
    }
    for (std::size_t i = 0; i < u_Count; ++i) {
        const FileListElement32& str_Entry = str_Pack.FileList[i];
        str_Plan.Paths[i] = MapStoredName(reinterpret_cast<const char*>(str_Entry.FileName), EntryNameSize32(str_Entry),
                                          c_WindowsNameRules);
        str_Plan.Previous[i] = -1;
        a_Order[i] = static_cast<int>(i);
    }
    // Entries sorted by path, and by table order within one path.
    const ExtractPath* a_Paths = str_Plan.Paths;
    // std::sort does not keep equal elements in order, so the index has to break ties.
    std::sort(a_Order, a_Order + u_Count, [a_Paths](int a, int b) {
        int i_Cmp = std::strcmp(a_Paths[a].Path, a_Paths[b].Path);
        return i_Cmp != 0 ? i_Cmp < 0 : a < b;
    });
    // With the allowed paths "b", "a", "b" for entries 0, 1, 2, a_Order is 1, 0, 2 and Previous[2]
    // becomes 0; the others keep -1.
    for (std::size_t k = 1; k < u_Count; ++k) {
        int i_This = a_Order[k];
        int i_Before = a_Order[k - 1];
        if (a_Paths[i_This].Verdict == PathVerdict::Allowed &&
            std::strcmp(a_Paths[i_This].Path, a_Paths[i_Before].Path) == 0)
            str_Plan.Previous[i_This] = i_Before;
    }
    std::free(a_Order);
    return true;
}

namespace {

// Marks every entry in folder u4_Folder of str_Folders and below it.
bool MarkBelow(const FolderIndex32& str_Folders, byte4 u4_Folder, ExtractPlan& str_Plan) {
    // The folders still to visit; a pack has fewer folders than the index.
    byte4* a_Stack = static_cast<byte4*>(std::malloc(sizeof(byte4) * (str_Folders.FoldersCount + 1)));
    if (isNULL(a_Stack))
        return false;
    // A stack on the heap stands in for recursion, so deeply nested folders cost no call depth.
    std::size_t u_Top = 0;
    a_Stack[u_Top++] = u4_Folder;
    while (u_Top > 0) {
        byte4 u4_This = a_Stack[--u_Top];
        for (byte4 k = str_Folders.ChildStart[u4_This]; k < str_Folders.ChildStart[u4_This + 1]; ++k) {
            byte4 u4_Child = str_Folders.Children[k];
            // The flag bit tells a folder number from an entry index, and must be cleared before
            // the number can index ChildStart.
            if ((u4_Child & c_ChildFolder32) != 0)
                a_Stack[u_Top++] = u4_Child & ~c_ChildFolder32;
            else
                str_Plan.Wanted[u4_Child] = true;
        }
    }
    std::free(a_Stack);
    return true;
}

}  // namespace

bool ChooseEntries(const Korvel32& str_Pack, const NameIndex32& str_Index, const char* const* a_Names,
                   std::size_t u_Names, ExtractPlan& str_Plan, bool* a_Missing) {
    // Writes every element, so marks from an earlier choice do not linger.
    for (std::size_t i = 0; i < str_Pack.FilesCount; ++i)
        str_Plan.Wanted[i] = u_Names == 0;
    if (u_Names == 0)
        return true;
    // Folders are found as extraction takes names: '/' and '\' alike.
    FolderIndex32 str_Folders;
    if (!BuildFolderIndex32(str_Pack, str_Folders, c_MatchSeparators))
        return false;
    bool b_Ok = true;
    for (std::size_t n = 0; b_Ok && n < u_Names; ++n) {
        const char* c_Name = a_Names[n];
        std::size_t u_Size = std::strlen(c_Name);
        long i_Entry = FindName32(str_Pack, str_Index, c_Name, u_Size);
        for (long i = i_Entry; i >= 0; i = PreviousName32(str_Pack, str_Index, static_cast<std::size_t>(i)))
            str_Plan.Wanted[i] = true;
        long i_Folder = FindFolder32(str_Pack, str_Folders, c_Name, u_Size);
        // Folder 0 is the top: a name that leads there marks nothing below it, and counts as
        // missing unless an entry bears it.
        if (i_Folder > 0)
            b_Ok = MarkBelow(str_Folders, static_cast<byte4>(i_Folder), str_Plan);
        a_Missing[n] = i_Entry < 0 && i_Folder <= 0;
    }
    FreeFolderIndex32(str_Folders);
    return b_Ok;
}
