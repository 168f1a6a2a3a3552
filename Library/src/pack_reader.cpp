// SPDX-License-Identifier: MIT
// Opening a pack file: its header and table read and checked, its content
// read on demand.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "pack_file.h"
#include "pack_format.h"

namespace {

bool Fail(PackFault& str_Fault, PackFaultKind e_Kind, const char* c_Text) {
    str_Fault.Kind = e_Kind;
    std::snprintf(str_Fault.Text, sizeof str_Fault.Text, "%s", c_Text);
    return false;
}

// The words for a pack file that cannot be opened or read, as kvlunpack
// says them after the pack's name.
const char* FileFaultText(PackFaultKind e_Kind) {
    switch (e_Kind) {
    case PackFaultKind::Missing:
        return "no such file";
    case PackFaultKind::Folder:
        return "it is a folder";
    case PackFaultKind::NoPermission:
        return "permission denied";
    case PackFaultKind::NotAFile:
        return "it is not a regular file";
    case PackFaultKind::Read:
        return "input/output error";
    case PackFaultKind::Shrank:
        return "it is shorter than when it was opened";
    case PackFaultKind::Open:
    case PackFaultKind::None:
    case PackFaultKind::Misuse:
    case PackFaultKind::Memory:
    case PackFaultKind::Invalid:
        break;
    }
    return "it cannot be opened";
}

// Reads u_Size bytes at u8_At of the open str_File into p_Into, or says why
// not.
bool ReadAt(const PackFile32& str_File, byte8 u8_At, byte* p_Into, std::size_t u_Size, PackFault& str_Fault) {
    if (!isNULL(str_File.Memory)) {
        // The header has vouched for every range read from it.
        if (u8_At > str_File.MemorySize || u_Size > str_File.MemorySize - u8_At)
            return Fail(str_Fault, PackFaultKind::Shrank, FileFaultText(PackFaultKind::Shrank));
        if (u_Size > 0)
            std::memcpy(p_Into, str_File.Memory + u8_At, u_Size);
        return true;
    }
    PackFaultKind e_Why = PackFaultKind::Read;
    if (ReadPackFile(str_File.Handle, u8_At, p_Into, u_Size, e_Why))
        return true;
    return Fail(str_Fault, e_Why, FileFaultText(e_Why));
}

// Reads and checks the header and the table of the open str_File.
bool ReadHead(PackFile32& str_File, byte8 u8_Size, PackFault& str_Fault) {
    byte a_Head[c_HeaderSize32] = {};
    std::size_t u_Head = u8_Size < c_HeaderSize32 ? static_cast<std::size_t>(u8_Size) : c_HeaderSize32;
    if (!ReadAt(str_File, 0, a_Head, u_Head, str_Fault))
        return false;
    if (!DecodeHeader32(a_Head, u8_Size, str_File.Pack, str_Fault))
        return false;
    // The header passed, so the table lies within the file: what is taken
    // here is never more than the file's own length allows. The table is
    // read a block at a time, so that no memory beyond the decoded table is
    // taken for it (on a full pack, 8.9 MB that would cost as much again).
    if (str_File.Pack.FilesCount == 0)
        return DecodeTable32(nullptr, str_File.Pack, str_Fault);
    str_File.Pack.FileList =
        static_cast<FileListElement32*>(std::calloc(str_File.Pack.FilesCount, sizeof(FileListElement32)));
    const byte2 c_BlockEntries = 480;  // 65,280 bytes
    byte* p_Block = static_cast<byte*>(std::malloc(c_EntrySize32 * c_BlockEntries));
    bool b_Ok = true;
    if (isNULL(str_File.Pack.FileList) || isNULL(p_Block))
        b_Ok = Fail(str_Fault, PackFaultKind::Memory, "there is not enough memory");
    byte8 u8_Next = 0;
    for (byte2 u2_First = 0; b_Ok && u2_First < str_File.Pack.FilesCount;) {
        byte2 u2_Left = static_cast<byte2>(str_File.Pack.FilesCount - u2_First);
        byte2 u2_Count = u2_Left < c_BlockEntries ? u2_Left : c_BlockEntries;
        b_Ok = ReadAt(str_File, PackHeadSize32(u2_First), p_Block, c_EntrySize32 * u2_Count, str_Fault) &&
               DecodeEntries32(p_Block, u2_First, u2_Count, str_File.Pack, u8_Next, str_Fault);
        u2_First = static_cast<byte2>(u2_First + u2_Count);
    }
    std::free(p_Block);
    return b_Ok && CheckFilesSize32(str_File.Pack, u8_Next, str_Fault);
}

}  // namespace

bool OpenPack32(const char* c_PackName, PackFile32& str_File, PackFault& str_Fault) {
    // A pack still open here would otherwise be lost, its file left open.
    ClosePack32(str_File);
    str_Fault = PackFault{};
    if (isNULL(c_PackName))
        return Fail(str_Fault, PackFaultKind::Misuse, "no pack was named");
    byte8 u8_Size = 0;
    PackFaultKind e_Why = PackFaultKind::Open;
    if (!OpenPackFile(c_PackName, str_File.Handle, u8_Size, e_Why))
        return Fail(str_Fault, e_Why, FileFaultText(e_Why));
    str_File.Opened = true;
    if (ReadHead(str_File, u8_Size, str_Fault))
        return true;
    ClosePack32(str_File);
    return false;
}

bool OpenPackMemory32(const byte* p_Bytes, byte8 u8_Size, PackFile32& str_File, PackFault& str_Fault) {
    ClosePack32(str_File);
    str_Fault = PackFault{};
    if (isNULL(p_Bytes))
        return Fail(str_Fault, PackFaultKind::Misuse, "no bytes were given");
    str_File.Memory = p_Bytes;
    str_File.MemorySize = u8_Size;
    str_File.Opened = true;
    if (ReadHead(str_File, u8_Size, str_Fault))
        return true;
    ClosePack32(str_File);
    return false;
}

bool ReadEntry32(const PackFile32& str_File, byte2 u2_Index, byte8 u8_From, byte* p_Into, std::size_t u_Size,
                 PackFault* p_Fault) {
    PackFault str_Ignored;
    PackFault& str_Fault = isNULL(p_Fault) ? str_Ignored : *p_Fault;
    str_Fault = PackFault{};
    if (!str_File.Opened)
        return Fail(str_Fault, PackFaultKind::Misuse, "the pack is not open");
    if (u2_Index >= str_File.Pack.FilesCount)
        return Fail(str_Fault, PackFaultKind::Misuse, "there is no such entry");
    const FileListElement32& str_Entry = str_File.Pack.FileList[u2_Index];
    if (u8_From > str_Entry.FileSize || u_Size > str_Entry.FileSize - u8_From)
        return Fail(str_Fault, PackFaultKind::Misuse, "the range lies outside the entry");
    if (isNULL(p_Into) && u_Size > 0)
        return Fail(str_Fault, PackFaultKind::Misuse, "there is nowhere to read into");
    byte8 u8_At = static_cast<byte8>(str_File.Pack.FilesContentAddr) + str_Entry.Offset + u8_From;
    return ReadAt(str_File, u8_At, p_Into, u_Size, str_Fault);
}

void ClosePack32(PackFile32& str_File) {
    if (str_File.Opened && isNULL(str_File.Memory))
        ClosePackFile(str_File.Handle);
    std::free(str_File.Pack.FileList);
    str_File = PackFile32{};
}
