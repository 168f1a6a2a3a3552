// SPDX-License-Identifier: MIT
#include "name_escape.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "utf8.h"

namespace {

typedef unsigned char Byte;

// Code points that change how the text around them is shown, or show as
// nothing at all: the C1 controls, the line and paragraph separators, the
// default-ignorable characters (the bidirectional formats, the zero-width
// characters and joiners, the soft hyphen, the fillers, the variation
// selectors, the tag characters among them), and the noncharacters, which no
// font draws.
bool IsHidden(unsigned long u_Point) {
    struct Range {
        unsigned long First;
        unsigned long Last;
    };
    static const Range a_Hidden[] = {
        {0x0080, 0x009F}, {0x00AD, 0x00AD},   {0x034F, 0x034F},   {0x061C, 0x061C},   {0x115F, 0x1160},
        {0x17B4, 0x17B5}, {0x180B, 0x180F},   {0x200B, 0x200F},   {0x2028, 0x202E},   {0x2060, 0x206F},
        {0x3164, 0x3164}, {0xFDD0, 0xFDEF},   {0xFE00, 0xFE0F},   {0xFEFF, 0xFEFF},   {0xFFA0, 0xFFA0},
        {0xFFF0, 0xFFF8}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0000, 0xE0FFF},
    };
    if ((u_Point & 0xFFFE) == 0xFFFE)
        return true;
    return std::any_of(std::begin(a_Hidden), std::end(a_Hidden), [u_Point](const Range& str_Range) {
        return u_Point >= str_Range.First && u_Point <= str_Range.Last;
    });
}

// The length of the character at p_At that is shown as it is: a printable
// ASCII byte, or a whole well-formed UTF-8 character that IsHidden does not
// hold back. 0 where the byte at p_At is to be escaped.
std::size_t PlainLength(const Byte* p_At, const Byte* p_End) {
    Byte u_Lead = *p_At;
    if (u_Lead < 0x80)
        return u_Lead >= 0x20 && u_Lead != 0x7F ? 1 : 0;
    unsigned long u_Point = 0;
    std::size_t u_Length = 0;
    if (!DecodeUtf8(p_At, p_End, u_Point, u_Length))
        return 0;
    return IsHidden(u_Point) ? 0 : u_Length;
}

bool ReadsAsEscape(const Byte* p_At, const Byte* p_End) {
    return *p_At == '\\' && p_At + 1 < p_End && std::strchr("ntrx\\", p_At[1]) != nullptr;
}

// Whether the name from p_Name to p_End is shown escaped.
bool NeedsEscapes(const Byte* p_Name, const Byte* p_End) {
    for (const Byte* p = p_Name; p < p_End;) {
        std::size_t u_Plain = PlainLength(p, p_End);
        if (u_Plain == 0 || ReadsAsEscape(p, p_End))
            return true;
        p += u_Plain;
    }
    return false;
}

// Writes the escape of the byte u_Byte into p_Out; returns its length.
std::size_t EscapeByte(Byte u_Byte, char* p_Out) {
    const char c_Hex[] = "0123456789abcdef";
    const char* c_Short = u_Byte == '\n' ? "\\n" : u_Byte == '\t' ? "\\t" : u_Byte == '\r' ? "\\r" : nullptr;
    if (c_Short != nullptr) {
        std::copy_n(c_Short, 2, p_Out);
        return 2;
    }
    const char a_Escape[4] = {'\\', 'x', c_Hex[u_Byte >> 4], c_Hex[u_Byte & 0xF]};
    std::copy_n(a_Escape, 4, p_Out);
    return 4;
}

// Writes the escape, or the plain bytes, of the next character at p_At into
// p_Out (room for 4 bytes), and steps past it; b_Escape says whether the name
// is shown escaped. Returns the bytes written.
std::size_t PutStep(const Byte*& p_At, const Byte* p_End, bool b_Escape, char* p_Out) {
    std::size_t u_Plain = b_Escape ? PlainLength(p_At, p_End) : 1;
    if (b_Escape && *p_At == '\\') {
        std::copy_n("\\\\", 2, p_Out);
        ++p_At;
        return 2;
    }
    if (u_Plain == 0)
        return EscapeByte(*p_At++, p_Out);
    std::copy_n(p_At, u_Plain, p_Out);
    p_At += u_Plain;
    return u_Plain;
}

}  // namespace

void PutNamed(std::FILE* h_Out, const char* c_Head, const char* p_Name, std::size_t u_NameSize, const char* c_Tail) {
    // Standard error is unbuffered: the line is gathered here, so that it
    // goes out in one write unless the name is very long.
    char a_Line[1024];
    std::size_t u_Head = std::strlen(c_Head);
    std::size_t u_Tail = std::strlen(c_Tail);
    std::size_t u_Used = std::min(u_Head, sizeof a_Line);
    std::copy_n(c_Head, u_Used, a_Line);
    const Byte* p_At = reinterpret_cast<const Byte*>(p_Name);
    const Byte* p_End = p_At + u_NameSize;
    bool b_Escape = NeedsEscapes(p_At, p_End);
    while (p_At < p_End) {
        // The most one step adds: four bytes of a character, or an escape.
        if (sizeof a_Line - u_Used < 4) {
            std::fwrite(a_Line, 1, u_Used, h_Out);
            u_Used = 0;
        }
        u_Used += PutStep(p_At, p_End, b_Escape, a_Line + u_Used);
    }
    if (sizeof a_Line - u_Used < u_Tail) {
        std::fwrite(a_Line, 1, u_Used, h_Out);
        u_Used = 0;
    }
    std::copy_n(c_Tail, u_Tail, a_Line + u_Used);
    std::fwrite(a_Line, 1, u_Used + u_Tail, h_Out);
}

char* NamedText(const char* c_Head, const char* p_Name, std::size_t u_NameSize, const char* c_Tail) {
    std::size_t u_Head = std::strlen(c_Head);
    std::size_t u_Tail = std::strlen(c_Tail);
    if (u_NameSize > (static_cast<std::size_t>(-1) - u_Head - u_Tail - 1) / 4)
        return nullptr;
    char* c_Text = static_cast<char*>(std::malloc(u_Head + 4 * u_NameSize + u_Tail + 1));
    if (c_Text == nullptr)
        return nullptr;
    std::copy_n(c_Head, u_Head, c_Text);
    std::size_t u_Used = u_Head;
    const Byte* p_At = reinterpret_cast<const Byte*>(p_Name);
    const Byte* p_End = p_At + u_NameSize;
    bool b_Escape = NeedsEscapes(p_At, p_End);
    while (p_At < p_End)
        u_Used += PutStep(p_At, p_End, b_Escape, c_Text + u_Used);
    std::copy_n(c_Tail, u_Tail + 1, c_Text + u_Used);
    return c_Text;
}

void SayNamed(const char* c_Head, const char* c_Name, const char* c_Tail) {
    PutNamed(stderr, c_Head, c_Name, std::strlen(c_Name), c_Tail);
}
