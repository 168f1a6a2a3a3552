// SPDX-License-Identifier: MIT
// Which entries must be extracted one after the other, in table order, so
// that extracting the others at the same time changes nothing.
//
// Two entries touch each other's result when one's path, or one of its
// folders, is the other's file (one is refused, or replaces the other), or
// when both name a folder that one of them may create, spelled differently:
// on a file system that matches names regardless of case the first to
// create it gives the folder its name. Names are compared by keys that fold
// case and normalise as any such file system may (name_fold.h). Entries that
// touch are put in one chain; chains touch nothing of one another.
#ifndef KVL_EXTRACT_ORDER_H
#define KVL_EXTRACT_ORDER_H

#include <cstddef>

#include "extract_path.h"

// The entries 0 to Count - 1 split in chains: chain k is
// Entries[Starts[k]] to Entries[Starts[k + 1] - 1], in table order; chains
// are in the order of their first entry.
struct ExtractChains {
    int* Entries = nullptr;
    std::size_t* Starts = nullptr;
    std::size_t Count = 0;
};

// Splits the u_Count entries with the paths a_Paths in chains; an entry and
// the one a_Previous names (-1 for none) are always in one chain. False when
// memory runs out.
bool MakeChains(const ExtractPath* a_Paths, const int* a_Previous, std::size_t u_Count, ExtractChains& str_Chains);

void FreeChains(ExtractChains& str_Chains);

#endif
