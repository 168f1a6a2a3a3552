// SPDX-License-Identifier: MIT
// The checked decoder and the pack reader, against packs written out byte by
// byte here: every accepted shape, and for each rule a pack that breaks only
// it, with the exact text of the fault.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <ostream>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "pack_format.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<byte>;

// Appends the u_Width low bytes of u8_Value, least significant first.
void Le(Bytes& a_To, byte8 u8_Value, std::size_t u_Width) {
    // Each step shifts the next byte down and the cast keeps its low 8 bits, so 292 in four bytes
    // becomes 24 01 00 00 in hex. Bits above the given width are dropped silently, and a width
    // over 8 would shift past the 64-bit value.
    for (std::size_t i = 0; i < u_Width; ++i)
        a_To.push_back(static_cast<byte>(u8_Value >> (8 * i)));
}

// Overwrites the u_Width bytes at u_At with u8_Value, least significant first.
void SetLe(Bytes& a_Pack, std::size_t u_At, byte8 u8_Value, std::size_t u_Width) {
    // The pack keeps its length: the range has to exist already and is not checked here. Writing
    // 0x120 over Arch gives the bytes 20 01, so the low byte still reads 32 and only the high byte
    // is wrong.
    for (std::size_t i = 0; i < u_Width; ++i)
        a_Pack[u_At + i] = static_cast<byte>(u8_Value >> (8 * i));
}

// The widths 2, 4, 4, 2, 4 and 4 add up to 20 bytes and put the fields at offsets 0, 2, 6, 10, 12
// and 16, which the fault texts quote. The values are written as given, without being checked
// against each other, so that a test can also build a header that contradicts itself.
Bytes Header(byte8 u8_Arch, byte8 u8_DataAddr, byte8 u8_ContentAddr, byte8 u8_Count, byte8 u8_FilesSize,
             byte8 u8_ListAddr) {
    Bytes a_Head;
    Le(a_Head, u8_Arch, 2);
    Le(a_Head, u8_DataAddr, 4);
    Le(a_Head, u8_ContentAddr, 4);
    Le(a_Head, u8_Count, 2);
    Le(a_Head, u8_FilesSize, 4);
    Le(a_Head, u8_ListAddr, 4);
    return a_Head;
}

// One table entry: the name's bytes, zeros up to 128, the size, the offset.
void AddEntry(Bytes& a_To, const std::string& s_Name, byte8 u8_Size, byte8 u8_Offset) {
    a_To.insert(a_To.end(), s_Name.begin(), s_Name.end());
    // A name of 128 bytes gets no padding and so no terminating zero. A longer one must not be
    // passed, since the unsigned subtraction would wrap round to a huge count.
    a_To.insert(a_To.end(), 128 - s_Name.size(), 0);
    Le(a_To, u8_Size, 4);
    Le(a_To, u8_Offset, 4);
}

// Nothing is added to mark the end or the length, so the caller has to count these bytes into
// FilesSize and the entry sizes itself.
void AddText(Bytes& a_To, const std::string& s_Text) {
    a_To.insert(a_To.end(), s_Text.begin(), s_Text.end());
}

// a.txt of 3 bytes "abc", then b.bin of 0 bytes: 295 bytes.
Bytes WorkedExample() {
    // The contents begin at 20 + 2 * 136 = 292, and FilesSize is 3 + 0 = 3.
    Bytes a_Pack = Header(32, 10, 292, 2, 3, 16);
    AddEntry(a_Pack, "a.txt", 3, 0);
    // An empty file still carries the running offset, here 3, the sum of the sizes before it.
    AddEntry(a_Pack, "b.bin", 0, 3);
    AddText(a_Pack, "abc");
    return a_Pack;
}

struct Decoded {
    bool Ok = false;
    // Decode points FileList into Entries, so Entries must stay alive and keep its size for as
    // long as FileList is used.
    Korvel32 Pack = {};
    std::vector<FileListElement32> Entries;
    PackFault Fault;
};

// Decodes a_Pack as the reader does: the header from its first min(20, size)
// bytes, then the table from the bytes after them, each copied into a buffer
// of exactly its size so that a read past it is caught by the sanitizers.
Decoded Decode(const Bytes& a_Pack) {
    Decoded str_Out;
    // The minimum keeps the end iterator inside a pack shorter than 20 bytes. The decoder is given
    // the whole pack's size separately, so a 295-byte pack passes 20 bytes of data and the number
    // 295.
    Bytes a_Head(a_Pack.begin(),
                 a_Pack.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(a_Pack.size(), 20)));
    // The header has to be accepted before the table is sliced out, because its length check is
    // what ensures that the pack holds 20 + 136 * FilesCount bytes. Without this return, 20 bytes
    // claiming 65,535 entries would send the iterators below far past the end.
    if (!DecodeHeader32(a_Head.data(), a_Pack.size(), str_Out.Pack, str_Out.Fault))
        return str_Out;
    std::size_t u_Table = 136 * std::size_t{str_Out.Pack.FilesCount};
    Bytes a_Table(a_Pack.begin() + 20, a_Pack.begin() + 20 + static_cast<std::ptrdiff_t>(u_Table));
    // The vector gets its final size before its address is taken, as a later resize could move the
    // buffer. The caller supplies this storage, and DecodeTable32 fills it through FileList.
    str_Out.Entries.resize(str_Out.Pack.FilesCount);
    str_Out.Pack.FileList = str_Out.Entries.data();
    str_Out.Ok = DecodeTable32(a_Table.data(), str_Out.Pack, str_Out.Fault);
    return str_Out;
}

// An entry as the test expects it: the name's bytes, the size, the offset.
struct Expected {
    std::string Name;
    byte4 Size;
    byte4 Offset;
    // EXPECT_EQ on two vectors compares their elements with this operator, so a field left out
    // here would go unchecked in every accepted pack.
    bool operator==(const Expected& o) const { return Name == o.Name && Size == o.Size && Offset == o.Offset; }
};

// GoogleTest finds this function by argument-dependent lookup, so it has to stay in the same
// namespace as Expected. Without it a mismatch would be printed as raw bytes.
void PrintTo(const Expected& str_Entry, std::ostream* p_Out) {
    *p_Out << "{\"" << str_Entry.Name << "\", " << str_Entry.Size << ", " << str_Entry.Offset << "}";
}

std::vector<Expected> Listed(const Decoded& str_Decoded) {
    std::vector<Expected> a_List;
    // The name is built from an explicit length because one of 128 bytes fills its field and has
    // no zero to stop at.
    for (const FileListElement32& str_Entry : str_Decoded.Entries)
        a_List.push_back({std::string(reinterpret_cast<const char*>(str_Entry.FileName), EntryNameSize32(str_Entry)),
                          str_Entry.FileSize, str_Entry.Offset});
    return a_List;
}

// Checks that a_Pack is accepted with u4_FilesSize content bytes and exactly
// the entries a_Entries.
void ExpectAccepted(const Bytes& a_Pack, byte4 u4_FilesSize, const std::vector<Expected>& a_Entries) {
    Decoded str_Decoded = Decode(a_Pack);
    // A fatal assertion returns from this helper only, and the calling test goes on. It stops the
    // checks below from reading fields of a pack that was refused.
    ASSERT_TRUE(str_Decoded.Ok) << str_Decoded.Fault.Text;
    EXPECT_EQ(str_Decoded.Fault.Kind, PackFaultKind::None);
    EXPECT_EQ(str_Decoded.Pack.Arch, 32);
    EXPECT_EQ(str_Decoded.Pack.FilesDataAddr, 10U);
    // The expected address follows from the number of entries: 20 for none, 292 for two, 428 for
    // three.
    EXPECT_EQ(str_Decoded.Pack.FilesContentAddr, 20 + 136 * a_Entries.size());
    EXPECT_EQ(str_Decoded.Pack.FilesCount, a_Entries.size());
    EXPECT_EQ(str_Decoded.Pack.FilesSize, u4_FilesSize);
    EXPECT_EQ(str_Decoded.Pack.FileListAddr, 16U);
    // The comparison covers order as well as content, so entries that share a name must come back
    // separately and in table order.
    EXPECT_EQ(Listed(str_Decoded), a_Entries);
}

TEST(PackDecoder, AcceptsTheWorkedExample) {
    Bytes a_Pack = WorkedExample();
    ASSERT_EQ(a_Pack.size(), 295U);
    ExpectAccepted(a_Pack, 3, {{"a.txt", 3, 0}, {"b.bin", 0, 3}});
}

TEST(PackDecoder, AcceptsNamesOf128And127Bytes) {
    // These are the two lengths at the field's edge: 128 bytes leave no room for a zero, 127 leave
    // room for exactly one.
    std::string s_Long(128, 'n');
    std::string s_Shorter(127, 'm');
    Bytes a_Pack = Header(32, 10, 292, 2, 1, 16);
    AddEntry(a_Pack, s_Long, 1, 0);
    AddEntry(a_Pack, s_Shorter, 0, 1);
    AddText(a_Pack, "x");
    ExpectAccepted(a_Pack, 1, {{s_Long, 1, 0}, {s_Shorter, 0, 1}});
}

TEST(PackDecoder, AcceptsEmptyFilesAndDuplicateNames) {
    // With sizes 0, 2 and 0 the running offsets are 0, 0 and 2, so an empty entry shares its
    // offset with the one after it. The contents start at 20 + 3 * 136 = 428.
    Bytes a_Pack = Header(32, 10, 428, 3, 2, 16);
    AddEntry(a_Pack, "same", 0, 0);
    AddEntry(a_Pack, "same", 2, 0);
    AddEntry(a_Pack, "same", 0, 2);
    AddText(a_Pack, "zz");
    ExpectAccepted(a_Pack, 2, {{"same", 0, 0}, {"same", 2, 0}, {"same", 0, 2}});

    // When every file is empty the pack ends with its table, at 292 bytes, and all offsets are 0.
    Bytes a_Empty = Header(32, 10, 292, 2, 0, 16);
    AddEntry(a_Empty, "e1", 0, 0);
    AddEntry(a_Empty, "e2", 0, 0);
    ExpectAccepted(a_Empty, 0, {{"e1", 0, 0}, {"e2", 0, 0}});
}

TEST(PackDecoder, AcceptsZeroEntries) {
    // With no entries the contents address is the header's own end, 20, and the table handed to
    // the decoder is empty.
    Bytes a_Pack = Header(32, 10, 20, 0, 0, 16);
    ASSERT_EQ(a_Pack.size(), 20U);
    ExpectAccepted(a_Pack, 0, {});
}

TEST(PackDecoder, AcceptsTheMostEntries) {
    // 65,535 entries of 0, 1 and 2 bytes in turn.
    std::vector<Expected> a_Entries;
    byte4 u4_Offset = 0;
    for (unsigned i = 0; i < 65535; ++i) {
        // The offset is recorded before this entry's own size is added, which makes it the sum of
        // the sizes before it.
        a_Entries.push_back({"f" + std::to_string(i), i % 3, u4_Offset});
        u4_Offset += i % 3;
    }
    // The 65,535 entries make 21,845 rounds of 0 + 1 + 2 bytes, and 21,845 * 3 = 65,535.
    ASSERT_EQ(u4_Offset, 65535U);
    Bytes a_Pack = Header(32, 10, 20 + 136 * 65535, 65535, u4_Offset, 16);
    for (const Expected& str_Entry : a_Entries)
        AddEntry(a_Pack, str_Entry.Name, str_Entry.Size, str_Entry.Offset);
    a_Pack.insert(a_Pack.end(), u4_Offset, 'c');
    ASSERT_EQ(a_Pack.size(), 8912780U + 65535U);
    ExpectAccepted(a_Pack, u4_Offset, a_Entries);
}

// Three entries of 0x55555556 bytes: their sizes add up to 2^32 + 2, which
// the 32-bit FilesSize holds as 2; so the header, checked against FilesSize,
// finds the file's length right, and the table's sum is what refuses it.
Bytes SizesPast4GiB() {
    Bytes a_Pack = Header(32, 10, 428, 3, 2, 16);
    AddEntry(a_Pack, "a", 0x55555556, 0);
    AddEntry(a_Pack, "b", 0x55555556, 0x55555556);
    // The offset is twice 0x55555556 and still fits in 32 bits. All three offsets therefore match
    // the running sum, and only the total can give the pack away.
    AddEntry(a_Pack, "c", 0x55555556, 0xAAAAAAAC);
    AddText(a_Pack, "cc");
    return a_Pack;
}

Bytes Shortened(std::size_t u_Size) {
    Bytes a_Pack = WorkedExample();
    // Sizes below 295 cut the example from its end, so 294 loses just the last content byte. A
    // larger size would append zeros instead.
    a_Pack.resize(u_Size);
    return a_Pack;
}

// The worked example with one change.
Bytes Changed(const std::function<void(Bytes&)>& f_Change) {
    // Each call starts from a new copy, so one case's change cannot carry over into another.
    Bytes a_Pack = WorkedExample();
    f_Change(a_Pack);
    return a_Pack;
}

struct Refused {
    const char* What;
    Bytes Pack;
    const char* Text;
};

// A single change can break several rules at once, and the text then shows which check comes
// first. Lowering FilesCount alone to 1 is reported at FilesContentAddr, since 20 + 136 makes 156.
// Raising entry 0's size to 4 is reported at entry 1, whose offset should then be 4, and not as a
// wrong total. Raising the last entry's size has no later offset to disturb, so there the sum 3 +
// 5 = 8 is reported.
TEST(PackDecoder, RefusesEachBrokenRuleWithItsFault) {
    // Entry 0 is at offset 20, entry 1 at 156; in each, the size is at +128
    // and the offset at +132.
    const Refused a_Cases[] = {
        {"Arch", Changed([](Bytes& p) { SetLe(p, 0, 33, 2); }), "not a pack: Arch at offset 0 is 33, must be 32"},
        {"Arch, high byte", Changed([](Bytes& p) { SetLe(p, 0, 0x120, 2); }),
         "not a pack: Arch at offset 0 is 288, must be 32"},
        {"FilesDataAddr", Changed([](Bytes& p) { SetLe(p, 2, 11, 4); }),
         "not a pack: FilesDataAddr at offset 2 is 11, must be 10"},
        {"FilesDataAddr, high byte", Changed([](Bytes& p) { SetLe(p, 2, 0x0100000A, 4); }),
         "not a pack: FilesDataAddr at offset 2 is 16777226, must be 10"},
        {"FilesContentAddr", Changed([](Bytes& p) { SetLe(p, 6, 291, 4); }),
         "not a pack: FilesContentAddr at offset 6 is 291, must be 292"},
        {"FileListAddr", Changed([](Bytes& p) { SetLe(p, 16, 20, 4); }),
         "not a pack: FileListAddr at offset 16 is 20, must be 16"},
        {"FilesCount, alone", Changed([](Bytes& p) { SetLe(p, 10, 1, 2); }),
         "not a pack: FilesContentAddr at offset 6 is 292, must be 156"},
        {"FilesCount, with FilesContentAddr", Changed([](Bytes& p) {
             SetLe(p, 10, 1, 2);
             // The address is corrected to match one entry, so the header passes that check and
             // reaches the length check, where 156 + 3 = 159 differs from 295.
             SetLe(p, 6, 156, 4);
         }),
         "not a pack: the file is 295 bytes long, FilesCount 1 and FilesSize 3 make 159"},
        {"FilesSize", Changed([](Bytes& p) { SetLe(p, 12, 4, 4); }),
         "not a pack: the file is 295 bytes long, FilesCount 2 and FilesSize 4 make 296"},
        {"FilesSize, high byte", Changed([](Bytes& p) { SetLe(p, 12, 0x01000003, 4); }),
         "not a pack: the file is 295 bytes long, FilesCount 2 and FilesSize 16777219 make 16777511"},
        {"0 bytes", Shortened(0), "not a pack: the file is 0 bytes long, shorter than the 20-byte header"},
        {"1 byte", Shortened(1), "not a pack: the file is 1 bytes long, shorter than the 20-byte header"},
        {"19 bytes", Shortened(19), "not a pack: the file is 19 bytes long, shorter than the 20-byte header"},
        {"a byte too few", Shortened(294),
         "not a pack: the file is 294 bytes long, FilesCount 2 and FilesSize 3 make 295"},
        {"a byte too many", Changed([](Bytes& p) { p.push_back('d'); }),
         "not a pack: the file is 296 bytes long, FilesCount 2 and FilesSize 3 make 295"},
        {"a gap", Changed([](Bytes& p) { SetLe(p, 156 + 132, 4, 4); }),
         "not a pack: entry 1 at offset 156 has Offset 4, must be 3"},
        {"an overlap", Changed([](Bytes& p) { SetLe(p, 156 + 132, 2, 4); }),
         "not a pack: entry 1 at offset 156 has Offset 2, must be 3"},
        {"entry 0 not at 0", Changed([](Bytes& p) { SetLe(p, 20 + 132, 1, 4); }),
         "not a pack: entry 0 at offset 20 has Offset 1, must be 0"},
        {"an empty name", Changed([](Bytes& p) { p[156] = 0; }),
         "not a pack: entry 1 at offset 156 has an empty FileName"},
        {"a byte after the name", Changed([](Bytes& p) { p[20 + 6] = 'x'; }),
         "not a pack: entry 0 at offset 20 has a byte after the end of its FileName, at offset 26"},
        {"a byte at the field's end", Changed([](Bytes& p) { p[156 + 127] = 1; }),
         "not a pack: entry 1 at offset 156 has a byte after the end of its FileName, at offset 283"},
        {"a size past the content", Changed([](Bytes& p) { SetLe(p, 156 + 128, 5, 4); }),
         "not a pack: the entries' sizes add up to 8, FilesSize at offset 12 is 3"},
        {"a size past the next entry", Changed([](Bytes& p) { SetLe(p, 20 + 128, 4, 4); }),
         "not a pack: entry 1 at offset 156 has Offset 3, must be 4"},
        {"sizes past 4 GiB", SizesPast4GiB(),
         "not a pack: the entries' sizes add up to 4294967298, FilesSize at offset 12 is 2"},
        {"65,535 entries claimed by 20 bytes", Header(32, 10, 8912780, 65535, 0, 16),
         "not a pack: the file is 20 bytes long, FilesCount 65535 and FilesSize 0 make 8912780"},
    };
    for (const Refused& str_Case : a_Cases) {
        SCOPED_TRACE(str_Case.What);
        Decoded str_Decoded = Decode(str_Case.Pack);
        EXPECT_FALSE(str_Decoded.Ok);
        // Non-fatal checks let the remaining cases run after one has failed, and the trace above
        // names the case concerned.
        EXPECT_EQ(str_Decoded.Fault.Kind, PackFaultKind::Invalid);
        EXPECT_STREQ(str_Decoded.Fault.Text, str_Case.Text);
    }
}

// A fresh directory for each test, removed after it.
class PackReader : public testing::Test {
public:
    void SetUp() override {
        std::random_device u_Random;
        std::error_code u_Error;
        // The random number only makes a clash unlikely. A name that already exists makes
        // create_directory return false, and another is tried, up to 100 times, so a test does not
        // take over a directory it did not make.
        for (int i = 0; i < 100 && m_Dir.empty(); ++i) {
            fs::path s_Try = fs::temp_directory_path() / ("kvl-reader-test-" + std::to_string(u_Random()));
            if (fs::create_directory(s_Try, u_Error))
                m_Dir = s_Try;
        }
        // A fatal failure here makes GoogleTest skip the test's body, though TearDown still runs.
        ASSERT_FALSE(m_Dir.empty());
    }
    void TearDown() override {
        // The pack is closed before its directory is removed, because Windows can refuse to delete
        // a file that is still open. The handle may by then be closed already or never have been
        // opened, so closing has to accept both.
        ClosePack32(m_File);
        std::error_code u_Error;
        // The overload with an error code does not throw, so a failed removal does not fail the
        // test.
        fs::remove_all(m_Dir, u_Error);
    }

    std::string Put(const char* c_Name, const Bytes& a_Bytes) const {
        std::string s_Path = (m_Dir / c_Name).string();
        // Opening with "wb" empties an existing file, which lets a test write p.kvl again for each
        // of its cases.
        std::FILE* h_File = std::fopen(s_Path.c_str(), "wb");
        // This function returns a value, so it cannot use the ASSERT macros, which need a void
        // function. That is why the null handle is tested again below.
        EXPECT_NE(h_File, nullptr);
        if (h_File != nullptr) {
            // An empty vector's data() may be null, which fwrite must not get.
            std::size_t u_Written = a_Bytes.empty() ? 0 : std::fwrite(a_Bytes.data(), 1, a_Bytes.size(), h_File);
            EXPECT_EQ(u_Written, a_Bytes.size());
            // Buffered bytes may reach the file only on closing, so a failed write can first show
            // up here. Closing also means that the reader finds the whole pack.
            EXPECT_EQ(std::fclose(h_File), 0);
        }
        return s_Path;
    }

    fs::path m_Dir;
    PackFile32 m_File;
    PackFault m_Fault;
};

TEST_F(PackReader, OpensAPackAndReadsEachEntry) {
    ASSERT_TRUE(OpenPack32(Put("p.kvl", WorkedExample()).c_str(), m_File, m_Fault)) << m_Fault.Text;
    EXPECT_EQ(m_Fault.Kind, PackFaultKind::None);
    ASSERT_EQ(m_File.Pack.FilesCount, 2);
    EXPECT_EQ(m_File.Pack.FilesSize, 3U);
    EXPECT_STREQ(reinterpret_cast<const char*>(m_File.Pack.FileList[1].FileName), "b.bin");

    // The reads below cover at most the first three characters, so the zero at index 3 survives
    // and the buffer can be compared as a string.
    char a_Got[4] = "...";
    EXPECT_TRUE(ReadEntry32(m_File, 0, 0, reinterpret_cast<byte*>(a_Got), 3));
    EXPECT_STREQ(a_Got, "abc");
    EXPECT_TRUE(ReadEntry32(m_File, 0, 1, reinterpret_cast<byte*>(a_Got), 2));
    // Two bytes, "bc", replace the first two characters. The final "c" is left from the read
    // before, which shows that no third byte was written.
    EXPECT_STREQ(a_Got, "bcc");
    // A read of nothing is allowed exactly at the entry's end, where From equals its size of 3.
    // One byte further on it is refused, as the next test shows.
    EXPECT_TRUE(ReadEntry32(m_File, 0, 3, reinterpret_cast<byte*>(a_Got), 0));
    EXPECT_TRUE(ReadEntry32(m_File, 1, 0, reinterpret_cast<byte*>(a_Got), 0));
}

TEST_F(PackReader, RefusesARangePastTheEntry) {
    ASSERT_TRUE(OpenPack32(Put("p.kvl", WorkedExample()).c_str(), m_File, m_Fault)) << m_Fault.Text;
    byte a_Got[8] = {};
    EXPECT_FALSE(ReadEntry32(m_File, 0, 0, a_Got, 4));
    EXPECT_FALSE(ReadEntry32(m_File, 0, 1, a_Got, 3));
    EXPECT_FALSE(ReadEntry32(m_File, 0, 4, a_Got, 0));
    // From is 2^64 - 1, so From + 1 wraps round to 0. A range check that simply added the two
    // would let this read through.
    EXPECT_FALSE(ReadEntry32(m_File, 0, 0xFFFFFFFFFFFFFFFFULL, a_Got, 1));
    EXPECT_FALSE(ReadEntry32(m_File, 1, 0, a_Got, 1));  // b.bin is empty, and "abc" lies before it
    EXPECT_FALSE(ReadEntry32(m_File, 2, 0, a_Got, 0));  // no entry 2
}

TEST_F(PackReader, OpensAPackOfZeroEntries) {
    ASSERT_TRUE(OpenPack32(Put("p.kvl", Header(32, 10, 20, 0, 0, 16)).c_str(), m_File, m_Fault)) << m_Fault.Text;
    EXPECT_EQ(m_File.Pack.FilesCount, 0);
    byte a_Got[1] = {};
    // Even a read of zero bytes needs an entry that exists, and this pack has no entry 0.
    EXPECT_FALSE(ReadEntry32(m_File, 0, 0, a_Got, 0));
}

TEST_F(PackReader, RefusesWhatIsNotAPack) {
    struct Case {
        const char* What;
        Bytes Pack;
        const char* Text;
    };
    // 20 bytes that claim 65,535 entries are refused by the header, before
    // any memory is taken for a table.
    const Case a_Cases[] = {
        {"20 bytes claiming 65,535 entries", Header(32, 10, 8912780, 65535, 0, 16),
         "not a pack: the file is 20 bytes long, FilesCount 65535 and FilesSize 0 make 8912780"},
        {"19 bytes", Shortened(19), "not a pack: the file is 19 bytes long, shorter than the 20-byte header"},
        {"an empty file", Bytes(), "not a pack: the file is 0 bytes long, shorter than the 20-byte header"},
        {"an empty name", Changed([](Bytes& p) { p[156] = 0; }),
         "not a pack: entry 1 at offset 156 has an empty FileName"},
    };
    for (const Case& str_Case : a_Cases) {
        SCOPED_TRACE(str_Case.What);
        // The same handle goes through every case, so each failed open must leave it closed and
        // without a table, ready for the next one.
        EXPECT_FALSE(OpenPack32(Put("p.kvl", str_Case.Pack).c_str(), m_File, m_Fault));
        EXPECT_EQ(m_Fault.Kind, PackFaultKind::Invalid);
        EXPECT_STREQ(m_Fault.Text, str_Case.Text);
        EXPECT_FALSE(m_File.Opened);
        EXPECT_EQ(m_File.Pack.FileList, nullptr);
    }
}

// What the reader says of a name that is not a pack file it may read.
struct OpenFaultCase {
    const char* What;
    // The string owns its text because the paths in the tables are joined at run time from
    // temporaries.
    std::string Name;
    PackFaultKind Kind;
    const char* Text;
};

void ExpectRefused(const char* c_Name, PackFaultKind e_Kind, const char* c_Text) {
    // The handle is local and never closed here, which relies on a failed open leaving nothing
    // open, as the last two checks confirm.
    PackFile32 str_File;
    PackFault str_Fault;
    EXPECT_FALSE(OpenPack32(c_Name, str_File, str_Fault));
    EXPECT_EQ(str_Fault.Kind, e_Kind);
    EXPECT_STREQ(str_Fault.Text, c_Text);
    EXPECT_FALSE(str_File.Opened);
    EXPECT_EQ(str_File.Pack.FileList, nullptr);
}

TEST_F(PackReader, SaysWhyAFileCannotBeOpened) {
    Put("p.kvl", WorkedExample());
    fs::create_directory(m_Dir / "folder");
    // A missing file, a missing folder on the way and an empty name must all give the same kind
    // and text, while a folder that does exist has a kind of its own.
    const OpenFaultCase a_Cases[] = {
        {"a missing file", (m_Dir / "missing.kvl").string(), PackFaultKind::Missing, "no such file"},
        {"a missing folder on the way", (m_Dir / "none" / "p.kvl").string(), PackFaultKind::Missing, "no such file"},
        {"an empty name", "", PackFaultKind::Missing, "no such file"},
        {"a folder", (m_Dir / "folder").string(), PackFaultKind::Folder, "it is a folder"},
    };
    for (const OpenFaultCase& str_Case : a_Cases) {
        SCOPED_TRACE(str_Case.What);
        ExpectRefused(str_Case.Name.c_str(), str_Case.Kind, str_Case.Text);
    }
}

TEST_F(PackReader, FailsToReadAnEntryOfAFileTruncatedAfterOpening) {
    std::string s_Path = Put("p.kvl", WorkedExample());
    ASSERT_TRUE(OpenPack32(s_Path.c_str(), m_File, m_Fault)) << m_Fault.Text;
    // The content "abc" starts at 292; the file keeps only "ab".
    fs::resize_file(s_Path, 294);
    struct Case {
        byte8 From;
        std::size_t Size;
        bool Ok;
    };
    // All four ranges lie within the entry's recorded 3 bytes, so a failure here has to be Shrank
    // and not Misuse. Reading 0+2 gets "ab", 0+3 runs over the new end, and 2+1 starts right at
    // it, at 292 + 2 = 294. Reading 3+0 succeeds although its position, 295, is past the end,
    // because no byte is needed.
    const Case a_Cases[] = {{0, 2, true}, {0, 3, false}, {2, 1, false}, {3, 0, true}};
    for (const Case& str_Case : a_Cases) {
        SCOPED_TRACE(std::to_string(str_Case.From) + "+" + std::to_string(str_Case.Size));
        byte a_Got[3] = {};
        PackFault str_Fault;
        EXPECT_EQ(ReadEntry32(m_File, 0, str_Case.From, a_Got, str_Case.Size, &str_Fault), str_Case.Ok);
        EXPECT_EQ(str_Fault.Kind, str_Case.Ok ? PackFaultKind::None : PackFaultKind::Shrank);
        EXPECT_STREQ(str_Fault.Text, str_Case.Ok ? "" : "it is shorter than when it was opened");
    }
}

// Each misuse of the reader's calls is refused, and says so.
TEST_F(PackReader, RefusesEachMisuse) {
    std::string s_Path = Put("p.kvl", WorkedExample());
    byte a_Got[4] = {};
    PackFault str_Fault;

    EXPECT_FALSE(OpenPack32(nullptr, m_File, m_Fault));
    EXPECT_EQ(m_Fault.Kind, PackFaultKind::Misuse);
    EXPECT_STREQ(m_Fault.Text, "no pack was named");
    EXPECT_FALSE(m_File.Opened);

    PackFile32 str_Never;
    // A handle that was never opened is refused even for a read of zero bytes.
    EXPECT_FALSE(ReadEntry32(str_Never, 0, 0, a_Got, 0, &str_Fault));
    EXPECT_EQ(str_Fault.Kind, PackFaultKind::Misuse);
    EXPECT_STREQ(str_Fault.Text, "the pack is not open");

    ASSERT_TRUE(OpenPack32(s_Path.c_str(), m_File, m_Fault)) << m_Fault.Text;
    // A null destination is a fault only when there are bytes to store: with size 1 it is refused,
    // with size 0 at the entry's end it is accepted.
    const struct {
        const char* What;
        byte2 Index;
        byte8 From;
        byte* Into;
        std::size_t Size;
        const char* Text;  // null: the read succeeds
    } a_Reads[] = {
        {"no entry 2", 2, 0, a_Got, 0, "there is no such entry"},
        {"past the entry's end", 0, 1, a_Got, 3, "the range lies outside the entry"},
        {"from past the entry's end", 0, 4, a_Got, 0, "the range lies outside the entry"},
        {"nowhere to read into", 0, 0, nullptr, 1, "there is nowhere to read into"},
        {"nothing to read, nowhere to read into", 0, 3, nullptr, 0, nullptr},
    };
    for (const auto& str_Read : a_Reads) {
        SCOPED_TRACE(str_Read.What);
        // The rows share one fault variable that is never reset here. The last row, which succeeds
        // after four refusals, thus also checks that a successful read clears the kind and the
        // text.
        bool b_Ok = ReadEntry32(m_File, str_Read.Index, str_Read.From, str_Read.Into, str_Read.Size, &str_Fault);
        EXPECT_EQ(b_Ok, str_Read.Text == nullptr);
        EXPECT_EQ(str_Fault.Kind, str_Read.Text == nullptr ? PackFaultKind::None : PackFaultKind::Misuse);
        EXPECT_STREQ(str_Fault.Text, str_Read.Text == nullptr ? "" : str_Read.Text);
    }

    ClosePack32(m_File);
    EXPECT_FALSE(m_File.Opened);
    EXPECT_EQ(m_File.Pack.FileList, nullptr);
    EXPECT_FALSE(ReadEntry32(m_File, 0, 0, a_Got, 1, &str_Fault));
    EXPECT_EQ(str_Fault.Kind, PackFaultKind::Misuse);
    EXPECT_STREQ(str_Fault.Text, "the pack is not open");
    ClosePack32(m_File);  // a second close is safe
    EXPECT_FALSE(m_File.Opened);
    // The fault argument may be left out, and the refusal then shows in the return value alone.
    EXPECT_FALSE(ReadEntry32(m_File, 0, 0, a_Got, 1));
}

// The descriptors this process holds open, or -1 where /proc does not show
// them. A Windows process has handles, not descriptors: what a /proc shows
// beneath it belongs to whatever runs it, and comes and goes on its own.
#if defined(_WIN32)
int OpenDescriptors() {
    // The caller takes a negative count as a reason to skip its descriptor checks.
    return -1;
}
#else
int OpenDescriptors() {
    std::error_code u_Error;
    // With an error code the constructor reports a missing /proc through u_Error instead of
    // throwing.
    fs::directory_iterator it_Fd("/proc/self/fd", u_Error);
    if (u_Error)
        return -1;
    // The iterator's own descriptor is among them, every time alike.
    return static_cast<int>(std::distance(it_Fd, fs::directory_iterator()));
}
#endif

TEST_F(PackReader, ReopeningClosesThePackThatWasOpen) {
    std::string s_Pack = Put("p.kvl", WorkedExample());
    std::string s_Empty = Put("e.kvl", Header(32, 10, 20, 0, 0, 16));
    ASSERT_TRUE(OpenPack32(s_Pack.c_str(), m_File, m_Fault)) << m_Fault.Text;
    // Another pack into the open handle: the new one's table, the old one
    // gone.
    ASSERT_TRUE(OpenPack32(s_Empty.c_str(), m_File, m_Fault)) << m_Fault.Text;
    EXPECT_EQ(m_File.Pack.FilesCount, 0);
    EXPECT_EQ(m_File.Pack.FileList, nullptr);
    // A failed open into an open handle leaves it closed.
    ASSERT_TRUE(OpenPack32(s_Pack.c_str(), m_File, m_Fault)) << m_Fault.Text;
    // The open fails after the handle held a good pack, so the old pack must have been let go as
    // well, not kept as a fallback.
    EXPECT_FALSE(OpenPack32((m_Dir / "missing.kvl").string().c_str(), m_File, m_Fault));
    EXPECT_FALSE(m_File.Opened);
    EXPECT_EQ(m_File.Pack.FileList, nullptr);

    // The failed open above left the handle closed, so this count includes no pack, and one open
    // pack must add exactly one to it.
    int i_Before = OpenDescriptors();
    // Skipping ends the test here, but the reopening checks above have already run and still
    // count.
    if (i_Before < 0)
        GTEST_SKIP() << "this system does not show a process's descriptors in /proc/self/fd";
    // No close comes between the openings. If reopening kept the old descriptor, the count would
    // end at i_Before + 100 instead of i_Before + 1.
    for (int i = 0; i < 100; ++i)
        ASSERT_TRUE(OpenPack32(s_Pack.c_str(), m_File, m_Fault)) << m_Fault.Text;
    EXPECT_EQ(OpenDescriptors(), i_Before + 1) << "after 100 openings into one handle";
    char a_Got[4] = "...";
    EXPECT_TRUE(ReadEntry32(m_File, 0, 0, reinterpret_cast<byte*>(a_Got), 3));
    EXPECT_STREQ(a_Got, "abc");
    ClosePack32(m_File);
    EXPECT_EQ(OpenDescriptors(), i_Before);
}

#if !defined(_WIN32)

// A file this process may not read: as root, who reads anything, it is
// opened by a child running as user 65534, which sends back the fault.
PackFault OpenUnreadable(const std::string& s_Path) {
    // If the pipe or the fork fails, this default fault is returned, and the caller's check for
    // NoPermission then fails.
    PackFault str_Fault;
    PackFile32 str_File;
    // For an ordinary user the file's mode is enough to forbid reading, so no child process is
    // needed.
    if (geteuid() != 0) {
        OpenPack32(s_Path.c_str(), str_File, str_Fault);
        ClosePack32(str_File);
        return str_Fault;
    }
    int a_Pipe[2];
    if (pipe(a_Pipe) != 0)
        return str_Fault;
    pid_t i_Child = fork();
    if (i_Child == 0) {
        close(a_Pipe[0]);
        // The order matters: once setuid has given up root, the process may no longer change its
        // groups. Any step that fails ends the child without a message, so that it never opens the
        // file with rights it should have dropped.
        if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)
            _exit(1);
        OpenPack32(s_Path.c_str(), str_File, str_Fault);
        // The fault crosses the pipe as raw bytes, so PackFault must not point to memory that only
        // the child has allocated. Leaving through _exit keeps the child from running the test
        // program's exit handlers or flushing its copied output buffers a second time.
        _exit(write(a_Pipe[1], &str_Fault, sizeof str_Fault) == static_cast<ssize_t>(sizeof str_Fault) ? 0 : 1);
    }
    // The parent has to close its own write end before reading. Otherwise a child that exits
    // without writing would leave the read waiting for ever instead of meeting the end of the
    // pipe.
    close(a_Pipe[1]);
    PackFault str_Got;
    // Only a complete fault counts: the end of the pipe or a short read gives false.
    bool b_Got = i_Child > 0 && read(a_Pipe[0], &str_Got, sizeof str_Got) == static_cast<ssize_t>(sizeof str_Got);
    close(a_Pipe[0]);
    int i_Wait = 0;
    // The child is reaped only if there is one, since waitpid with -1 would wait for any child of
    // this process.
    if (i_Child > 0)
        waitpid(i_Child, &i_Wait, 0);
    return b_Got ? str_Got : str_Fault;
}

TEST_F(PackReader, SaysWhyASpecialOrForbiddenFileCannotBeOpened) {
    std::string s_Pack = Put("p.kvl", WorkedExample());
    ASSERT_EQ(mkfifo((m_Dir / "fifo").c_str(), 0644), 0);
    // A FIFO that nobody writes, refused at once rather than waited on.
    const OpenFaultCase a_Cases[] = {
        {"a FIFO", (m_Dir / "fifo").string(), PackFaultKind::NotAFile, "it is not a regular file"},
        {"a device", "/dev/null", PackFaultKind::NotAFile, "it is not a regular file"},
        {"a path through a file", s_Pack + "/x", PackFaultKind::Missing, "no such file"},
        {"a folder, named with a slash", m_Dir.string() + "/", PackFaultKind::Folder, "it is a folder"},
    };
    for (const OpenFaultCase& str_Case : a_Cases) {
        SCOPED_TRACE(str_Case.What);
        ExpectRefused(str_Case.Name.c_str(), str_Case.Kind, str_Case.Text);
    }

    SCOPED_TRACE("a file its user may not read");
    // User 65534 must be able to pass through the directory, so that the refusal comes from the
    // file's own mode.
    ASSERT_EQ(chmod(m_Dir.c_str(), 0755), 0);
    // Mode 0200 leaves only the owner's write bit, so even the owner may not read the file.
    // Removing it afterwards depends on the directory's mode, which still lets the owner write.
    ASSERT_EQ(chmod(s_Pack.c_str(), 0200), 0);
    PackFault str_Fault = OpenUnreadable(s_Pack);
    EXPECT_EQ(str_Fault.Kind, PackFaultKind::NoPermission);
    EXPECT_STREQ(str_Fault.Text, "permission denied");
}

#endif

}  // namespace
