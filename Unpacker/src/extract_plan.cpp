// SPDX-License-Identifier: MIT
#include "extract_plan.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "extract_file.h"
#include "name_escape.h"

// Works out, before extraction creates a file, where each pack entry goes, which earlier entry
// shares its path and which entries are wanted. MakePlan allocates the arrays and links entries by
// path; ChooseEntries then writes into Wanted, so it must come second. A MakePlan that fails
// leaves the arrays it got in the plan, and the caller hands them to FreePlan. Resetting the plan
// there makes a second call free only nulls.
void FreePlan(ExtractPlan& str_Plan) {
    std::free(str_Plan.Paths);
    std::free(str_Plan.Previous);
    std::free(str_Plan.Owned);
    std::free(str_Plan.Wanted);
    str_Plan = ExtractPlan{};
}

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
        // Zero from calloc would name entry 0, so "no earlier entry" needs its own value.
        str_Plan.Previous[i] = -1;
        a_Order[i] = static_cast<int>(i);
    }
    // Entries sorted by path, and by table order within one path.
    const ExtractPath* a_Paths = str_Plan.Paths;
    // std::sort is not stable, so the index has to break ties.
    std::sort(a_Order, a_Order + u_Count, [a_Paths](int a, int b) {
        int i_Cmp = std::strcmp(a_Paths[a].Path, a_Paths[b].Path);
        return i_Cmp != 0 ? i_Cmp < 0 : a < b;
    });
    // Entries 2, 5 and 9 with one path sort side by side, giving Previous[5] = 2 and Previous[9] =
    // 5, while entry 2 keeps -1. An entry whose verdict is not Allowed also keeps -1.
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

bool ChooseEntries(const Korvel32& str_Pack, const NameIndex32& str_Index, const Options& str_Options,
                   ExtractPlan& str_Plan) {
    bool b_All = true;
    for (std::size_t i = 0; i < str_Pack.FilesCount; ++i)
        str_Plan.Wanted[i] = str_Options.NameCount == 0;
    for (int n = 0; n < str_Options.NameCount; ++n) {
        const char* c_Name = str_Options.Names[n];
        long i_Entry = FindName32(str_Pack, str_Index, c_Name, std::strlen(c_Name));
        // One name may be stored several times, so the walk goes back through its earlier entries
        // until the index is negative. A NAME given twice just sets the same flags again.
        for (long i = i_Entry; i >= 0; i = PreviousName32(str_Pack, str_Index, static_cast<std::size_t>(i)))
            str_Plan.Wanted[i] = true;
        if (i_Entry < 0) {
            SayNamed("KVL:\tFile '", str_Options.Names[n], "' is not in the pack!\n");
            b_All = false;
        }
    }
    return b_All;
}
