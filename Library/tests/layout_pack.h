// SPDX-License-Identifier: MIT
// Packs written out byte by byte from the format's layout, apart from the
// library's encoder: a 20-byte header (Arch 32, FilesDataAddr 10,
// FilesContentAddr, FilesCount, FilesSize, FileListAddr 16), 136 bytes per
// entry (the name zero-padded to 128, the size, the offset), then the
// contents end to end. All integers little-endian.
#ifndef KVL_TESTS_LAYOUT_PACK_H
#define KVL_TESTS_LAYOUT_PACK_H

#include <string>
#include <vector>

struct File {
    std::string Name;
    std::string Content;
};

inline void Le(std::string& s_To, unsigned long long u_Value, int i_Bytes) {
    for (int i = 0; i < i_Bytes; ++i)
        s_To.push_back(static_cast<char>(u_Value >> (8 * i)));
}

inline std::string PackOf(const std::vector<File>& a_Files) {
    unsigned long long u_Total = 0;
    for (const File& str_File : a_Files)
        u_Total += str_File.Content.size();
    std::string s_Pack;
    Le(s_Pack, 32, 2);
    Le(s_Pack, 10, 4);
    Le(s_Pack, 20 + 136 * a_Files.size(), 4);
    Le(s_Pack, a_Files.size(), 2);
    Le(s_Pack, u_Total, 4);
    Le(s_Pack, 16, 4);
    unsigned long long u_Offset = 0;
    for (const File& str_File : a_Files) {
        s_Pack += str_File.Name;
        s_Pack.append(128 - str_File.Name.size(), '\0');
        Le(s_Pack, str_File.Content.size(), 4);
        Le(s_Pack, u_Offset, 4);
        u_Offset += str_File.Content.size();
    }
    for (const File& str_File : a_Files)
        s_Pack += str_File.Content;
    return s_Pack;
}

#endif
