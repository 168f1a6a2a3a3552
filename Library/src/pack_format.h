// SPDX-License-Identifier: MIT
// The records of a pack in memory and the one place that knows its bytes on
// disk: the encoder kvlpack writes with, the decoder that checks what is read
// back, and reading a pack file. This is the one header of the reader library
// that programs loading packs link (kvlpack::kvlpack).
//
// A pack is a 20-byte header, a table of 136-byte entries (one per packed file)
// and then the content of every file end to end. Every integer is stored least
// significant byte first, whatever the host's byte order.
//
// Reading a pack:
//
//     PackFile32 str_File;
//     PackFault str_Fault;
//     if (!OpenPack32("assets.kvl", str_File, str_Fault)) {
//         std::fprintf(stderr, "%s\n", str_Fault.Text);  // what is wrong, and where
//         return false;
//     }
//     for (byte2 i = 0; i < str_File.Pack.FilesCount; ++i) {
//         const FileListElement32& str_Entry = str_File.Pack.FileList[i];
//         // the name is EntryNameSize32(str_Entry) bytes of str_Entry.FileName
//         // (no terminating zero at 128 bytes); its bytes are read with
//         ReadEntry32(str_File, i, 0, p_Into, str_Entry.FileSize);
//     }
//     ClosePack32(str_File);
//
// Nothing here throws, prints or ends the process: every step that can fail
// returns false and says why.
#ifndef KVL_PACK_FORMAT_H
#define KVL_PACK_FORMAT_H

#include <cstddef>
#include <cstdint>

typedef std::uint8_t byte;
typedef std::uint16_t byte2;
typedef std::uint32_t byte4;
typedef std::uint64_t byte8;

// Null test, read as "is null".
#define isNULL(var) (!(var))

// The address-sized fields of the 32-bit variant.
typedef byte4 addr32;

const byte2 c_Arch32 = 32;
const addr32 c_FilesDataAddr32 = 10;  // file offset of FilesCount
const addr32 c_FileListAddr32 = 16;   // file offset of FileListAddr itself; the table starts at 20
const std::size_t c_HeaderSize32 = 20;
const std::size_t c_EntrySize32 = 136;
const std::size_t c_NameSize = 128;
const byte8 c_MaxFilesCount32 = 0xFFFF;        // FilesCount is 16 bits wide
const byte8 c_MaxContentSize32 = 0xFFFFFFFFU;  // FileSize, Offset and FilesSize are 32 bits wide

struct FileListElement32 {
    byte FileName[c_NameSize];  // the name as given, zero bytes after it (none at 128 bytes)
    byte4 FileSize;
    addr32 Offset;  // counted from the start of the content area
};

struct Korvel32 {
    byte2 Arch;
    addr32 FilesDataAddr;
    addr32 FilesContentAddr;  // 20 + 136 * FilesCount
    byte2 FilesCount;
    byte4 FilesSize;  // sum of every FileSize
    addr32 FileListAddr;
    FileListElement32* FileList;  // in memory only: FilesCount entries
    byte* FilesContent;           // in memory only: FilesSize bytes
};

inline void PutLe16(byte* p, byte2 v) {
    p[0] = static_cast<byte>(v);
    p[1] = static_cast<byte>(v >> 8);
}

inline void PutLe32(byte* p, byte4 v) {
    p[0] = static_cast<byte>(v);
    p[1] = static_cast<byte>(v >> 8);
    p[2] = static_cast<byte>(v >> 16);
    p[3] = static_cast<byte>(v >> 24);
}

inline byte2 GetLe16(const byte* p) {
    return static_cast<byte2>(p[0] | (p[1] << 8));
}

inline byte4 GetLe32(const byte* p) {
    return static_cast<byte4>(p[0]) | (static_cast<byte4>(p[1]) << 8) | (static_cast<byte4>(p[2]) << 16) |
           (static_cast<byte4>(p[3]) << 24);
}

// Bytes taken by the header and the file table of a pack of u2_Count files.
inline std::size_t PackHeadSize32(byte2 u2_Count) {
    return c_HeaderSize32 + c_EntrySize32 * u2_Count;
}

// Encodes the 20 header bytes of str_Pack, exactly as the record holds them,
// into p_Out.
void EncodeHeader32(const Korvel32& str_Pack, byte* p_Out);

// Encodes the 136 bytes of one table entry into p_Out.
void EncodeEntry32(const FileListElement32& str_Entry, byte* p_Out);

// Why a pack was refused, or a read of it failed. Text says the same in
// words; for the reasons a file cannot be opened, they are the words a user
// knows from the system ("no such file", "permission denied").
enum class PackFaultKind {
    None,
    Misuse,        // the call itself was wrong: no name, a pack not open, a range outside the entry, no buffer
    Missing,       // no such file (or a folder of its path is missing)
    Folder,        // it is a folder
    NoPermission,  // it may not be read by this user
    NotAFile,      // it is not a regular file: a FIFO, a device, a socket (refused without waiting on it)
    Open,          // it cannot be opened for another reason
    Read,          // reading it failed: an input/output error
    Shrank,        // it ended before the bytes its length promised: it is shorter than when it was opened
    Memory,        // no memory for its table
    Invalid,       // its bytes are not a pack: Text names the field, entry and offset
};

struct PackFault {
    PackFaultKind Kind = PackFaultKind::None;
    char Text[160] = {};  // one line, no newline, no final stop
};

// Decodes the header of a pack file of u8_PackSize bytes, whose first
// min(20, u8_PackSize) bytes are at p_Head, into str_Pack (FileList and
// FilesContent are left null). True when the file is at least 20 bytes long,
// Arch is 32, FilesDataAddr is 10, FileListAddr is 16, FilesContentAddr is
// 20 + 136 * FilesCount, and the file is exactly 20 + 136 * FilesCount +
// FilesSize bytes long; so a table that passes fits within the file. False
// with str_Fault saying which rule failed otherwise.
bool DecodeHeader32(const byte* p_Head, byte8 u8_PackSize, Korvel32& str_Pack, PackFault& str_Fault);

// Decodes the str_Pack.FilesCount entries of the table at p_Table (136 bytes
// each) into str_Pack.FileList, which holds room for them. True when entry 0's
// Offset is 0, each next Offset is the one before plus its FileSize, the sizes
// add up to FilesSize, and every FileName has a first byte that is not zero
// and only zero bytes after its first zero byte. False with str_Fault naming
// the first entry that breaks a rule otherwise.
bool DecodeTable32(const byte* p_Table, Korvel32& str_Pack, PackFault& str_Fault);

// DecodeTable32 a part at a time, for a table read in blocks: decodes the
// u2_Count entries at p_Entries, the first of them entry u2_First, into
// str_Pack.FileList, checking each as DecodeTable32 does; u8_Next is where
// the first one's bytes must start, and is left where the next one's must.
// CheckFilesSize32 then checks the sizes' sum against FilesSize.
bool DecodeEntries32(const byte* p_Entries, byte2 u2_First, byte2 u2_Count, Korvel32& str_Pack, byte8& u8_Next,
                     PackFault& str_Fault);
bool CheckFilesSize32(const Korvel32& str_Pack, byte8 u8_Next, PackFault& str_Fault);

// The length of an entry's name: the bytes of FileName before its first zero
// byte, or all 128.
std::size_t EntryNameSize32(const FileListElement32& str_Entry);

// A pack opened for reading. A PackFile32 is either closed (as it is made,
// and after ClosePack32) or open; it is not to be copied while open, since
// the copy would close the same file again.
struct PackFile32 {
    Korvel32 Pack = {};         // the decoded header; FileList holds the decoded table
    std::intptr_t Handle = -1;  // the open file, as the platform names it (-1 for a pack in memory)
    bool Opened = false;
    const byte* Memory = nullptr;  // the bytes of a pack opened from memory, the caller's
    byte8 MemorySize = 0;
};

// Opens the pack file c_PackName (UTF-8 on Windows) and reads and checks its
// header and table, as DecodeHeader32 and DecodeTable32 do; the content is
// not read. Memory taken is bounded by the file's real length, whatever the
// header claims. A pack still open in str_File is closed first, so reopening
// one PackFile32 leaks nothing. False with str_Fault filled, and str_File
// closed, otherwise: Misuse when c_PackName is null; Missing, Folder,
// NoPermission, NotAFile or Open when the file cannot be opened as a pack
// file (a FIFO or a device is refused without waiting on it); Read or Shrank
// when its header or table cannot be read; Memory; Invalid. ClosePack32
// releases what a successful open took.
bool OpenPack32(const char* c_PackName, PackFile32& str_File, PackFault& str_Fault);

// Opens the pack held in the u8_Size bytes at p_Bytes with the same checks,
// the bytes staying the caller's: they must stay unchanged and in place
// until ClosePack32. Its entries read as a file's do. False with str_Fault
// filled, and str_File closed, otherwise: Misuse when p_Bytes is null;
// Memory; Invalid.
bool OpenPackMemory32(const byte* p_Bytes, byte8 u8_Size, PackFile32& str_File, PackFault& str_Fault);

// Reads u_Size bytes of the content of entry u2_Index, starting u8_From bytes
// into it, into p_Into. False, with *p_Fault filled where p_Fault is not
// null, when str_File is not open, the range lies outside the entry, p_Into
// is null while u_Size is not 0 (all Misuse), the file ended first (Shrank:
// it is shorter than when it was opened) or the read failed (Read).
bool ReadEntry32(const PackFile32& str_File, byte2 u2_Index, byte8 u8_From, byte* p_Into, std::size_t u_Size,
                 PackFault* p_Fault = nullptr);

// Closes the file and releases the table, leaving str_File closed. Safe on a
// pack that is not open, and so safe to call twice.
void ClosePack32(PackFile32& str_File);

#endif
