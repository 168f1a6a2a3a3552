// SPDX-License-Identifier: MIT
// The records of a pack in memory and the one place that knows its bytes on disk.
//
// A pack is a 20-byte header, a table of 136-byte entries (one per packed file)
// and then the content of every file end to end. Every integer is stored least
// significant byte first, whatever the host's byte order.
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

// Bytes taken by the header and the file table of a pack of u2_Count files.
inline std::size_t PackHeadSize32(byte2 u2_Count) {
    return c_HeaderSize32 + c_EntrySize32 * u2_Count;
}

// Encodes the 20 header bytes of str_Pack, exactly as the record holds them,
// into p_Out.
void EncodeHeader32(const Korvel32& str_Pack, byte* p_Out);

// Encodes the 136 bytes of one table entry into p_Out.
void EncodeEntry32(const FileListElement32& str_Entry, byte* p_Out);

#endif
