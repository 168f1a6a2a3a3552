// SPDX-License-Identifier: MIT
#include "pack_writer.h"

#include <cstdio>

#include "pack_save.h"
#include "safe_replace.h"

namespace {

// The header and the table go through one block in static storage, so that
// saving takes no memory however many files the pack holds, and no large
// stack frame either: the program runs on a small stack (ulimit -s 32), where
// a frame this size would fault on its guard page.
byte g_Block[c_BlockSize32];

}  // namespace

bool SaveFile32(const Korvel32& Pack) {
    std::fputs("KVL:\tSaving file pack...\n", stderr);
    // The program's own handlers remove the temporary file on an interrupt.
    Replacement* p_Replace = BeginReplace(c_PackFileName, ReplaceGuard::Process);
    if (isNULL(p_Replace))
        return false;
    std::size_t u_Used = 0;
    bool b_Ok = WritePackHead32(*p_Replace, Pack, g_Block, u_Used);
    // The last block goes out with the content in one gathered write; the
    // content is never copied.
    ByteSpan a_Last[2] = {{g_Block, u_Used}, {Pack.FilesContent, Pack.FilesSize}};
    b_Ok = b_Ok && WriteReplace(*p_Replace, a_Last, 2);
    if (b_Ok)
        return CommitReplace(p_Replace);
    AbortReplace(p_Replace);
    return false;
}
