// SPDX-License-Identifier: MIT
// Replacing the output file so that a failed save never costs the old one.
//
// A new pack is written where the final file cannot see it, and put in the
// final file's place in one step only when every byte was written (and, where
// it replaces an old file, is on disk). On any failure, and when the process
// is interrupted, what was written is removed and the old file stays exactly
// as it was. A process replaces one file at a time, so the replacement in
// progress is kept by the implementation, where an interrupt can reach it.
#ifndef KVL_SAFE_REPLACE_H
#define KVL_SAFE_REPLACE_H

#include <cstddef>

#include "pack_format.h"

// Bytes to be written, in a list of such spans.
struct ByteSpan {
    const byte* Data;
    std::size_t Size;
};

// Prepares to replace c_Path and opens what the bytes go to. False when c_Path
// is a directory, may not be written, or nothing can be opened to take the
// bytes; nothing is then left behind.
bool BeginReplace(const char* c_Path);

// Writes the a_Spans[0..i_Count-1] in order after what was written before.
// False on any failed or stalled write; the caller then calls AbortReplace.
bool WriteReplace(const ByteSpan* a_Spans, int i_Count);

// Puts the written bytes in place of the final file. False when any step
// fails; what was written is then removed and the old file is exactly as it
// was.
bool CommitReplace();

// Removes what was written; the old file stays as it was.
void AbortReplace();

#endif
