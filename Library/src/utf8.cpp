// SPDX-License-Identifier: MIT
#include "utf8.h"

// Sorts the lead byte into a length and a range for the second byte, checks the bytes against
// both, and sets u_Point and u_Length only once the whole character has passed; p_At must lie
// before p_End, as the lead is read before the length is compared.
bool DecodeUtf8(const unsigned char* p_At, const unsigned char* p_End, unsigned long& u_Point, std::size_t& u_Length) {
    unsigned char u_Lead = *p_At;
    // The second byte's range rules out overlong forms, surrogates and code
    // points past U+10FFFF.
    std::size_t u_Size = 0;
    unsigned char u_Low = 0x80;
    unsigned char u_High = 0xBF;
    if (u_Lead >= 0xC2 && u_Lead <= 0xDF) {
        u_Size = 2;
    } else if (u_Lead >= 0xE0 && u_Lead <= 0xEF) {
        u_Size = 3;
        u_Low = u_Lead == 0xE0 ? 0xA0 : 0x80;
        u_High = u_Lead == 0xED ? 0x9F : 0xBF;
    } else if (u_Lead >= 0xF0 && u_Lead <= 0xF4) {
        u_Size = 4;
        u_Low = u_Lead == 0xF0 ? 0x90 : 0x80;
        u_High = u_Lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return false;
    }
    if (static_cast<std::size_t>(p_End - p_At) < u_Size || p_At[1] < u_Low || p_At[1] > u_High)
        return false;
    // The mask drops the lead's length bits: for C3 A9, 0xC3 & 0x1F is 3, and (3 << 6) | 0x29
    // gives U+00E9.
    unsigned long u_Value = u_Lead & (0xFF >> (u_Size + 1));
    for (std::size_t i = 1; i < u_Size; ++i) {
        if ((p_At[i] & 0xC0) != 0x80)
            return false;
        u_Value = (u_Value << 6) | (p_At[i] & 0x3F);
    }
    u_Point = u_Value;
    u_Length = u_Size;
    return true;
}
