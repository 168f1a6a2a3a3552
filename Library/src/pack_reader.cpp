// SPDX-License-Identifier: MIT
// Opening a pack file: its header and table read and checked, its content
// read on demand.
#include <cstdio>
#include <cstdlib>

#include "pack_file.h"
#include "pack_format.h"

namespace {

bool Fail(PackFault& str_Fault, PackFaultKind e_Kind, const char* c_Text) {
    str_Fault.Kind = e_Kind;
    std::snprintf(str_Fault.Text, sizeof str_Fault.Text, "%s", c_Text);
    return false;
}

// Reads and checks the header and the table of the open str_File.
bool ReadHead(PackFile32& str_File, byte8 u8_Size, PackFault& str_Fault) {
    byte a_Head[c_HeaderSize32] = {};
    std::size_t u_Head = u8_Size < c_HeaderSize32 ? static_cast<std::size_t>(u8_Size) : c_HeaderSize32;
    if (!ReadPackFile(str_File.Handle, 0, a_Head, u_Head))
        return Fail(str_Fault, PackFaultKind::Read, "its header cannot be read");
    if (!DecodeHeader32(a_Head, u8_Size, str_File.Pack, str_Fault))
        return false;
    // The header passed, so the table lies within the file: what is taken
    // here is never more than the file's own length allows.
    std::size_t u_Table = c_EntrySize32 * str_File.Pack.FilesCount;
    if (u_Table == 0)
        return DecodeTable32(nullptr, str_File.Pack, str_Fault);
    str_File.Pack.FileList =
        static_cast<FileListElement32*>(std::calloc(str_File.Pack.FilesCount, sizeof(FileListElement32)));
    byte* p_Table = static_cast<byte*>(std::malloc(u_Table));
    bool b_Ok = false;
    if (isNULL(str_File.Pack.FileList) || isNULL(p_Table))
        Fail(str_Fault, PackFaultKind::Memory, "there is not enough memory for its table");
    else if (!ReadPackFile(str_File.Handle, c_HeaderSize32, p_Table, u_Table))
        Fail(str_Fault, PackFaultKind::Read, "its table cannot be read");
    else
        b_Ok = DecodeTable32(p_Table, str_File.Pack, str_Fault);
    std::free(p_Table);
    return b_Ok;
}

}  // namespace

bool OpenPack32(const char* c_PackName, PackFile32& str_File, PackFault& str_Fault) {
    str_File = PackFile32{};
    str_Fault = PackFault{};
    byte8 u8_Size = 0;
    if (!OpenPackFile(c_PackName, str_File.Handle, u8_Size))
        return Fail(str_Fault, PackFaultKind::Open, "it cannot be opened as a file");
    str_File.Opened = true;
    if (ReadHead(str_File, u8_Size, str_Fault))
        return true;
    ClosePack32(str_File);
    return false;
}

bool ReadEntry32(const PackFile32& str_File, byte2 u2_Index, byte8 u8_From, byte* p_Into, std::size_t u_Size) {
    if (!str_File.Opened || u2_Index >= str_File.Pack.FilesCount)
        return false;
    const FileListElement32& str_Entry = str_File.Pack.FileList[u2_Index];
    if (u8_From > str_Entry.FileSize || u_Size > str_Entry.FileSize - u8_From)
        return false;
    byte8 u8_At = static_cast<byte8>(str_File.Pack.FilesContentAddr) + str_Entry.Offset + u8_From;
    return ReadPackFile(str_File.Handle, u8_At, p_Into, u_Size);
}

void ClosePack32(PackFile32& str_File) {
    if (str_File.Opened)
        ClosePackFile(str_File.Handle);
    std::free(str_File.Pack.FileList);
    str_File = PackFile32{};
}
