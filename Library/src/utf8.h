// SPDX-License-Identifier: MIT
// Reading names as UTF-8, for the programs' lines and their order of
// extraction alike.
#ifndef KVL_UTF8_H
#define KVL_UTF8_H

#include <cstddef>

// Reads the well-formed UTF-8 character of two to four bytes that starts at
// p_At, before p_End: its code point into u_Point and its length into
// u_Length. False where the bytes from p_At start none (an ASCII byte, a
// stray continuation, an overlong form, a surrogate, a code point past
// U+10FFFF or a character cut short).
bool DecodeUtf8(const unsigned char* p_At, const unsigned char* p_End, unsigned long& u_Point, std::size_t& u_Length);

#endif
