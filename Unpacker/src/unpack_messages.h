// SPDX-License-Identifier: MIT
// What kvlunpack says about the pack and the entries it was asked for: every
// such line on standard error, each a full line in the words every platform
// shares.
#ifndef KVL_UNPACK_MESSAGES_H
#define KVL_UNPACK_MESSAGES_H

#include "extract_file.h"
#include "extract_path.h"
#include "extract_plan.h"
#include "pack_format.h"

// Says that the pack c_PackName cannot be opened or read (c_Head), with the
// reason the library gives in the words extraction uses for its own; the
// line ends after the name for a reason the system does not give.
void SayPackFile(const char* c_Head, const char* c_PackName, const PackFault& str_Fault);

// Says why str_Fault stopped the pack c_PackName from opening.
void SayFault(const char* c_PackName, const PackFault& str_Fault);

// Says that the pack c_PackName, whose table is str_Pack, has a whole header
// and table, with how many files and bytes it holds (-t).
void SayPackChecked(const char* c_PackName, const Korvel32& str_Pack);

// True when standard output took every byte written to it.
bool OutputWritten();

// What became of an entry to extract, said once every entry before it has
// been: refused for its name (Verdict), or created with Outcome.
struct EntryResult {
    PathVerdict Verdict = PathVerdict::Allowed;
    ExtractOutcome Outcome = ExtractOutcome::Done;
    ExtractFailure Failure = ExtractFailure::Unknown;
};

// Says what became of str_Entry, unless it was extracted. True when it was.
bool SayResult(const FileListElement32& str_Entry, const EntryResult& str_Result);

// Says, once per pack, the leading part removed from the first name that
// lost one and is extracted, so that no line speaks of removing what is then
// refused whole.
void SayRemoved(const ExtractPlan& str_Plan, byte2 i, bool& b_Said);

#endif
