// SPDX-License-Identifier: MIT
// What the library's own code sees of an open kvl_pack: the decoded pack, its
// bytes where it is in memory, its name index; and a pack file the caller
// opened made into a handle, for kvlunpack, which opens its pack with the
// reader to say why one does not open.
#ifndef KVL_PACK_HANDLE_H
#define KVL_PACK_HANDLE_H

#include <kvlpack/kvlpack.h>

#include "name_index.h"
#include "pack_format.h"

// The pack's file and decoded table; for a pack in memory, the table alone.
const PackFile32& PackFileOf(const kvl_pack& str_Pack);

// The whole pack's bytes where it was opened from memory; null for a file.
const byte* PackInMemory(const kvl_pack& str_Pack);

// The index of its names, byte for byte.
const NameIndex32& NameIndexOf(const kvl_pack& str_Pack);

// Makes the open pack file str_File a handle, which kvl_close closes; the
// file is not mapped. str_File holds nothing afterwards. Null when there is
// not enough memory, with the file closed.
kvl_pack* AdoptPackFile32(PackFile32& str_File);

#endif
