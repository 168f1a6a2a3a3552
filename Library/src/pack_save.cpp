// SPDX-License-Identifier: MIT
#include "pack_save.h"

void StartPack32(Korvel32& str_Pack, byte2 u2_Count) {
    str_Pack.Arch = c_Arch32;
    str_Pack.FilesCount = u2_Count;
    str_Pack.FilesSize = 0;
    str_Pack.FilesDataAddr = c_FilesDataAddr32;
    // Content starts right behind the table, so the entry count alone fixes this address.
    str_Pack.FilesContentAddr = static_cast<addr32>(PackHeadSize32(u2_Count));
    str_Pack.FileListAddr = c_FileListAddr32;
}

bool WritePackHead32(Replacement& str_Replace, const Korvel32& str_Pack, byte* a_Block, std::size_t& u_Used) {
    EncodeHeader32(str_Pack, a_Block);
    u_Used = c_HeaderSize32;
    for (byte2 i = 0; i < str_Pack.FilesCount; ++i) {
        // Checked before encoding, so a full block waits until another entry needs room: 480
        // entries write nothing here, a 481st first sends out the header and those 480.
        if (u_Used + c_EntrySize32 > c_BlockSize32) {
            ByteSpan str_Block = {a_Block, u_Used};
            if (!WriteReplace(str_Replace, &str_Block, 1))
                return false;
            // Later blocks carry no header, so entries start at the front.
            u_Used = 0;
        }
        EncodeEntry32(str_Pack.FileList[i], a_Block + u_Used);
        u_Used += c_EntrySize32;
    }
    return true;
}
