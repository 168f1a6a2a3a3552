// SPDX-License-Identifier: MIT
// What kvlunpack writes on standard output: the listing (-l) and the bytes of
// the files named (-p).
#ifndef KVL_LIST_PRINT_H
#define KVL_LIST_PRINT_H

#include "name_index.h"
#include "pack_format.h"
#include "unpack_options.h"

// Lists the names, escaped for a reader, one a line; with Raw, as stored,
// each ended by a zero byte, for a program to read. With a ListFolder, only
// the entries directly in it and, as its path and a '/', each folder directly
// below it, in table order; says so and lists nothing when no entry lies in
// it. True when all was listed and written.
bool List(const PackFile32& str_File, const Options& str_Options);

// Writes the bytes of every entry stored under each NAME operand, in table
// order, to standard output, and says which NAME is in no entry. True when
// every NAME is and every byte was written; a pack that can no longer be
// read stops it there.
bool Print(const PackFile32& str_File, const NameIndex32& str_Index, const Options& str_Options);

#endif
