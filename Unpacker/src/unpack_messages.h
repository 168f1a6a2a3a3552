// SPDX-License-Identifier: MIT
// What kvlunpack says about the pack and the entries it was asked for: every
// such line on standard error, each a full line in the words every platform
// shares.
#ifndef KVL_UNPACK_MESSAGES_H
#define KVL_UNPACK_MESSAGES_H

#include "pack_format.h"

// Says that the pack c_PackName cannot be opened or read (c_Head), with the
// reason the library gives in the words extraction uses for its own; the
// line ends after the name for a reason the system does not give.
void SayPackFile(const char* c_Head, const char* c_PackName, const PackFault& str_Fault);

// Says why str_Fault stopped the pack c_PackName from opening.
void SayFault(const char* c_PackName, const PackFault& str_Fault);

// Says that the pack c_PackName, whose table is str_Pack, has a whole header
// and table, with how many files and bytes it holds (-t).
void SayPackChecked(const char* c_PackName, const Korvel32& str_Pack);

// True when standard output took every byte written to it.
bool OutputWritten();

#endif
