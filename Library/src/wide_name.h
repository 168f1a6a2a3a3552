// SPDX-License-Identifier: MIT
// Names as the Windows file calls take them.
//
// The program's arguments arrive in UTF-8 (its manifest makes UTF-8 the code
// page of the process), and every file call is made with the UTF-16 form of a
// name, so that any name can be given, and the probe, the open and the name
// stored in the pack all speak of the same file.
#ifndef KVL_WIDE_NAME_H
#define KVL_WIDE_NAME_H

#include <cstddef>

// The most UTF-16 units a path may take, its terminating zero included.
const std::size_t c_WideNameMax = 32768;

// Writes the UTF-16 form of the UTF-8 name c_Name, with a terminating zero,
// into w_Out of c_WideNameMax units. False when c_Name is empty, is not valid
// UTF-8, or does not fit.
bool WidenName(const char* c_Name, wchar_t* w_Out);

#endif
