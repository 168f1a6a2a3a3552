// SPDX-License-Identifier: MIT
#include "pack_save.h"

// Encodes a pack's header and entry table through one caller-owned block, so the whole head is
// never in memory at once. Both writers share one encoder and differ in where full blocks go:
// appended in sequence, or placed by offset over the earlier head. The rewrite fits only while
// FilesCount is unchanged, since the count fixes the head's length.
void StartPack32(Korvel32& str_Pack, byte2 u2_Count) {
    str_Pack.Arch = c_Arch32;
    str_Pack.FilesCount = u2_Count;
    str_Pack.FilesSize = 0;
    str_Pack.FilesDataAddr = c_FilesDataAddr32;
    str_Pack.FilesContentAddr = static_cast<addr32>(PackHeadSize32(u2_Count));
    str_Pack.FileListAddr = c_FileListAddr32;
}

namespace {

// Encodes the header and the table into a_Block, handing each block that
// fills up to Write(block, size, offset); the last stays in a_Block, its
// length in u_Used.
template <typename WriteBlock>
bool EncodePackHead32(const Korvel32& str_Pack, byte* a_Block, std::size_t& u_Used, WriteBlock&& Write) {
    EncodeHeader32(str_Pack, a_Block);
    u_Used = c_HeaderSize32;
    byte8 u8_Offset = 0;
    for (byte2 i = 0; i < str_Pack.FilesCount; ++i) {
        // Flushing waits for an entry that does not fit, so the last block is never empty: 480
        // entries flush nothing, while 481 flush once and leave one entry.
        if (u_Used + c_EntrySize32 > c_BlockSize32) {
            ByteSpan str_Block = {a_Block, u_Used};
            if (!Write(str_Block, u8_Offset))
                return false;
            u8_Offset += u_Used;
            u_Used = 0;
        }
        EncodeEntry32(str_Pack.FileList[i], a_Block + u_Used);
        u_Used += c_EntrySize32;
    }
    return true;
}

}  // namespace

bool WritePackHead32(Replacement& str_Replace, const Korvel32& str_Pack, byte* a_Block, std::size_t& u_Used) {
    // The offset goes unused because WriteReplace appends.
    return EncodePackHead32(str_Pack, a_Block, u_Used, [&str_Replace](const ByteSpan& str_Block, byte8) {
        return WriteReplace(str_Replace, &str_Block, 1);
    });
}

bool RewritePackHead32(Replacement& str_Replace, const Korvel32& str_Pack, byte* a_Block) {
    std::size_t u_Used = 0;
    byte8 u8_Last = 0;
    auto Write = [&str_Replace, &u8_Last](const ByteSpan& str_Block, byte8 u8_Offset) {
        // The end of each flushed block is where the next begins; with none flushed, the last
        // block goes to 0.
        u8_Last = u8_Offset + str_Block.Size;
        return WriteReplaceAt(str_Replace, u8_Offset, &str_Block, 1);
    };
    if (!EncodePackHead32(str_Pack, a_Block, u_Used, Write))
        return false;
    ByteSpan str_Last = {a_Block, u_Used};
    return WriteReplaceAt(str_Replace, u8_Last, &str_Last, 1);
}
