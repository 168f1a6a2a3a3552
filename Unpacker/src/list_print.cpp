// SPDX-License-Identifier: MIT
#include "list_print.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "name_escape.h"
#include "unpack_messages.h"

namespace {

// Gathers into a_Entries, in table order, every entry stored under c_Name,
// byte for byte; returns how many there are. a_Entries holds room for every
// entry of the pack.
std::size_t EntriesNamed(const Korvel32& str_Pack, const NameIndex32& str_Index, const char* c_Name, byte2* a_Entries) {
    std::size_t u_Count = 0;
    for (long i = FindName32(str_Pack, str_Index, c_Name, std::strlen(c_Name)); i >= 0;
         i = PreviousName32(str_Pack, str_Index, static_cast<std::size_t>(i)))
        a_Entries[u_Count++] = static_cast<byte2>(i);
    std::reverse(a_Entries, a_Entries + u_Count);
    return u_Count;
}

// Writes the bytes of entry u2_Index to standard output through p_Block.
bool PrintEntry(const PackFile32& str_File, byte2 u2_Index, byte* p_Block, const char* c_PackName) {
    byte8 u8_Size = str_File.Pack.FileList[u2_Index].FileSize;
    for (byte8 u8_Done = 0; u8_Done < u8_Size;) {
        std::size_t u_Step =
            u8_Size - u8_Done < c_BlockSize ? static_cast<std::size_t>(u8_Size - u8_Done) : c_BlockSize;
        PackFault str_Fault;
        if (!ReadEntry32(str_File, u2_Index, u8_Done, p_Block, u_Step, &str_Fault)) {
            // What was printed before goes out before the message.
            std::fflush(stdout);
            SayPackFile("KVL:\tCan not read pack '", c_PackName, str_Fault);
            return false;
        }
        if (std::fwrite(p_Block, 1, u_Step, stdout) != u_Step)
            return OutputWritten();
        u8_Done += u_Step;
    }
    return true;
}

}  // namespace

bool List(const PackFile32& str_File, bool b_Verbose, bool b_Raw) {
    for (byte2 i = 0; i < str_File.Pack.FilesCount; ++i) {
        const FileListElement32& str_Entry = str_File.Pack.FileList[i];
        const char* p_Name = reinterpret_cast<const char*>(str_Entry.FileName);
        char a_Size[16] = "";
        if (b_Verbose)
            std::snprintf(a_Size, sizeof a_Size, "%lu\t", static_cast<unsigned long>(str_Entry.FileSize));
        if (!b_Raw) {
            PutNamed(stdout, a_Size, p_Name, EntryNameSize32(str_Entry), "\n");
            continue;
        }
        std::fputs(a_Size, stdout);
        std::fwrite(p_Name, 1, EntryNameSize32(str_Entry), stdout);
        std::fputc('\0', stdout);
    }
    return OutputWritten();
}

bool Print(const PackFile32& str_File, const NameIndex32& str_Index, const Options& str_Options) {
    byte* p_Block = static_cast<byte*>(std::malloc(c_BlockSize));
    // calloc of 0 may give null; one element more keeps every result real.
    byte2* a_Entries = static_cast<byte2*>(std::calloc(str_File.Pack.FilesCount + 1U, sizeof(byte2)));
    if (isNULL(p_Block) || isNULL(a_Entries)) {
        std::free(p_Block);
        std::free(a_Entries);
        std::fputs("KVL:\tNot enough memory, aborting!\n", stderr);
        return false;
    }
    bool b_Ok = true;
    for (int n = 0; n < str_Options.NameCount; ++n) {
        const char* c_Name = str_Options.Names[n];
        std::size_t u_Found = EntriesNamed(str_File.Pack, str_Index, c_Name, a_Entries);
        for (std::size_t k = 0; k < u_Found; ++k) {
            if (!PrintEntry(str_File, a_Entries[k], p_Block, str_Options.PackName)) {
                std::free(p_Block);
                std::free(a_Entries);
                return false;
            }
        }
        if (u_Found == 0) {
            // What was printed for the names before goes out before the
            // message, in the order things happened.
            std::fflush(stdout);
            SayNamed("KVL:\tFile '", c_Name, "' is not in the pack!\n");
            b_Ok = false;
        }
    }
    std::free(p_Block);
    std::free(a_Entries);
    return OutputWritten() && b_Ok;
}
