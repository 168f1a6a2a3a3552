// SPDX-License-Identifier: MIT
// Extracting the chosen entries: by one worker, or by several that share the
// entries out in chains and say what became of each in table order.
#ifndef KVL_EXTRACT_RUN_H
#define KVL_EXTRACT_RUN_H

#include "name_index.h"
#include "pack_format.h"
#include "unpack_options.h"

// Extracts the chosen entries into the folder; an entry that cannot be
// extracted is reported and the others still are. Whatever the number of
// workers, the same files are made and the same lines said, in table order.
bool Extract(const PackFile32& str_File, const NameIndex32& str_Index, const Options& str_Options);

#endif
