// SPDX-License-Identifier: MIT
// Reading a pack file at any offset, for the reader.
//
// A pack is read where its header, its table and each entry's bytes lie, so
// the file is read by position, never as a stream.
#ifndef KVL_PACK_FILE_H
#define KVL_PACK_FILE_H

#include <cstddef>
#include <cstdint>

#include "pack_format.h"

// Opens c_PackName (UTF-8 on Windows) for reading and takes its length.
// False when it cannot be opened or is not a regular file, with e_Why saying
// why (Missing, Folder, NoPermission, NotAFile or Open); nothing is then left
// open. A FIFO or a device is refused without waiting on it.
bool OpenPackFile(const char* c_PackName, std::intptr_t& h_File, byte8& u8_Size, PackFaultKind& e_Why);

// Reads exactly u_Size bytes at offset u8_At into p_Into. False when the
// file ends first (e_Why Shrank) or the read fails (e_Why Read).
bool ReadPackFile(std::intptr_t h_File, byte8 u8_At, byte* p_Into, std::size_t u_Size, PackFaultKind& e_Why);

void ClosePackFile(std::intptr_t h_File);

// Maps the u8_Size bytes (more than 0) of the open h_File into memory,
// read-only, at p_Bytes; h_Mapping is what UnmapPackFile needs besides. False,
// with nothing mapped, where the system cannot map it (the file does not fit
// the address space, or the file system does not map).
bool MapPackFile(std::intptr_t h_File, byte8 u8_Size, const byte*& p_Bytes, std::intptr_t& h_Mapping);

// Ends a mapping made by MapPackFile. The file stays open.
void UnmapPackFile(const byte* p_Bytes, byte8 u8_Size, std::intptr_t h_Mapping);

#endif
