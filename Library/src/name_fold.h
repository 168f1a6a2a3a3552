// SPDX-License-Identifier: MIT
// The key a component of a path is compared by when extraction decides which
// entries touch: two components that any case-insensitive file system may
// take for one name (ext4's casefold, NTFS, APFS, each folding case and
// normalising its own way) have one key.
//
// ASCII is kept, its letters in lower case. A character above ASCII that
// folds or decomposes to ASCII keys as that ASCII ("\u017f" as "s", the
// Kelvin sign as "k", "\u00df" as "ss", "\u00e9" as "e"); a combining mark
// or a default-ignorable character keys as nothing; any other character,
// and any byte that is not part of well-formed UTF-8, as the byte 0x80, and
// several such in a row as one. So the key folds more than any one file
// system: names that merely share a key are extracted one after the other,
// which costs speed, never the result.
#ifndef KVL_NAME_FOLD_H
#define KVL_NAME_FOLD_H

#include <cstddef>

// Writes the key of the u_Size bytes at p_Part (a component, without '/')
// into p_Key and returns its length, which is at most u_Size. The key holds
// no '/' or '\\'.
std::size_t FoldComponent(const char* p_Part, std::size_t u_Size, char* p_Key);

#endif
