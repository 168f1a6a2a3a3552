// SPDX-License-Identifier: MIT
// The plan of an extraction: where each entry goes, which entries share a
// path, and which were asked for; made before any file is created.
#ifndef KVL_EXTRACT_PLAN_H
#define KVL_EXTRACT_PLAN_H

#include "extract_path.h"
#include "name_index.h"
#include "pack_format.h"
#include "unpack_options.h"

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

// Marks the entries named by the NAME operands; says which NAME is in no
// entry. True when every NAME is.
bool ChooseEntries(const Korvel32& str_Pack, const NameIndex32& str_Index, const Options& str_Options,
                   ExtractPlan& str_Plan);

#endif
