// SPDX-License-Identifier: MIT
#include "extract_path.h"

#include <cstring>

namespace {

bool IsSeparator(char c) {
    return c == '/' || c == '\\';
}

bool IsDots(const char* p, std::size_t u_Size) {
    return (u_Size == 1 && p[0] == '.') || (u_Size == 2 && p[0] == '.' && p[1] == '.');
}

char Upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// True when the component names a device on Windows: CON, PRN, AUX, NUL,
// COM1-COM9 or LPT1-LPT9 in any case, alone or before an extension, and
// with any spaces Windows trims before the dot.
bool IsDeviceName(const char* p, std::size_t u_Size) {
    std::size_t u_Stem = 0;
    while (u_Stem < u_Size && p[u_Stem] != '.')
        ++u_Stem;
    while (u_Stem > 0 && p[u_Stem - 1] == ' ')
        --u_Stem;
    char a_Stem[5] = {};
    if (u_Stem < 3 || u_Stem > 4)
        return false;
    for (std::size_t i = 0; i < u_Stem; ++i)
        a_Stem[i] = Upper(p[i]);
    if (u_Stem == 3)
        return std::strcmp(a_Stem, "CON") == 0 || std::strcmp(a_Stem, "PRN") == 0 || std::strcmp(a_Stem, "AUX") == 0 ||
               std::strcmp(a_Stem, "NUL") == 0;
    return (std::strncmp(a_Stem, "COM", 3) == 0 || std::strncmp(a_Stem, "LPT", 3) == 0) && a_Stem[3] >= '1' &&
           a_Stem[3] <= '9';
}

// True when Windows can hold the component as a name and reads it as given.
bool IsWindowsName(const char* p, std::size_t u_Size) {
    for (std::size_t i = 0; i < u_Size; ++i) {
        unsigned char u_Byte = static_cast<unsigned char>(p[i]);
        if (u_Byte < 0x20 || u_Byte == 0x7F || std::strchr("<>:\"|?*", p[i]) != nullptr)
            return false;
    }
    return p[u_Size - 1] != '.' && p[u_Size - 1] != ' ' && !IsDeviceName(p, u_Size);
}

}  // namespace

ExtractPath MapStoredName(const char* p_Name, std::size_t u_Size, bool b_WindowsRules) {
    ExtractPath str_Out;
    std::size_t u_At = 0;
    // A drive: a letter and a colon.
    if (u_Size >= 2 && p_Name[1] == ':' &&
        ((p_Name[0] >= 'A' && p_Name[0] <= 'Z') || (p_Name[0] >= 'a' && p_Name[0] <= 'z')))
        u_At = 2;
    // Then separators and "." and ".." components, as long as they lead.
    for (;;) {
        while (u_At < u_Size && IsSeparator(p_Name[u_At]))
            ++u_At;
        std::size_t u_End = u_At;
        while (u_End < u_Size && !IsSeparator(p_Name[u_End]))
            ++u_End;
        if (u_End == u_At || !IsDots(p_Name + u_At, u_End - u_At) || u_End == u_Size)
            break;
        u_At = u_End;
    }
    // A name made of leading parts alone ("..", "/", "C:") leaves nothing.
    std::size_t u_Removed = u_At;
    if (u_At < u_Size && IsDots(p_Name + u_At, u_Size - u_At))
        u_Removed = u_Size;
    std::memcpy(str_Out.Removed, p_Name, u_Removed);
    if (u_Removed == u_Size) {
        str_Out.Verdict = PathVerdict::Empty;
        return str_Out;
    }
    // "a/" and "a/." name a folder, not a file.
    bool b_DotLast = p_Name[u_Size - 1] == '.' && (u_Size == 1 || IsSeparator(p_Name[u_Size - 2]));
    if (IsSeparator(p_Name[u_Size - 1]) || b_DotLast) {
        str_Out.Verdict = PathVerdict::Folder;
        return str_Out;
    }
    std::size_t u_Used = 0;
    while (u_At < u_Size) {
        std::size_t u_End = u_At;
        while (u_End < u_Size && !IsSeparator(p_Name[u_End]))
            ++u_End;
        const char* p_Part = p_Name + u_At;
        std::size_t u_Part = u_End - u_At;
        u_At = u_End + 1;
        if (u_Part == 0 || (u_Part == 1 && p_Part[0] == '.'))
            continue;
        if (u_Part == 2 && p_Part[0] == '.' && p_Part[1] == '.') {
            str_Out.Verdict = PathVerdict::ClimbsOut;
            return str_Out;
        }
        if (b_WindowsRules && !IsWindowsName(p_Part, u_Part)) {
            str_Out.Verdict = PathVerdict::WindowsName;
            return str_Out;
        }
        if (u_Used > 0)
            str_Out.Path[u_Used++] = '/';
        std::memcpy(str_Out.Path + u_Used, p_Part, u_Part);
        u_Used += u_Part;
    }
    if (u_Used == 0) {
        str_Out.Verdict = PathVerdict::Empty;
        return str_Out;
    }
    str_Out.Path[u_Used] = '\0';
    str_Out.Verdict = PathVerdict::Allowed;
    return str_Out;
}
