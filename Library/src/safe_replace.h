// SPDX-License-Identifier: MIT
// Replacing a file so that a failed save never costs the old one: kvlpack's
// "out.kvl" and the library writer's pack alike.
//
// A new file is written where the final file cannot see it, and put in the
// final file's place in one step only when every byte was written (and, where
// it replaces an old file, is on disk). On any failure what was written is
// removed and the old file stays exactly as it was. Each replacement keeps
// its own state, so that threads may replace files side by side.
#ifndef KVL_SAFE_REPLACE_H
#define KVL_SAFE_REPLACE_H

#include <cstddef>

#include "pack_format.h"

// Bytes to be written, in a list of such spans.
struct ByteSpan {
    const byte* Data;
    std::size_t Size;
};

// A replacement in progress; what it holds is the platform's own.
struct Replacement;

// Who removes the temporary file when the process is interrupted.
enum class ReplaceGuard {
    // Nobody: a program that links the library keeps its signals to itself.
    // Where the platform has unnamed or delete-on-close files nothing is left
    // anyway; elsewhere a killed process may leave a hidden ".NAME.XXXXXX".
    None,
    // The process's handlers of SIGINT, SIGTERM and SIGHUP (Ctrl+C and the
    // console's other events on Windows), which also leave a write that
    // fails for a file-size limit or a closed FIFO to fail rather than kill
    // the process. At most one such replacement at a time in a process.
    Process,
};

// Prepares to replace c_Path and opens what the bytes go to. Null when c_Path
// is a directory, may not be written, nothing can be opened to take the
// bytes, or memory runs out; nothing is then left behind.
Replacement* BeginReplace(const char* c_Path, ReplaceGuard e_Guard);

// Writes the a_Spans[0..i_Count-1] in order after what was written before.
// False on any failed or stalled write; the caller then calls AbortReplace.
bool WriteReplace(Replacement& str_Replace, const ByteSpan* a_Spans, int i_Count);

// Writes the a_Spans[0..i_Count-1] again over bytes already written, from
// byte u8_Offset of the new file, without moving where WriteReplace goes on.
// False on a failed write, and for a device or FIFO written in place, which
// cannot go back.
bool WriteReplaceAt(Replacement& str_Replace, byte8 u8_Offset, const ByteSpan* a_Spans, int i_Count);

// Puts the written bytes in place of the final file and frees p_Replace.
// False when any step fails; what was written is then removed and the old
// file is exactly as it was.
bool CommitReplace(Replacement* p_Replace);

// Removes what was written and frees p_Replace; the old file stays as it
// was. Null is fine.
void AbortReplace(Replacement* p_Replace);

// Describes, into a_Text of u_Size bytes, why the calling thread's last
// call of the above failed, as the system said it ("No space left on
// device").
void DescribeReplaceFailure(char* a_Text, std::size_t u_Size);

#endif
