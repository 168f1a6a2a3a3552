// SPDX-License-Identifier: MIT
#include "list_print.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "folder_index.h"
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

// Writes one line of the listing: c_Size, then the u_Size bytes of p_Name,
// escaped unless -0 asks for them as stored, and a '/' after a folder's path.
void PutListed(const char* c_Size, const char* p_Name, std::size_t u_Size, bool b_Folder, bool b_Raw) {
    if (!b_Raw) {
        PutNamed(stdout, c_Size, p_Name, u_Size, b_Folder ? "/\n" : "\n");
        return;
    }
    std::fputs(c_Size, stdout);
    std::fwrite(p_Name, 1, u_Size, stdout);
    std::fputs(b_Folder ? "/" : "", stdout);
    std::fputc('\0', stdout);
}

void PutEntry(const FileListElement32& str_Entry, const Options& str_Options) {
    char a_Size[16] = "";
    if (str_Options.Verbose)
        std::snprintf(a_Size, sizeof a_Size, "%lu\t", static_cast<unsigned long>(str_Entry.FileSize));
    PutListed(a_Size, reinterpret_cast<const char*>(str_Entry.FileName), EntryNameSize32(str_Entry), false,
              str_Options.Raw);
}

// Lists what lies directly in str_Options.ListFolder, '/' and '\' taken
// alike as extraction takes them, case compared exactly.
bool ListIn(const PackFile32& str_File, const Options& str_Options) {
    const Korvel32& str_Pack = str_File.Pack;
    FolderIndex32 str_Index;
    if (!BuildFolderIndex32(str_Pack, str_Index, c_MatchSeparators)) {
        std::fputs("KVL:\tNot enough memory, aborting!\n", stderr);
        return false;
    }
    const char* c_Folder = str_Options.ListFolder;
    long i_Folder = FindFolder32(str_Pack, str_Index, c_Folder, std::strlen(c_Folder));
    // A folder that only a name ending in a separator names holds no entry
    // either.
    if (i_Folder < 0 || str_Index.ChildStart[i_Folder] == str_Index.ChildStart[i_Folder + 1]) {
        FreeFolderIndex32(str_Index);
        SayNamed("KVL:\tFolder '", c_Folder, "' is not in the pack!\n");
        return false;
    }
    for (byte4 i = str_Index.ChildStart[i_Folder]; i < str_Index.ChildStart[i_Folder + 1]; ++i) {
        byte4 u4_Child = str_Index.Children[i];
        if ((u4_Child & c_ChildFolder32) == 0) {
            PutEntry(str_Pack.FileList[u4_Child], str_Options);
            continue;
        }
        // A folder is shown by its path as its first entry spells it.
        const Folder32& str_Below = str_Index.Folders[u4_Child & ~c_ChildFolder32];
        PutListed(str_Options.Verbose ? "-\t" : "",
                  reinterpret_cast<const char*>(str_Pack.FileList[str_Below.Entry].FileName), str_Below.End, true,
                  str_Options.Raw);
    }
    FreeFolderIndex32(str_Index);
    return OutputWritten();
}

}  // namespace

bool List(const PackFile32& str_File, const Options& str_Options) {
    if (!isNULL(str_Options.ListFolder))
        return ListIn(str_File, str_Options);
    for (byte2 i = 0; i < str_File.Pack.FilesCount; ++i)
        PutEntry(str_File.Pack.FileList[i], str_Options);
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
