// SPDX-License-Identifier: MIT
// kvlunpack's extraction: the options handed to the library's kvl_extract,
// and each of its reports said as a line (-v: each extracted path on
// standard output).
#ifndef KVL_EXTRACT_PRINT_H
#define KVL_EXTRACT_PRINT_H

#include "pack_format.h"
#include "unpack_options.h"

// Extracts the chosen entries of the open pack str_File, which it takes over
// and closes, and says what became of each. True when every chosen entry was
// extracted, every NAME found, and standard output took every path.
bool ExtractPack(PackFile32& str_File, const Options& str_Options);

#endif
