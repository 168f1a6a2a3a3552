// SPDX-License-Identifier: MIT
// The plan of an extraction: where each entry goes, which entries share a
// path, and which were asked for; made before any file is created.
#ifndef KVL_EXTRACT_PLAN_H
#define KVL_EXTRACT_PLAN_H

#include "extract_path.h"
#include "name_index.h"
#include "pack_format.h"

// The entries to extract and where each goes: Paths[i] is entry i's path,
// Previous[i] the last entry before it that goes to the same path (or -1),
// Owned[i] whether the file at entry i's path is one this run extracted
// (before entry i's turn, then after it), Wanted[i] whether it is to be
// extracted at all.
struct ExtractPlan {
    ExtractPath* Paths = nullptr;
    int* Previous = nullptr;
    bool* Owned = nullptr;
    bool* Wanted = nullptr;
};

// Frees what MakePlan took, even when it failed part way, and empties
// str_Plan.
void FreePlan(ExtractPlan& str_Plan);

// Maps every entry's name and finds the entries that share a path, so that a
// later one replaces a file this run extracted, and nothing else.
bool MakePlan(const Korvel32& str_Pack, ExtractPlan& str_Plan);

// Marks the entries the u_Names names at a_Names choose, or every entry when
// u_Names is 0: each entry stored under a name, and each entry below a
// folder a name gives (its components split at '/' and '\', empty and "."
// ones passed over, as kvl_list takes them; the top is no such folder).
// a_Missing[n] is set when name n chooses nothing. False when there is not
// enough memory, with nothing marked.
bool ChooseEntries(const Korvel32& str_Pack, const NameIndex32& str_Index, const char* const* a_Names,
                   std::size_t u_Names, ExtractPlan& str_Plan, bool* a_Missing);

#endif
