// SPDX-License-Identifier: MIT
#include "name_escape.h"

#include <algorithm>
#include <cstring>

namespace {

bool IsControl(unsigned char u_Byte) {
    return u_Byte < 0x20 || u_Byte == 0x7F;
}

}  // namespace

void PutNamed(std::FILE* h_Out, const char* c_Head, const char* p_Name, std::size_t u_NameSize, const char* c_Tail) {
    // Standard error is unbuffered: the line is gathered here, so that it
    // goes out in one write unless the name is very long.
    char a_Line[1024];
    std::size_t u_Head = std::strlen(c_Head);
    std::size_t u_Tail = std::strlen(c_Tail);
    // A head longer than the buffer is cut to 1024 bytes.
    std::size_t u_Used = std::min(u_Head, sizeof a_Line);
    std::copy_n(c_Head, u_Used, a_Line);
    // Settled over the whole name before its first byte is placed, since a backslash ahead of a
    // control byte must be doubled too: dir\file alone stays as given, but with a newline after it
    // its backslash becomes two.
    bool b_Escape =
        std::any_of(p_Name, p_Name + u_NameSize, [](char c) { return IsControl(static_cast<unsigned char>(c)); });
    for (std::size_t i = 0; i < u_NameSize; ++i) {
        // The longest escape, \xHH, takes four bytes, so no branch below needs its own check; at
        // 1021 used bytes the line goes out first.
        if (sizeof a_Line - u_Used < 4) {
            std::fwrite(a_Line, 1, u_Used, h_Out);
            u_Used = 0;
        }
        unsigned char u_Byte = static_cast<unsigned char>(p_Name[i]);
        const char* c_Short = !b_Escape        ? nullptr
                              : u_Byte == '\n' ? "\\n"
                              : u_Byte == '\t' ? "\\t"
                              : u_Byte == '\r' ? "\\r"
                              : u_Byte == '\\' ? "\\\\"
                                               : nullptr;
        if (c_Short != nullptr) {
            std::copy_n(c_Short, 2, a_Line + u_Used);
            u_Used += 2;
        } else if (b_Escape && IsControl(u_Byte)) {
            const char c_Hex[] = "0123456789abcdef";
            // The high and low halves of the byte pick the digits: 0x1B gives 1 and b.
            char a_Escape[4] = {'\\', 'x', c_Hex[u_Byte >> 4], c_Hex[u_Byte & 0xF]};
            std::copy_n(a_Escape, 4, a_Line + u_Used);
            u_Used += 4;
        } else {
            a_Line[u_Used++] = p_Name[i];
        }
    }
    // The tail is never split, so it must fit an empty buffer.
    if (sizeof a_Line - u_Used < u_Tail) {
        std::fwrite(a_Line, 1, u_Used, h_Out);
        u_Used = 0;
    }
    std::copy_n(c_Tail, u_Tail, a_Line + u_Used);
    std::fwrite(a_Line, 1, u_Used + u_Tail, h_Out);
}

// The name ends at its first zero byte.
void SayNamed(const char* c_Head, const char* c_Name, const char* c_Tail) {
    PutNamed(stderr, c_Head, c_Name, std::strlen(c_Name), c_Tail);
}
