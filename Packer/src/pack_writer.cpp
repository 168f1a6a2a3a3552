// SPDX-License-Identifier: MIT
#include "pack_writer.h"

#include <cstdio>

#include "safe_replace.h"

namespace {

// The header and the table are encoded a block at a time into one buffer in
// static storage, so that saving takes no memory however many files the pack
// holds, and no large stack frame either: the program runs on a small stack
// (ulimit -s 32), where a frame this size would fault on its guard page.
const std::size_t c_EntriesPerBlock = 480;
const std::size_t c_BlockSize = c_HeaderSize32 + c_EntriesPerBlock * c_EntrySize32;
byte g_Block[c_BlockSize];

}  // namespace

bool SaveFile32(const Korvel32& Pack) {
    std::fputs("KVL:\tSaving file pack...\n", stderr);
    if (!BeginReplace(c_PackFileName))
        return false;

    EncodeHeader32(Pack, g_Block);
    std::size_t u_Used = c_HeaderSize32;
    bool b_Ok = true;
    for (byte2 i = 0; i < Pack.FilesCount && b_Ok; ++i) {
        if (u_Used + c_EntrySize32 > c_BlockSize) {
            ByteSpan str_Block = {g_Block, u_Used};
            b_Ok = WriteReplace(&str_Block, 1);
            u_Used = 0;
        }
        EncodeEntry32(Pack.FileList[i], g_Block + u_Used);
        u_Used += c_EntrySize32;
    }
    // The last block goes out with the content in one gathered write; the
    // content is never copied.
    ByteSpan a_Last[2] = {{g_Block, u_Used}, {Pack.FilesContent, Pack.FilesSize}};
    b_Ok = b_Ok && WriteReplace(a_Last, 2);
    if (b_Ok)
        return CommitReplace();
    AbortReplace();
    return false;
}
