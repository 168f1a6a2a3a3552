// SPDX-License-Identifier: MIT
#include "pack_format.h"

#include <cstring>

// Fields sit at fixed offsets without padding: FilesDataAddr follows the 2-byte Arch at 2.
void EncodeHeader32(const Korvel32& str_Pack, byte* p_Out) {
    PutLe16(p_Out + 0, str_Pack.Arch);
    PutLe32(p_Out + 2, str_Pack.FilesDataAddr);
    PutLe32(p_Out + 6, str_Pack.FilesContentAddr);
    PutLe16(p_Out + 10, str_Pack.FilesCount);
    PutLe32(p_Out + 12, str_Pack.FilesSize);
    PutLe32(p_Out + 16, str_Pack.FileListAddr);
}

void EncodeEntry32(const FileListElement32& str_Entry, byte* p_Out) {
    // All 128 bytes are copied, so whatever follows the name in the record is encoded too.
    std::memcpy(p_Out, str_Entry.FileName, c_NameSize);
    PutLe32(p_Out + 128, str_Entry.FileSize);
    PutLe32(p_Out + 132, str_Entry.Offset);
}
