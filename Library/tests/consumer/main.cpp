// SPDX-License-Identifier: MIT
// A user's program over the installed reader library: it opens the pack named
// on its command line, lists its entries (size, a tab, the name) and prints
// the bytes of the first entry, read in small blocks as a program streaming a
// large entry would.
#include <kvlpack/pack_format.h>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: consumer PACK\n");
        return 2;
    }
    PackFile32 str_File;
    PackFault str_Fault;
    if (!OpenPack32(argv[1], str_File, str_Fault)) {
        std::fprintf(stderr, "%s\n", str_Fault.Text);
        return 1;
    }
    const Korvel32& str_Pack = str_File.Pack;
    std::printf("%u files, %lu bytes\n", static_cast<unsigned>(str_Pack.FilesCount),
                static_cast<unsigned long>(str_Pack.FilesSize));
    for (byte2 i = 0; i < str_Pack.FilesCount; ++i) {
        const FileListElement32& str_Entry = str_Pack.FileList[i];
        std::printf("%lu\t%.*s\n", static_cast<unsigned long>(str_Entry.FileSize),
                    static_cast<int>(EntryNameSize32(str_Entry)), reinterpret_cast<const char*>(str_Entry.FileName));
    }
    bool b_Ok = true;
    if (str_Pack.FilesCount > 0) {
        const byte4 u4_Size = str_Pack.FileList[0].FileSize;
        std::printf("first file:");
        byte a_Block[2] = {};
        for (byte8 u8_From = 0; b_Ok && u8_From < u4_Size; u8_From += sizeof a_Block) {
            const std::size_t u_Size = u4_Size - u8_From < sizeof a_Block ? u4_Size - u8_From : sizeof a_Block;
            b_Ok = ReadEntry32(str_File, 0, u8_From, a_Block, u_Size);
            if (b_Ok)
                std::printf(" %.*s", static_cast<int>(u_Size), reinterpret_cast<const char*>(a_Block));
        }
        std::printf("\n");
    }
    ClosePack32(str_File);
    if (!b_Ok) {
        std::fprintf(stderr, "the first file cannot be read\n");
        return 1;
    }
    return 0;
}
