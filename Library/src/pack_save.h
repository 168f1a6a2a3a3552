// SPDX-License-Identifier: MIT
// Writing a pack's header and table through a replacement: the one encoder
// of kvlpack's "out.kvl" and of the library's writer.
#ifndef KVL_PACK_SAVE_H
#define KVL_PACK_SAVE_H

#include <cstddef>

#include "pack_format.h"
#include "safe_replace.h"

// The header and the table are encoded a block at a time, so that writing
// them takes the same memory however many entries the pack holds.
const std::size_t c_EntriesPerBlock32 = 480;
const std::size_t c_BlockSize32 = c_HeaderSize32 + c_EntriesPerBlock32 * c_EntrySize32;

// Sets the header's fixed values for a pack of u2_Count entries and no
// content yet; the table and the content are the caller's to attach.
void StartPack32(Korvel32& str_Pack, byte2 u2_Count);

// Encodes str_Pack's header and table into a_Block, of c_BlockSize32 bytes,
// and writes every block that fills up. The last block stays in a_Block, its
// length in u_Used, for the caller to write with the content, which follows
// it. False when a write fails.
bool WritePackHead32(Replacement& str_Replace, const Korvel32& str_Pack, byte* a_Block, std::size_t& u_Used);

// Encodes str_Pack's header and table again, through a_Block, and writes them
// over the first bytes of the new file: for a pack whose sizes were learned
// as its content was written. False when a write fails.
bool RewritePackHead32(Replacement& str_Replace, const Korvel32& str_Pack, byte* a_Block);

#endif
