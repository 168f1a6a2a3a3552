// SPDX-License-Identifier: MIT
// The header and table bytes of a pack, against bytes written out by hand.
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "pack_format.h"

namespace {

// Builds one table entry from zeros, so the bytes after a shorter name are the padding the encoded
// field must show. The name is copied without its terminator and its length is not checked: it may
// be at most 128 bytes.
FileListElement32 Entry(const char* c_Name, byte4 u4_Size, byte4 u4_Offset) {
    FileListElement32 str_Entry = {};
    std::memcpy(str_Entry.FileName, c_Name, std::strlen(c_Name));
    str_Entry.FileSize = u4_Size;
    str_Entry.Offset = u4_Offset;
    return str_Entry;
}

// The result points into a_Entries through FileList and owns nothing, so the vector must outlive
// it and must not grow meanwhile. u4_FilesSize is taken as given, not summed from the entries.
Korvel32 Pack(std::vector<FileListElement32>& a_Entries, byte4 u4_FilesSize) {
    Korvel32 str_Pack = {};
    str_Pack.Arch = 32;
    str_Pack.FilesDataAddr = 10;
    // The contents start after the 20-byte header and 136 bytes per entry: two entries give 20 +
    // 272 = 292.
    str_Pack.FilesContentAddr = static_cast<byte4>(20 + 136 * a_Entries.size());
    str_Pack.FilesCount = static_cast<byte2>(a_Entries.size());
    str_Pack.FilesSize = u4_FilesSize;
    str_Pack.FileListAddr = 16;
    str_Pack.FileList = a_Entries.data();
    return str_Pack;
}

std::vector<byte> Encode(const Korvel32& str_Pack) {
    // Filled with 0xEE rather than zero, so that a byte the encoders leave unwritten differs from
    // an expected zero.
    std::vector<byte> a_Out(PackHeadSize32(str_Pack.FilesCount), 0xEE);
    EncodeHeader32(str_Pack, a_Out.data());
    for (std::size_t i = 0; i < str_Pack.FilesCount; ++i)
        EncodeEntry32(str_Pack.FileList[i], a_Out.data() + 20 + 136 * i);
    return a_Out;
}

// 128 name bytes: the name, then zeros.
std::vector<byte> NameField(const char* c_Name) {
    std::vector<byte> a_Field(128, 0);
    std::memcpy(a_Field.data(), c_Name, std::strlen(c_Name));
    return a_Field;
}

void Append(std::vector<byte>& a_To, std::vector<byte> a_From) {
    a_To.insert(a_To.end(), a_From.begin(), a_From.end());
}

TEST(PackFormat, WorkedExampleTwoFiles) {
    // a.txt of 3 bytes, then b.bin of 0 bytes.
    std::vector<FileListElement32> a_Entries = {Entry("a.txt", 3, 0), Entry("b.bin", 0, 3)};
    std::vector<byte> a_Expected = {
        0x20, 0x00,              // Arch 32
        0x0A, 0x00, 0x00, 0x00,  // FilesDataAddr 10
        0x24, 0x01, 0x00, 0x00,  // FilesContentAddr 292
        0x02, 0x00,              // FilesCount 2
        0x03, 0x00, 0x00, 0x00,  // FilesSize 3
        0x10, 0x00, 0x00, 0x00,  // FileListAddr 16
    };
    Append(a_Expected, NameField("a.txt"));
    Append(a_Expected, {0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00});
    Append(a_Expected, NameField("b.bin"));
    // Size 0, then offset 3: b.bin starts where the 3 bytes of a.txt end.
    Append(a_Expected, {0x00, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00});
    // Checks the hand-written bytes themselves before they serve as the measure: 20 + 2 * 136 =
    // 292.
    ASSERT_EQ(a_Expected.size(), 292U);
    EXPECT_EQ(Encode(Pack(a_Entries, 3)), a_Expected);
}

TEST(PackFormat, WideValuesAreLeastSignificantByteFirst) {
    // The bytes within each number all differ, so any swap in their order shows.
    std::vector<FileListElement32> a_Entries = {Entry("x", 0x12345678, 0x9ABCDEF0)};
    Korvel32 str_Pack = Pack(a_Entries, 0xFEDCBA98);
    str_Pack.FilesCount = 0x0001;
    str_Pack.Arch = 0xA1B2;  // copied as it stands, whatever it holds
    std::vector<byte> a_Out = Encode(str_Pack);
    EXPECT_EQ(std::vector<byte>(a_Out.begin(), a_Out.begin() + 2), (std::vector<byte>{0xB2, 0xA1}));
    // FilesSize follows fields of 2, 4, 4 and 2 bytes, hence offset 12.
    EXPECT_EQ(std::vector<byte>(a_Out.begin() + 12, a_Out.begin() + 16), (std::vector<byte>{0x98, 0xBA, 0xDC, 0xFE}));
    // Offset 148 is past the header (20) and the name (128), leaving the entry's size and offset.
    EXPECT_EQ(std::vector<byte>(a_Out.begin() + 148, a_Out.end()),
              (std::vector<byte>{0x78, 0x56, 0x34, 0x12, 0xF0, 0xDE, 0xBC, 0x9A}));
}

TEST(PackFormat, NameOf128BytesFillsTheFieldWithoutTerminator) {
    // The entries start zeroed, which supplies the one zero after the 127-byte name.
    std::vector<FileListElement32> a_Entries(2);
    std::memset(a_Entries[0].FileName, 'n', 128);
    std::memset(a_Entries[1].FileName, 'm', 127);
    std::vector<byte> a_Out = Encode(Pack(a_Entries, 0));
    std::vector<byte> a_First(128, 'n');
    std::vector<byte> a_Second(127, 'm');
    a_Second.push_back(0);
    EXPECT_EQ(std::vector<byte>(a_Out.begin() + 20, a_Out.begin() + 148), a_First);
    // The second entry starts at 20 + 136 = 156, and its name ends at 284.
    EXPECT_EQ(std::vector<byte>(a_Out.begin() + 156, a_Out.begin() + 284), a_Second);
}

TEST(PackFormat, EmptyTableIsHeaderOnly) {
    std::vector<FileListElement32> a_Entries;
    // With no entries the contents address is 20 (0x14), right after the header, while
    // FileListAddr stays 16.
    std::vector<byte> a_Expected = {0x20, 0, 0x0A, 0, 0, 0, 0x14, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x10, 0, 0, 0};
    EXPECT_EQ(Encode(Pack(a_Entries, 0)), a_Expected);
}

}  // namespace
