// SPDX-License-Identifier: MIT
#include "name_fold.h"

#include <algorithm>
#include <iterator>

#include "utf8.h"

namespace {

typedef unsigned char Byte;

const char c_Other = static_cast<char>(0x80);

// A run of characters that share a key other than c_Other.
struct FoldRun {
    unsigned long First;
    unsigned long Last;
    const char* Key;
};

const FoldRun a_Runs[] = {
#include "name_fold_table.inc"
};

const char* KeyOf(unsigned long u_Point) {
    const FoldRun* p_Run = std::upper_bound(std::begin(a_Runs), std::end(a_Runs), u_Point,
                                            [](unsigned long u, const FoldRun& str_Run) { return u < str_Run.First; });
    if (p_Run == std::begin(a_Runs) || (--p_Run)->Last < u_Point)
        return "\x80";
    return p_Run->Key;
}

}  // namespace

std::size_t FoldComponent(const char* p_Part, std::size_t u_Size, char* p_Key) {
    const Byte* p_At = reinterpret_cast<const Byte*>(p_Part);
    const Byte* p_End = p_At + u_Size;
    std::size_t u_Key = 0;
    while (p_At < p_End) {
        if (*p_At < 0x80) {
            Byte u_Byte = *p_At++;
            p_Key[u_Key++] = static_cast<char>(u_Byte >= 'A' && u_Byte <= 'Z' ? u_Byte - 'A' + 'a' : u_Byte);
            continue;
        }
        unsigned long u_Point = 0;
        std::size_t u_Length = 1;
        const char* c_Key = DecodeUtf8(p_At, p_End, u_Point, u_Length) ? KeyOf(u_Point) : "\x80";
        p_At += u_Length;
        for (; *c_Key != '\0'; ++c_Key) {
            if (*c_Key != c_Other || u_Key == 0 || p_Key[u_Key - 1] != c_Other)
                p_Key[u_Key++] = *c_Key;
        }
    }
    return u_Key;
}
