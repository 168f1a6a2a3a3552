// SPDX-License-Identifier: MIT
// Writing a finished pack to disk.
#ifndef KVL_PACK_WRITER_H
#define KVL_PACK_WRITER_H

#include "pack_format.h"

// The pack is always written to this file in the current working directory.
const char* const c_PackFileName = "out.kvl";

// Prints the saving line, then writes Pack to "out.kvl": its header, its file
// table and its content, byte for byte as the records hold them. True when
// every byte was written and the pack stands under that name. False when the file cannot be opened
// or written; the old "out.kvl", if any, is then exactly as it was.
bool SaveFile32(const Korvel32& Pack);

#endif
