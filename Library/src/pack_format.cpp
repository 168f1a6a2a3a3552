// SPDX-License-Identifier: MIT
#include "pack_format.h"

#include <cstdio>
#include <cstring>

// Converts pack records to and from their bytes on disk, refusing bytes that break a layout rule.
// Decoding has a fixed order: the header first, since its FilesCount sizes the table, then the
// entries, whole or in blocks, then the sum of their sizes. A running offset, u8_Next, links these
// last steps. The first broken rule ends the decoding with its fault text filled in, while the
// encoders write what they are given unchecked.
void EncodeHeader32(const Korvel32& str_Pack, byte* p_Out) {
    PutLe16(p_Out + 0, str_Pack.Arch);
    PutLe32(p_Out + 2, str_Pack.FilesDataAddr);
    PutLe32(p_Out + 6, str_Pack.FilesContentAddr);
    PutLe16(p_Out + 10, str_Pack.FilesCount);
    PutLe32(p_Out + 12, str_Pack.FilesSize);
    PutLe32(p_Out + 16, str_Pack.FileListAddr);
}

// All 128 name bytes are copied, so those after the name must already be zero, or DecodeEntries32
// will refuse the entry.
void EncodeEntry32(const FileListElement32& str_Entry, byte* p_Out) {
    std::memcpy(p_Out, str_Entry.FileName, c_NameSize);
    PutLe32(p_Out + 128, str_Entry.FileSize);
    PutLe32(p_Out + 132, str_Entry.Offset);
}

namespace {

// Fills str_Fault as an invalid pack: "not a pack: ", so that the text says
// first what a program printing it must say, then the rule broken, made as
// printf makes it.
template <typename... Values>
bool Invalid(PackFault& str_Fault, const char* c_Format, Values... a_Values) {
    static const char c_Head[] = "not a pack: ";
    str_Fault.Kind = PackFaultKind::Invalid;
    std::memcpy(str_Fault.Text, c_Head, sizeof c_Head);
    // sizeof c_Head is 13 with its terminating zero, so the rule is written from index 12, over
    // that zero. That leaves 148 of the 160 bytes; a longer text is cut but still terminated.
    std::snprintf(str_Fault.Text + sizeof c_Head - 1, sizeof str_Fault.Text - (sizeof c_Head - 1), c_Format,
                  a_Values...);
    return false;
}

// A 32-bit header field at u_At that must hold u4_Must.
bool FieldIs(const byte* p_Head, std::size_t u_At, const char* c_Field, byte4 u4_Must, PackFault& str_Fault) {
    byte4 u4_Value = GetLe32(p_Head + u_At);
    if (u4_Value == u4_Must)
        return true;
    return Invalid(str_Fault, "%s at offset %zu is %lu, must be %lu", c_Field, u_At,
                   static_cast<unsigned long>(u4_Value), static_cast<unsigned long>(u4_Must));
}

}  // namespace

bool DecodeHeader32(const byte* p_Head, byte8 u8_PackSize, Korvel32& str_Pack, PackFault& str_Fault) {
    // Overwrites FileList without freeing it, so a table still held there must be released before
    // the call.
    str_Pack = Korvel32{};
    // Must come before the fields are read, as p_Head holds fewer than 20 bytes for a shorter
    // file.
    if (u8_PackSize < c_HeaderSize32)
        return Invalid(str_Fault, "the file is %llu bytes long, shorter than the 20-byte header",
                       static_cast<unsigned long long>(u8_PackSize));
    str_Pack.Arch = GetLe16(p_Head + 0);
    str_Pack.FilesDataAddr = GetLe32(p_Head + 2);
    str_Pack.FilesContentAddr = GetLe32(p_Head + 6);
    str_Pack.FilesCount = GetLe16(p_Head + 10);
    str_Pack.FilesSize = GetLe32(p_Head + 12);
    str_Pack.FileListAddr = GetLe32(p_Head + 16);
    if (str_Pack.Arch != c_Arch32)
        return Invalid(str_Fault, "Arch at offset 0 is %u, must be 32", static_cast<unsigned>(str_Pack.Arch));
    // At most 20 + 136 * 65535 = 8912780, so the cast to 32 bits below loses nothing.
    std::size_t u_HeadSize = PackHeadSize32(str_Pack.FilesCount);
    if (!FieldIs(p_Head, 2, "FilesDataAddr", c_FilesDataAddr32, str_Fault) ||
        !FieldIs(p_Head, 16, "FileListAddr", c_FileListAddr32, str_Fault) ||
        !FieldIs(p_Head, 6, "FilesContentAddr", static_cast<byte4>(u_HeadSize), str_Fault))
        return false;
    // Added in 64 bits, as FilesSize alone can nearly fill 32. Two files and a FilesSize of 50
    // give 292 + 50 = 342; a longer file is refused as well as a shorter one.
    byte8 u8_Claimed = u_HeadSize + static_cast<byte8>(str_Pack.FilesSize);
    if (u8_PackSize != u8_Claimed)
        return Invalid(str_Fault, "the file is %llu bytes long, FilesCount %u and FilesSize %lu make %llu",
                       static_cast<unsigned long long>(u8_PackSize), static_cast<unsigned>(str_Pack.FilesCount),
                       static_cast<unsigned long>(str_Pack.FilesSize), static_cast<unsigned long long>(u8_Claimed));
    return true;
}

// Blocks must come in table order, with u8_Next 0 before the first and carried unchanged between
// calls. On failure, the entries decoded so far stay in FileList.
bool DecodeEntries32(const byte* p_Entries, byte2 u2_First, byte2 u2_Count, Korvel32& str_Pack, byte8& u8_Next,
                     PackFault& str_Fault) {
    for (byte2 k = 0; k < u2_Count; ++k) {
        const byte* p_Entry = p_Entries + c_EntrySize32 * k;
        byte2 i = static_cast<byte2>(u2_First + k);
        // The head size of a pack of i files is also where entry i starts: entry 2 lies at 20 +
        // 272 = 292.
        std::size_t u_At = PackHeadSize32(i);
        FileListElement32& str_Entry = str_Pack.FileList[i];
        std::memcpy(str_Entry.FileName, p_Entry, c_NameSize);
        str_Entry.FileSize = GetLe32(p_Entry + 128);
        str_Entry.Offset = GetLe32(p_Entry + 132);
        if (str_Entry.FileName[0] == 0)
            return Invalid(str_Fault, "entry %u at offset %zu has an empty FileName", static_cast<unsigned>(i), u_At);
        std::size_t u_NameSize = EntryNameSize32(str_Entry);
        // Runs zero times for a name of 128 bytes.
        for (std::size_t j = u_NameSize; j < c_NameSize; ++j)
            if (str_Entry.FileName[j] != 0)
                return Invalid(str_Fault,
                               "entry %u at offset %zu has a byte after the end of its FileName, at offset %zu",
                               static_cast<unsigned>(i), u_At, u_At + j);
        // Leaves no gap or overlap: sizes 10, 0 and 5 need Offsets 0, 10 and 10, an empty file
        // sharing its Offset with the next.
        if (str_Entry.Offset != u8_Next)
            return Invalid(str_Fault, "entry %u at offset %zu has Offset %lu, must be %llu", static_cast<unsigned>(i),
                           u_At, static_cast<unsigned long>(str_Entry.Offset),
                           static_cast<unsigned long long>(u8_Next));
        // The 64-bit sum cannot wrap, so a total beyond 32 bits fails a later comparison instead
        // of matching by chance.
        u8_Next += str_Entry.FileSize;
    }
    return true;
}

// Catches a wrong size in the last entry, which no following Offset checks. A pack with no entries
// must have FilesSize 0.
bool CheckFilesSize32(const Korvel32& str_Pack, byte8 u8_Next, PackFault& str_Fault) {
    if (u8_Next != str_Pack.FilesSize)
        return Invalid(str_Fault, "the entries' sizes add up to %llu, FilesSize at offset 12 is %lu",
                       static_cast<unsigned long long>(u8_Next), static_cast<unsigned long>(str_Pack.FilesSize));
    return true;
}

bool DecodeTable32(const byte* p_Table, Korvel32& str_Pack, PackFault& str_Fault) {
    byte8 u8_Next = 0;  // where the next entry's bytes must start
    return DecodeEntries32(p_Table, 0, str_Pack.FilesCount, str_Pack, u8_Next, str_Fault) &&
           CheckFilesSize32(str_Pack, u8_Next, str_Fault);
}

std::size_t EntryNameSize32(const FileListElement32& str_Entry) {
    // The search is bounded because a 128-byte name has no terminating zero, and strlen would run
    // on into FileSize.
    const void* p_Zero = std::memchr(str_Entry.FileName, 0, c_NameSize);
    return p_Zero == nullptr ? c_NameSize
                             : static_cast<std::size_t>(static_cast<const byte*>(p_Zero) - str_Entry.FileName);
}
