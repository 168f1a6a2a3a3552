// SPDX-License-Identifier: MIT
// The public interface, <kvlpack/kvlpack.h> and <kvlpack/kvlpack.hpp>,
// against packs written out byte by byte here from the format's layout, each
// opened both from a file and from memory: every entry named, sized, found,
// viewed and read as packed, and every case the contracts name.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <kvlpack/kvlpack.h>
#include <kvlpack/kvlpack.hpp>

#include "layout_pack.h"
#include "pack_file.h"
#include "pack_format.h"

namespace fs = std::filesystem;

namespace {

// 128 bytes is the longest name these tests expect to be found. The cases built from it probe both
// sides of that limit: its first 127 bytes must not be found, and neither must the same bytes with
// one more added.
const std::string c_Long(128, 'L');

// Names of every shape: empty content, a 128-byte name, a name that is a
// prefix of another, bytes above 0x7F and below 0x20, and one name three
// times (the last one is what find gives).
const std::vector<File> c_Files = {
    {"a.txt", "abc"},  {"b.bin", ""},
    {"same", "first"}, {c_Long, "the long one"},
    {"a", "A"},        {"dir/x", std::string("\0\1\2\xFF", 4)},
    {"same", ""},      {std::string("\x01\x7F\xC3\xA9 \xFF", 6), "odd bytes"},
    {"same", "third"},
};

enum class Source { File, Memory };

// Most tests loop over this array, so one set of expectations holds for both kvl_open and
// kvl_open_memory. A further source would need its own branch in KvlApi::Open and its own words in
// SourceName.
const Source c_Sources[] = {Source::File, Source::Memory};

// Besides labelling failures, the text becomes part of an output folder's name in the extraction
// test, so the two strings must differ and be usable in a file name.
const char* SourceName(Source e_Source) {
    return e_Source == Source::File ? "from a file" : "from memory";
}

// A fresh directory for each test, removed after it; packs opened in a test
// are closed after it.
class KvlApi : public testing::Test {
public:
    // Tries up to 100 random names. create_directory returns true only for a directory it has just
    // made, so one that already exists is passed over and TearDown can never delete something this
    // test did not create.
    void SetUp() override {
        std::random_device u_Random;
        std::error_code u_Error;
        for (int i = 0; i < 100 && m_Dir.empty(); ++i) {
            fs::path s_Try = fs::temp_directory_path() / ("kvl-api-test-" + std::to_string(u_Random()));
            if (fs::create_directory(s_Try, u_Error))
                m_Dir = s_Try;
        }
        // A fatal failure here keeps the test body from running, so no test writes packs with an
        // empty m_Dir.
        ASSERT_FALSE(m_Dir.empty());
    }
    // The order matters: packs are closed first, because some systems refuse to delete a file that
    // is still open or mapped. The fixture's fields outlive this call, so the bytes in m_Memory
    // still exist while the packs opened over them are closed.
    void TearDown() override {
        for (kvl_pack* p_Pack : m_Open)
            kvl_close(p_Pack);
        // The error is dropped on purpose of cleanup: a directory that cannot be removed does not
        // fail the test.
        std::error_code u_Error;
        fs::remove_all(m_Dir, u_Error);
    }

    // Writes the bytes to a file of its own in m_Dir and returns the path. The counter gives
    // p0.kvl, p1.kvl and so on, so a second Put in one test never overwrites a file that an open
    // pack still uses.
    std::string Put(const std::string& s_Bytes) {
        std::string s_Path = (m_Dir / ("p" + std::to_string(m_Files++) + ".kvl")).string();
        // Binary mode matters: text mode on Windows would turn each "\n" into two bytes, and the
        // tests compare exact file lengths.
        std::FILE* h_File = std::fopen(s_Path.c_str(), "wb");
        EXPECT_NE(h_File, nullptr);
        if (h_File != nullptr) {
            EXPECT_EQ(std::fwrite(s_Bytes.data(), 1, s_Bytes.size(), h_File), s_Bytes.size());
            // fclose is checked as well as fwrite, since buffered bytes may reach the file only
            // here, and a write can fail that late.
            EXPECT_EQ(std::fclose(h_File), 0);
        }
        return s_Path;
    }

    // s_Bytes opened as e_Source says, with the reason in m_Fault on failure.
    kvl_pack* Open(Source e_Source, const std::string& s_Bytes) {
        // Filling the buffer with 'x' wipes the text of an earlier failure, so a test that
        // compares m_Fault sees what this call wrote and not what was left over.
        std::memset(m_Fault, 'x', sizeof m_Fault);
        kvl_pack* p_Pack;
        if (e_Source == Source::File) {
            // The temporary string from Put lives until the end of this full expression, so the
            // pointer from c_str() is valid for the whole of the call.
            p_Pack = kvl_open(Put(s_Bytes).c_str(), m_Fault, sizeof m_Fault);
        } else {
            // The bytes stay in place until the test ends.
            m_Memory.push_back(s_Bytes);
            // The address and size come from the stored copy in m_Memory, not from s_Bytes, which
            // may be a temporary that is gone once the caller's statement ends.
            p_Pack = kvl_open_memory(m_Memory.back().data(), m_Memory.back().size(), m_Fault, sizeof m_Fault);
        }
        // Only a pack that opened is recorded for TearDown. A test must therefore not close a pack
        // it got from here, or it would be closed twice.
        if (p_Pack != nullptr)
            m_Open.push_back(p_Pack);
        // Null on failure, so a test of a refusal can compare the result and then read m_Fault.
        return p_Pack;
    }

    fs::path m_Dir;
    int m_Files = 0;
    // A deque and not a vector: push_back on a deque leaves its elements where they are, so
    // pointers handed to kvl_open_memory earlier stay valid. A growing vector would move its
    // strings, and a short string keeps its bytes inside the object.
    std::deque<std::string> m_Memory;
    // Packs for TearDown to close. A test that calls kvl_open itself and wants the pack closed
    // adds it here by hand.
    std::vector<kvl_pack*> m_Open;
    char m_Fault[256] = {};
};

std::string NameOf(const kvl_pack* p_Pack, std::size_t u_Index) {
    // 99 is a marker that no stored name's length equals by chance here, so a kvl_name that left
    // the length unset would give a wrong string and fail the comparison.
    std::size_t u_Length = 99;
    const char* p_Name = kvl_name(p_Pack, u_Index, &u_Length);
    // The string is built from pointer and length, not up to a NUL, so the name's bytes are
    // compared exactly. "(null)" keeps a missing name apart from an empty one.
    return p_Name == nullptr ? "(null)" : std::string(p_Name, u_Length);
}

std::string ViewOf(const kvl_pack* p_Pack, std::size_t u_Index) {
    const unsigned char* p_View = kvl_view(p_Pack, u_Index);
    // A null view and the view of an empty entry must stay distinguishable: the first gives
    // "(null)", the second an empty string.
    if (p_View == nullptr)
        return "(null)";
    return std::string(reinterpret_cast<const char*>(p_View), kvl_size(p_Pack, u_Index));
}

// u_Size bytes of entry u_Index from u8_From, or "(failed)".
std::string ReadOf(const kvl_pack* p_Pack, std::size_t u_Index, std::uint64_t u8_From, std::size_t u_Size) {
    // Bytes that a successful read failed to write would still be '?' and show up in the
    // comparison.
    std::string s_Got(u_Size, '?');
    return kvl_read(p_Pack, u_Index, u8_From, s_Got.data(), u_Size) == 0 ? s_Got : "(failed)";
}

// Every entry of a name, from kvl_find back through FindPrevious.
std::vector<long> Chain(const kvl_pack* p_Pack, const std::string& s_Name) {
    // Gives the indexes last entry first, as the lookups yield them: for "same" in c_Files that is
    // 8, 6, 2. A name that is not stored gives an empty list. The cap of 100 ends the loop even if
    // the links between entries ran in a circle, so such a fault fails the test instead of hanging
    // it.
    std::vector<long> a_Chain;
    for (long i = kvl_find(p_Pack, s_Name.data(), s_Name.size()); i >= 0 && a_Chain.size() < 100;
         i = kvlpack::FindPrevious(p_Pack, static_cast<std::size_t>(i)))
        a_Chain.push_back(i);
    return a_Chain;
}

TEST_F(KvlApi, NamesSizesFindsViewsAndReadsEveryEntry) {
    const std::string s_Bytes = PackOf(c_Files);
    for (Source e_Source : c_Sources) {
        SCOPED_TRACE(SourceName(e_Source));
        kvl_pack* p_Pack = Open(e_Source, s_Bytes);
        ASSERT_NE(p_Pack, nullptr) << m_Fault;
        ASSERT_EQ(kvl_count(p_Pack), c_Files.size());
        // Where the table says each entry's bytes lie.
        const unsigned char* p_Content = kvl_view(p_Pack, 0);
        ASSERT_NE(p_Content, nullptr);
        std::size_t u_Offset = 0;
        for (std::size_t i = 0; i < c_Files.size(); ++i) {
            SCOPED_TRACE("entry " + std::to_string(i));
            const File& str_File = c_Files[i];
            EXPECT_EQ(NameOf(p_Pack, i), str_File.Name);
            EXPECT_EQ(kvl_size(p_Pack, i), str_File.Content.size());
            EXPECT_EQ(ViewOf(p_Pack, i), str_File.Content);
            EXPECT_EQ(kvl_view(p_Pack, i), p_Content + u_Offset);
            u_Offset += str_File.Content.size();
            // Every range within the entry, the empty ones at each end too.
            for (std::size_t u_From = 0; u_From <= str_File.Content.size(); ++u_From)
                for (std::size_t u_Size = 0; u_From + u_Size <= str_File.Content.size(); ++u_Size)
                    EXPECT_EQ(ReadOf(p_Pack, i, u_From, u_Size), str_File.Content.substr(u_From, u_Size))
                        << "from " << u_From << ", " << u_Size << " bytes";
        }
        // Every entry of each name, last first.
        std::map<std::string, std::vector<long>> a_Entries;
        // Counts down from the last entry, with the test before the decrement taking effect in the
        // body, so the unsigned index ends at 0 without wrapping. Going backwards puts each name's
        // indexes in the last-first order that Chain returns.
        for (std::size_t i = c_Files.size(); i-- > 0;)
            a_Entries[c_Files[i].Name].push_back(static_cast<long>(i));
        for (const auto& [s_Name, a_Expected] : a_Entries)
            EXPECT_EQ(Chain(p_Pack, s_Name), a_Expected) << s_Name;
        // States the expected order in plain numbers, so the check does not rest only on the map
        // computed above.
        EXPECT_EQ(Chain(p_Pack, "same"), (std::vector<long>{8, 6, 2}));
        // Names that are none of the stored ones, though close to them.
        const std::string a_Absent[] = {
            "a.tx",
            "a.txtx",
            "A.TXT",
            "sam",
            "samee",
            std::string("a\0", 2),
            std::string("same\0", 5),
            std::string("a.txt\0", 6),
            c_Long.substr(0, 127),
            "dir",
            "dir/",
            "b",
        };
        for (const std::string& s_Name : a_Absent)
            EXPECT_EQ(kvl_find(p_Pack, s_Name.data(), s_Name.size()), -1) << s_Name;
    }
}

// Names that are each a prefix of the next fill half the index, so that
// lookups walk past slots of longer and shorter names: only the name of the
// exact length matches.
TEST_F(KvlApi, FindsNoPrefixOfAStoredName) {
    // Lengths 2, 4, ... 128 make 64 entries, with the name of length n at index n / 2 - 1: length
    // 2 is entry 0 and length 128 is entry 63.
    std::vector<File> a_Files;
    for (std::size_t u_Length = 2; u_Length <= 128; u_Length += 2)
        a_Files.push_back({std::string(u_Length, 'p'), std::to_string(u_Length)});
    const std::string s_Bytes = PackOf(a_Files);
    for (Source e_Source : c_Sources) {
        SCOPED_TRACE(SourceName(e_Source));
        kvl_pack* p_Pack = Open(e_Source, s_Bytes);
        ASSERT_NE(p_Pack, nullptr) << m_Fault;
        // One buffer of 129 bytes serves every lookup, with only the length changing. The byte
        // after the asked name is then another 'p', so a lookup that read beyond its length would
        // not be stopped by a terminator.
        const std::string s_Name(129, 'p');
        // Odd lengths lie between two stored names and must give -1, as must 129, which is over
        // the limit. An even length such as 6 must give 6 / 2 - 1 = 2.
        for (std::size_t u_Length = 1; u_Length <= 129; ++u_Length)
            EXPECT_EQ(kvl_find(p_Pack, s_Name.data(), u_Length),
                      u_Length % 2 == 0 && u_Length <= 128 ? static_cast<long>(u_Length / 2 - 1) : -1)
                << u_Length << " bytes";
    }
}

TEST_F(KvlApi, EveryFunctionTakesANullPack) {
    // A failing kvl_name must set the length to 0. Starting from 99 shows that it was written and
    // did not merely happen to be 0.
    std::size_t u_Length = 99;
    EXPECT_EQ(kvl_count(nullptr), 0U);
    EXPECT_EQ(kvl_name(nullptr, 0, &u_Length), nullptr);
    EXPECT_EQ(u_Length, 0U);
    EXPECT_EQ(kvl_name(nullptr, 0, nullptr), nullptr);
    EXPECT_EQ(kvl_size(nullptr, 0), 0U);
    EXPECT_EQ(kvl_find(nullptr, "a", 1), -1);
    EXPECT_EQ(kvl_view(nullptr, 0), nullptr);
    char a_Into[1] = {'?'};
    EXPECT_EQ(kvl_read(nullptr, 0, 0, a_Into, 1), -1);
    // Reading zero bytes fails too when there is no pack, although the same request on an open
    // pack succeeds for an entry that exists.
    EXPECT_EQ(kvl_read(nullptr, 0, 0, a_Into, 0), -1);
    EXPECT_EQ(a_Into[0], '?');
    EXPECT_EQ(kvlpack::FindPrevious(nullptr, 0), -1);
    // Nothing to compare: the call just has to return.
    kvl_close(nullptr);
}

TEST_F(KvlApi, RefusesWhatTheContractsRefuse) {
    const std::string s_Bytes = PackOf(c_Files);
    // The 128-byte name followed by one more byte: 129 bytes are no name.
    const std::string s_TooLong = c_Long + "L";
    for (Source e_Source : c_Sources) {
        SCOPED_TRACE(SourceName(e_Source));
        kvl_pack* p_Pack = Open(e_Source, s_Bytes);
        ASSERT_NE(p_Pack, nullptr) << m_Fault;
        const std::size_t u_Count = c_Files.size();

        EXPECT_EQ(kvl_find(p_Pack, nullptr, 1), -1);
        EXPECT_EQ(kvl_find(p_Pack, "a", 0), -1);
        EXPECT_EQ(kvl_find(p_Pack, s_TooLong.data(), 129), -1);
        // The same buffer, one byte shorter, is c_Long itself and is found as entry 3, so the
        // refusal above is due to the length alone.
        EXPECT_EQ(kvl_find(p_Pack, s_TooLong.data(), 128), 3);

        // The first index past the end, the one after it, a large one, and the largest a size_t
        // holds, where adding one or multiplying by an entry's size would wrap around.
        for (std::size_t u_Index : {u_Count, u_Count + 1, std::size_t(65535), SIZE_MAX}) {
            SCOPED_TRACE("index " + std::to_string(u_Index));
            std::size_t u_Length = 99;
            EXPECT_EQ(kvl_name(p_Pack, u_Index, &u_Length), nullptr);
            EXPECT_EQ(u_Length, 0U);
            EXPECT_EQ(kvl_size(p_Pack, u_Index), 0U);
            EXPECT_EQ(kvl_view(p_Pack, u_Index), nullptr);
            // Even a read of no bytes fails for an index that does not exist.
            EXPECT_EQ(ReadOf(p_Pack, u_Index, 0, 0), "(failed)");
            EXPECT_EQ(kvlpack::FindPrevious(p_Pack, u_Index), -1);
        }
        // The length may be left out.
        EXPECT_STREQ(kvl_name(p_Pack, 0, nullptr), "a.txt");

        // Ranges past entry 0 ("abc") and entry 1 (empty).
        struct Range {
            std::size_t Index;
            std::uint64_t From;
            std::size_t Size;
        };
        // Several of these catch a check that adds before it compares: from UINT64_MAX, 1 byte
        // wraps to 0, and from 2, a 64-bit SIZE_MAX wraps to 1, both of which look to be within 3
        // bytes. {0, 4, 0} and {1, 1, 0} ask for nothing but start past the end, which is refused
        // as well, while starting exactly at the end is allowed.
        const Range a_Past[] = {
            {0, 0, 4},          {0, 1, 3},        {0, 3, 1}, {0, 4, 0}, {0, UINT64_MAX, 1},
            {0, UINT64_MAX, 0}, {0, 2, SIZE_MAX}, {1, 0, 1}, {1, 1, 0},
        };
        for (const Range& str_Range : a_Past) {
            // Refused before a byte is written: even SIZE_MAX bytes into 8.
            char a_Into[8] = "???????";
            EXPECT_EQ(kvl_read(p_Pack, str_Range.Index, str_Range.From, a_Into, str_Range.Size), -1)
                << "entry " << str_Range.Index << ", from " << str_Range.From << ", " << str_Range.Size << " bytes";
            EXPECT_STREQ(a_Into, "???????");
        }
        // Into null: refused unless no byte is asked for.
        EXPECT_EQ(kvl_read(p_Pack, 0, 0, nullptr, 1), -1);
        EXPECT_EQ(kvl_read(p_Pack, 0, 0, nullptr, 0), 0);
        EXPECT_EQ(kvl_read(p_Pack, 1, 0, nullptr, 0), 0);
        // An empty entry's view is not null.
        EXPECT_NE(kvl_view(p_Pack, 1), nullptr);
        EXPECT_EQ(kvl_size(p_Pack, 1), 0U);
    }
}

TEST_F(KvlApi, OpensAPackOfNoEntries) {
    for (Source e_Source : c_Sources) {
        SCOPED_TRACE(SourceName(e_Source));
        // With no entries the pack is the 20-byte header alone, so index 0 is already past the end
        // and must be refused like any other bad index.
        kvl_pack* p_Pack = Open(e_Source, PackOf({}));
        ASSERT_NE(p_Pack, nullptr) << m_Fault;
        EXPECT_EQ(kvl_count(p_Pack), 0U);
        EXPECT_EQ(kvl_find(p_Pack, "a", 1), -1);
        EXPECT_EQ(kvl_view(p_Pack, 0), nullptr);
        EXPECT_EQ(kvlpack::FindPrevious(p_Pack, 0), -1);
    }
}

// The worked example: a.txt of "abc", then an empty b.bin.
std::string Example() {
    // 295 bytes: a 20-byte header, two table entries of 136 bytes each, and 3 bytes of content.
    // The content starts at 20 + 2 * 136 = 292, and b.bin adds nothing to it.
    return PackOf({{"a.txt", "abc"}, {"b.bin", ""}});
}

// The worked example with one byte replaced, so that a single field is wrong and the length stays
// 295. u_At must be below that length.
std::string ExampleWith(std::size_t u_At, char c_Byte) {
    std::string s_Pack = Example();
    s_Pack[u_At] = c_Byte;
    return s_Pack;
}

TEST_F(KvlApi, RefusesWhatIsNotAPackWithTheDecodersFault) {
    struct Case {
        const char* What;
        std::string Bytes;
        const char* Text;
    };
    // The numbers follow from the layout. Entry 1 starts at 20 + 136 = 156, so a 0 there empties
    // its name. 65,535 entries need 20 + 65535 * 136 = 8912780 bytes, and the bytes put at offset
    // 6 are that same number, lowest byte first, so that the length of the file is what gets
    // reported.
    const Case a_Cases[] = {
        {"an empty file", "", "not a pack: the file is 0 bytes long, shorter than the 20-byte header"},
        {"19 bytes", Example().substr(0, 19), "not a pack: the file is 19 bytes long, shorter than the 20-byte header"},
        {"Arch 33", ExampleWith(0, 33), "not a pack: Arch at offset 0 is 33, must be 32"},
        {"a byte too few", Example().substr(0, 294),
         "not a pack: the file is 294 bytes long, FilesCount 2 and FilesSize 3 make 295"},
        {"a byte too many", Example() + "d",
         "not a pack: the file is 296 bytes long, FilesCount 2 and FilesSize 3 make 295"},
        {"an empty name", ExampleWith(156, 0), "not a pack: entry 1 at offset 156 has an empty FileName"},
        {"20 bytes claiming 65,535 entries",
         PackOf({}).replace(10, 2, "\xFF\xFF").replace(6, 4, std::string("\x8C\xFF\x87\0", 4)),
         "not a pack: the file is 20 bytes long, FilesCount 65535 and FilesSize 0 make 8912780"},
    };
    // The empty file also runs from memory: an empty std::string still has a non-null data(), so
    // it is reported as 0 bytes long and not as "no bytes were given".
    for (const Case& str_Case : a_Cases) {
        for (Source e_Source : c_Sources) {
            SCOPED_TRACE(std::string(str_Case.What) + ", " + SourceName(e_Source));
            EXPECT_EQ(Open(e_Source, str_Case.Bytes), nullptr);
            EXPECT_STREQ(m_Fault, str_Case.Text);
        }
    }
}

TEST_F(KvlApi, RefusesWhatIsNotGiven) {
    char a_Fault[64];
    EXPECT_EQ(kvl_open(nullptr, a_Fault, sizeof a_Fault), nullptr);
    EXPECT_STREQ(a_Fault, "no path was given");
    EXPECT_EQ(kvl_open_memory(nullptr, 20, a_Fault, sizeof a_Fault), nullptr);
    EXPECT_STREQ(a_Fault, "no bytes were given");
    // A null pointer is reported as such whether the size is 20 or 0, and is not taken for a pack
    // of 0 bytes.
    EXPECT_EQ(kvl_open_memory(nullptr, 0, a_Fault, sizeof a_Fault), nullptr);
    EXPECT_STREQ(a_Fault, "no bytes were given");

    // What cannot be opened as a file says what the reader says of it.
    for (const fs::path& s_Path : {m_Dir / "missing.kvl", m_Dir}) {
        SCOPED_TRACE(s_Path.string());
        PackFile32 str_File;
        PackFault str_Fault;
        // Asks the reader directly for its text and expects kvl_open to pass it on unchanged, so
        // this test does not fix the wording itself.
        ASSERT_FALSE(OpenPack32(s_Path.string().c_str(), str_File, str_Fault));
        EXPECT_EQ(kvl_open(s_Path.string().c_str(), a_Fault, sizeof a_Fault), nullptr);
        EXPECT_STREQ(a_Fault, str_Fault.Text);
        // Two empty texts would also compare equal, so the text must have at least one character.
        EXPECT_NE(a_Fault[0], 0);
    }
}

TEST_F(KvlApi, CutsTheFaultToTheBuffer) {
    const std::string s_Text = "not a pack: Arch at offset 0 is 33, must be 32";
    // Size is what the call is told, while the real buffer has 64 bytes. That leaves room to see
    // whether anything was written past Size.
    struct Case {
        std::size_t Size;
        std::string Expected;  // the whole buffer of 64 bytes after the call
    };
    const std::string s_Untouched(64, '#');
    // The text has 46 characters. Size 46 therefore holds 45 of them and the terminator, and 47 is
    // the first size that holds it whole. Size 1 leaves room for the terminator alone, and size 0
    // allows no write at all.
    const Case a_Cases[] = {
        {0, s_Untouched},
        {1, std::string(1, '\0') + s_Untouched.substr(1)},
        {2, "n" + std::string(1, '\0') + s_Untouched.substr(2)},
        {5, "not " + std::string(1, '\0') + s_Untouched.substr(5)},
        {s_Text.size(), s_Text.substr(0, s_Text.size() - 1) + std::string(1, '\0') + s_Untouched.substr(s_Text.size())},
        {s_Text.size() + 1, s_Text + std::string(1, '\0') + s_Untouched.substr(s_Text.size() + 1)},
    };
    const std::string s_Bad = ExampleWith(0, 33);
    const std::string s_Path = Put(s_Bad);
    for (const Case& str_Case : a_Cases) {
        SCOPED_TRACE("size " + std::to_string(str_Case.Size));
        // Reset before each call and compared over all 64 bytes, terminator included, so both a
        // missing terminator and a stray write after it would show.
        std::string s_Fault = s_Untouched;
        EXPECT_EQ(kvl_open(s_Path.c_str(), s_Fault.data(), str_Case.Size), nullptr);
        EXPECT_EQ(s_Fault, str_Case.Expected);
        s_Fault = s_Untouched;
        EXPECT_EQ(kvl_open_memory(s_Bad.data(), s_Bad.size(), s_Fault.data(), str_Case.Size), nullptr);
        EXPECT_EQ(s_Fault, str_Case.Expected);
    }
    // No buffer: the failure alone.
    EXPECT_EQ(kvl_open(s_Path.c_str(), nullptr, 40), nullptr);
    EXPECT_EQ(kvl_open_memory(s_Bad.data(), s_Bad.size(), nullptr, 40), nullptr);
    // A null path and a null buffer together: the reason has nowhere to go, and the call must
    // still return null.
    EXPECT_EQ(kvl_open(nullptr, nullptr, 40), nullptr);
}

TEST_F(KvlApi, FailsToReadAFileCutShorterAfterOpening) {
    const std::string s_Bytes = Example();
    std::string s_Path = Put(s_Bytes);
    // Calls kvl_open directly instead of the fixture's Open, because the path is needed again to
    // shorten the file, and so records the pack in m_Open itself.
    kvl_pack* p_Pack = kvl_open(s_Path.c_str(), m_Fault, sizeof m_Fault);
    ASSERT_NE(p_Pack, nullptr) << m_Fault;
    m_Open.push_back(p_Pack);
    std::error_code u_Error;
    // The cut comes after opening, when the length has already been checked. The file goes from
    // 295 to 294 bytes, and offset 294 held the "c" of a.txt.
    fs::resize_file(s_Path, s_Bytes.size() - 1, u_Error);
    if (u_Error)
        GTEST_SKIP() << "this system keeps a mapped file from being cut shorter: " << u_Error.message();
    // "abc" lost its "c": what is left still reads, the rest fails. The
    // view is not touched: past the file's new end it would end the process.
    EXPECT_EQ(ReadOf(p_Pack, 0, 0, 2), "ab");
    // A range that is only partly there fails as a whole and is not reported as a short read:
    // bytes 292 and 293 remain, but the third is gone.
    EXPECT_EQ(ReadOf(p_Pack, 0, 0, 3), "(failed)");
    EXPECT_EQ(ReadOf(p_Pack, 0, 2, 1), "(failed)");
}

// ---------------------------------------------------------------------------
// The C++ layer.

static_assert(!std::is_copy_constructible_v<kvlpack::Pack>);
// A copy would leave two Packs holding one handle, and both would close it.
static_assert(!std::is_copy_assignable_v<kvlpack::Pack>);
// Moves that cannot throw let std::vector relocate its Packs when it grows without the danger of
// stopping halfway through.
static_assert(std::is_nothrow_move_constructible_v<kvlpack::Pack>);
static_assert(std::is_nothrow_move_assignable_v<kvlpack::Pack>);

// A Pack that holds no pack has no entries.
void ExpectEmpty(const kvlpack::Pack& str_Pack) {
    // Fault is not checked here, since a Pack is just as empty after a failed Open, when it does
    // have a text. Callers check the text themselves.
    EXPECT_FALSE(str_Pack.IsOpen());
    EXPECT_EQ(str_Pack.Handle(), nullptr);
    EXPECT_EQ(str_Pack.Count(), 0U);
    EXPECT_EQ(str_Pack.Find("a.txt"), -1);
    EXPECT_EQ(str_Pack.FindPrevious(0), -1);
    EXPECT_EQ(str_Pack.Name(0), "");
    // An empty string_view compares equal to "" whatever its pointer, so the null pointer that
    // marks a missing name needs a check of its own.
    EXPECT_EQ(str_Pack.Name(0).data(), nullptr);
    EXPECT_EQ(str_Pack.Size(0), 0U);
    EXPECT_EQ(str_Pack.View(0).Data, nullptr);
    EXPECT_EQ(str_Pack.View(0).Size, 0U);
    char a_Into[1];
    // Zero bytes are asked for, so the uninitialised array is never touched, and the read must
    // fail all the same because there is no pack.
    EXPECT_FALSE(str_Pack.Read(0, 0, a_Into, 0));
}

// str_Pack holds the worked example.
void ExpectExample(const kvlpack::Pack& str_Pack) {
    EXPECT_TRUE(str_Pack.IsOpen());
    EXPECT_STREQ(str_Pack.Fault(), "");
    ASSERT_EQ(str_Pack.Count(), 2U);
    EXPECT_EQ(str_Pack.Name(0), "a.txt");
    EXPECT_EQ(str_Pack.Name(1), "b.bin");
    EXPECT_EQ(str_Pack.Size(0), 3U);
    EXPECT_EQ(str_Pack.Find("b.bin"), 1);
    kvlpack::Bytes str_View = str_Pack.View(0);
    ASSERT_NE(str_View.Data, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(str_View.Data), str_View.Size), "abc");
    char a_Into[2] = {};
    EXPECT_TRUE(str_Pack.Read(0, 1, a_Into, 2));
    EXPECT_EQ(std::string(a_Into, 2), "bc");
    // Two bytes from offset 2 would end at 4, past the 3 bytes of a.txt.
    EXPECT_FALSE(str_Pack.Read(0, 2, a_Into, 2));
}

TEST_F(KvlApi, CppPackOwnsMovesAndCloses) {
    kvlpack::Pack str_Default;
    ExpectEmpty(str_Default);
    EXPECT_STREQ(str_Default.Fault(), "");

    const std::string s_Bytes = Example();
    const std::string s_Path = Put(s_Bytes);
    kvlpack::Pack str_File;
    ASSERT_TRUE(str_File.Open(s_Path.c_str())) << str_File.Fault();
    ExpectExample(str_File);

    // Follows one handle through a move construction and then a move assignment. After each, the
    // target must work in full and the source must behave like a Pack that never opened anything.
    kvlpack::Pack str_Moved(std::move(str_File));
    ExpectExample(str_Moved);
    ExpectEmpty(str_File);  // NOLINT(bugprone-use-after-move): a moved-from Pack holds nothing

    kvlpack::Pack str_Memory;
    ASSERT_TRUE(str_Memory.OpenMemory(s_Bytes.data(), s_Bytes.size())) << str_Memory.Fault();
    ExpectExample(str_Memory);
    str_Moved = std::move(str_Memory);  // the file pack Moved held is closed
    ExpectExample(str_Moved);
    ExpectEmpty(str_Memory);  // NOLINT(bugprone-use-after-move)

    str_Moved.Close();
    ExpectEmpty(str_Moved);
    // Closing a second time must do nothing, which holds only if the first Close forgot its
    // handle.
    str_Moved.Close();

    // A failed Open holds nothing and says why; Open closes what was held.
    ASSERT_TRUE(str_Moved.Open(s_Path.c_str()));
    // The Pack holds a good pack when this Open fails, and ends up empty instead of falling back
    // to the pack it had. The text survives the failure so that it can still be asked for.
    EXPECT_FALSE(str_Moved.Open(Put(ExampleWith(0, 33)).c_str()));
    ExpectEmpty(str_Moved);
    EXPECT_STREQ(str_Moved.Fault(), "not a pack: Arch at offset 0 is 33, must be 32");
    // Passing 19 as the size offers only part of the header. The new text must replace the one
    // left by the failed Open above.
    EXPECT_FALSE(str_Moved.OpenMemory(s_Bytes.data(), 19));
    EXPECT_STREQ(str_Moved.Fault(), "not a pack: the file is 19 bytes long, shorter than the 20-byte header");
    ASSERT_TRUE(str_Moved.OpenMemory(s_Bytes.data(), s_Bytes.size()));
    // A success clears the text of the failure before it.
    EXPECT_STREQ(str_Moved.Fault(), "");
}

TEST_F(KvlApi, CppFindPreviousVisitsEveryEntryOfAName) {
    // Declared before the Pack and so destroyed after it, which keeps the bytes given to
    // OpenMemory in place for as long as the pack is open.
    const std::string s_Bytes = PackOf(c_Files);
    kvlpack::Pack str_Pack;
    ASSERT_TRUE(str_Pack.OpenMemory(s_Bytes.data(), s_Bytes.size())) << str_Pack.Fault();
    std::vector<long> a_Same;
    for (long i = str_Pack.Find("same"); i >= 0; i = str_Pack.FindPrevious(static_cast<std::size_t>(i)))
        a_Same.push_back(i);
    EXPECT_EQ(a_Same, (std::vector<long>{8, 6, 2}));
    EXPECT_EQ(str_Pack.Find(c_Long), 3);
    // A default string_view has a null pointer and length 0, and must be refused like an empty
    // name.
    EXPECT_EQ(str_Pack.Find(std::string_view()), -1);
    EXPECT_EQ(str_Pack.Name(3), c_Long);
}

// A vector of open Packs moves them as it grows: each must still hold its
// own pack, and each pack be closed exactly once.
TEST_F(KvlApi, CppPacksInAGrowingVector) {
    // Filled completely before the first pack is opened, so no push_back moves bytes that a pack
    // was opened over. Declared before a_Packs, it also outlives the packs.
    std::vector<std::string> a_Bytes;
    a_Bytes.reserve(20);
    for (int i = 0; i < 20; ++i)
        a_Bytes.push_back(PackOf({{"n" + std::to_string(i), std::string(static_cast<std::size_t>(i), 'c')}}));
    std::vector<kvlpack::Pack> a_Packs;  // no reserve: it is to grow
    for (int i = 0; i < 20; ++i) {
        kvlpack::Pack str_Pack;
        // Even numbers open from a file and odd ones from memory, so growing the vector moves
        // packs of both kinds. Pack i holds one entry named "n" and i, with i bytes of content.
        bool b_Ok = i % 2 == 0 ? str_Pack.Open(Put(a_Bytes[static_cast<std::size_t>(i)]).c_str())
                               : str_Pack.OpenMemory(a_Bytes[static_cast<std::size_t>(i)].data(),
                                                     a_Bytes[static_cast<std::size_t>(i)].size());
        ASSERT_TRUE(b_Ok) << str_Pack.Fault();
        // Leaves str_Pack empty, so its destruction at the end of each round closes nothing.
        a_Packs.push_back(std::move(str_Pack));
    }
    for (std::size_t i = 0; i < a_Packs.size(); ++i) {
        SCOPED_TRACE("pack " + std::to_string(i));
        EXPECT_EQ(a_Packs[i].Name(0), "n" + std::to_string(i));
        EXPECT_EQ(a_Packs[i].Find("n" + std::to_string(i)), 0);
        kvlpack::Bytes str_View = a_Packs[i].View(0);
        // Holds for pack 0 too, whose entry is empty: its view has a size of 0 but is not null.
        ASSERT_NE(str_View.Data, nullptr);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(str_View.Data), str_View.Size), std::string(i, 'c'));
    }
    // erase move-assigns each later Pack one place down, closing the pack that was at 3, and then
    // destroys the emptied last one. What was pack 4 is then at index 3.
    a_Packs.erase(a_Packs.begin() + 3);
    EXPECT_EQ(a_Packs[3].Name(0), "n4");
}

// ---------------------------------------------------------------------------
// Lookups that forgive separators and case, and folders.

const unsigned c_Separators = KVL_MATCH_SEPARATORS;
const unsigned c_Case = KVL_MATCH_CASE;
const unsigned c_Both = KVL_MATCH_SEPARATORS | KVL_MATCH_CASE;

TEST_F(KvlApi, FindMatchTakesSeparatorsAndCaseAlikeAsAsked) {
    // Stored and asked names are both 128 bytes long and differ in the separator and in the case
    // of almost every letter, so they match under c_Both and under neither flag alone.
    const std::string s_Long = "Dir\\" + std::string(124, 'A');
    const std::string s_LongAsked = "dir/" + std::string(124, 'a');
    // The numbers in the comments are the indexes that the cases expect, so an entry put in
    // anywhere but at the end shifts them.
    const std::vector<File> a_Files = {
        {"Sprites\\Hero.PNG", "0"},  // 0
        {"sprites/hero.png", "1"},   // 1: the same name under both
        {"Sounds\\Boom.wav", "2"},   // 2
        {"README", "3"},             // 3
        {"docs/Read\\Me.txt", "4"},  // 4: both separators in one name
        {"readme", "5"},             // 5: README under case alone
        {s_Long, "6"},               // 6: 128 bytes
        {"a/b", "7"},                // 7
        {"A\\B", "8"},               // 8: a/b under both, and only under both
    };
    struct Case {
        std::string Name;
        unsigned Match;
        long Expected;
    };
    // Two rules decide between several matches. An entry with exactly the asked bytes wins:
    // "README" under c_Case gives 3, although "readme" at 5 matches as well. Without one, the last
    // match wins: "Readme" gives 5. Flags outside the two defined ones, such as 4, are refused
    // even for "readme", which is stored with those very bytes.
    const Case a_Cases[] = {
        {"sprites/hero.png", 0, 1},
        {"Sprites\\Hero.PNG", 0, 0},
        {"SPRITES/HERO.PNG", 0, -1},
        {"sprites\\hero.png", c_Separators, 1},
        {"Sprites/Hero.PNG", c_Separators, 0},
        {"sprites/hero.PNG", c_Separators, -1},
        {"SPRITES/HERO.PNG", c_Case, 1},
        {"SPRITES\\HERO.PNG", c_Case, 0},
        {"SPRITES\\HERO.png", c_Separators, -1},
        // The very bytes come first; otherwise the last entry that matches.
        {"Sprites\\Hero.PNG", c_Both, 0},
        {"sprites/hero.png", c_Both, 1},
        {"SPRITES/HERO.PNG", c_Both, 1},
        {"sprites\\hero.png", c_Both, 1},
        {"sounds/boom.wav", c_Separators, -1},
        {"sounds/boom.wav", c_Both, 2},
        {"README", c_Case, 3},
        {"Readme", c_Case, 5},
        {"readme", c_Both, 5},
        {"docs/read/me.txt", c_Both, 4},
        {"docs\\Read/Me.txt", c_Separators, 4},
        {"docs\\read\\me.txt", c_Separators, -1},
        {s_LongAsked, c_Both, 6},
        {s_LongAsked, c_Case, -1},
        {"a\\b", c_Separators, 7},
        {"a\\b", c_Case, 8},
        {"a\\b", c_Both, 8},
        {"a/b", c_Both, 7},
        // What no lookup takes.
        {"", c_Both, -1},
        {s_LongAsked + "a", c_Both, -1},
        {std::string("readme\0", 7), c_Both, -1},
        {"readm", c_Both, -1},
        {"readme", 4, -1},
        {"readme", 0xFFFFFFFFU, -1},
    };
    const std::string s_Bytes = PackOf(a_Files);
    for (Source e_Source : c_Sources) {
        const kvl_pack* p_Pack = Open(e_Source, s_Bytes);
        ASSERT_NE(p_Pack, nullptr) << m_Fault;
        for (const Case& str_Case : a_Cases) {
            SCOPED_TRACE("'" + str_Case.Name + "' as " + std::to_string(str_Case.Match) + ", " + SourceName(e_Source));
            EXPECT_EQ(kvl_find_match(p_Pack, str_Case.Name.data(), str_Case.Name.size(), str_Case.Match),
                      str_Case.Expected);
        }
        // The exact lookup is the same as before any other was asked for.
        EXPECT_EQ(kvl_find(p_Pack, "SPRITES/HERO.PNG", 16), -1);
        EXPECT_EQ(kvl_find(p_Pack, "README", 6), 3);
    }
    EXPECT_EQ(kvl_find_match(nullptr, "README", 6, c_Both), -1);
    kvlpack::Pack str_Pack;
    ASSERT_TRUE(str_Pack.OpenMemory(s_Bytes.data(), s_Bytes.size()));
    // Entry 4 is stored as docs/Read\Me.txt, so both flags are needed: with separators alone the
    // case still differs.
    EXPECT_EQ(str_Pack.FindMatch("DOCS/READ/ME.TXT", c_Both), 4);
    EXPECT_EQ(str_Pack.FindMatch("DOCS/READ/ME.TXT", c_Separators), -1);
    EXPECT_EQ(kvlpack::Pack().FindMatch("README", c_Both), -1);
}

// Every visit of a listing, "name index" a line, and what kvl_list returned;
// the listing stops at visit u_StopAt (counted from 1) when it is not 0.
std::string Listing(const kvl_pack* p_Pack, const char* p_Folder, std::size_t u_Size, unsigned u_Match,
                    std::size_t u_StopAt = 0) {
    // The state of one listing, handed to kvl_list as the context pointer. The lambda below can
    // thus capture nothing and convert to a plain function pointer.
    struct Seen {
        std::string Lines;
        std::size_t Visits = 0;
        std::size_t StopAt = 0;
    } str_Seen;
    str_Seen.StopAt = u_StopAt;
    long i_Visits = kvl_list(
        p_Pack, p_Folder, u_Size, u_Match,
        [](void* p_Context, const char* p_Name, std::size_t u_Length, long i_Index) {
            Seen& str_Into = *static_cast<Seen*>(p_Context);
            str_Into.Lines += std::string(p_Name, u_Length) + " " + std::to_string(i_Index) + "\n";
            // The count is raised before the comparison, so it is at least 1 and never equals a
            // StopAt of 0, which lets the listing run to its end.
            return ++str_Into.Visits == str_Into.StopAt ? 1 : 0;
        },
        &str_Seen);
    // A refused listing shows as "= -1" with no lines before it, so a visit made before the
    // refusal would be noticed.
    return str_Seen.Lines + "= " + std::to_string(i_Visits) + "\n";
}

TEST_F(KvlApi, ListVisitsTheFilesAndFoldersOfAFolderInTableOrder) {
    const std::vector<File> a_Files = {
        {"top.txt", "0"},                 // 0
        {"sounds/boom.wav", "1"},         // 1
        {"a", "2"},                       // 2: a file and a folder of one name
        {"a/b", "3"},                     // 3
        {"./sounds//bang.wav", "4"},      // 4: in sounds, spelled otherwise
        {"Sounds\\Loud.wav", "5"},        // 5: in sounds under both, a file at the top otherwise
        {"deep/er/est/x", "6"},           // 6: folders that no other name implies
        {"sounds/music/theme.ogg", "7"},  // 7
        {"top.txt", "8"},                 // 8: a second entry of a name
        {"empty/", "9"},                  // 9: a folder, and no file
        {"./", "10"},                     // 10: in no folder
    };
    struct Case {
        std::string Folder;
        unsigned Match;
        std::string Expected;
    };
    // How the top starts under each way of matching. A file comes with its own index, a folder
    // with -1, so "a" appears twice: as entry 2, and as the folder that a/b implies.
    const std::string s_Top = "top.txt 0\nsounds -1\na 2\na -1\n";
    // A folder is listed once, where the first entry that implies it stands, and spelled as in
    // that entry: under c_Both Sounds\Loud.wav adds nothing at the top, since sounds is already
    // there, giving 7 visits and not 8. With no flag the backslash is an ordinary character, and
    // the entry is a file at the top. Empty and "." components are ignored in folder names, so
    // "deep//er/./est" is deep/er/est, while files keep their stored spelling.
    const Case a_Cases[] = {
        {"", 0, s_Top + "Sounds\\Loud.wav 5\ndeep -1\ntop.txt 8\nempty -1\n= 8\n"},
        {"", c_Both, s_Top + "deep -1\ntop.txt 8\nempty -1\n= 7\n"},
        {".", 0, s_Top + "Sounds\\Loud.wav 5\ndeep -1\ntop.txt 8\nempty -1\n= 8\n"},
        {"/", c_Separators, s_Top + "Sounds -1\ndeep -1\ntop.txt 8\nempty -1\n= 8\n"},
        {"sounds", 0, "sounds/boom.wav 1\n./sounds//bang.wav 4\nsounds/music -1\n= 3\n"},
        {"./sounds/", 0, "sounds/boom.wav 1\n./sounds//bang.wav 4\nsounds/music -1\n= 3\n"},
        {"sounds", c_Separators, "sounds/boom.wav 1\n./sounds//bang.wav 4\nsounds/music -1\n= 3\n"},
        {"Sounds", c_Separators, "Sounds\\Loud.wav 5\n= 1\n"},
        {"SOUNDS\\", c_Both, "sounds/boom.wav 1\n./sounds//bang.wav 4\nSounds\\Loud.wav 5\nsounds/music -1\n= 4\n"},
        {"sounds/music", 0, "sounds/music/theme.ogg 7\n= 1\n"},
        {"a", 0, "a/b 3\n= 1\n"},
        {"deep", 0, "deep/er -1\n= 1\n"},
        {"deep//er/./est", 0, "deep/er/est/x 6\n= 1\n"},
        {"DEEP/ER", c_Case, "deep/er/est -1\n= 1\n"},
        // No entry lies in these.
        {"DEEP/ER", 0, "= -1\n"},
        {"empty", 0, "= -1\n"},
        {"top.txt", 0, "= -1\n"},
        {"a/b", 0, "= -1\n"},
        {"missing", c_Both, "= -1\n"},
        {"Sounds", 0, "= -1\n"},
        {"sounds", 4, "= -1\n"},
        {std::string(129, '/'), 0, "= -1\n"},
    };
    const std::string s_Bytes = PackOf(a_Files);
    for (Source e_Source : c_Sources) {
        const kvl_pack* p_Pack = Open(e_Source, s_Bytes);
        ASSERT_NE(p_Pack, nullptr) << m_Fault;
        for (const Case& str_Case : a_Cases) {
            SCOPED_TRACE("'" + str_Case.Folder + "' as " + std::to_string(str_Case.Match) + ", " +
                         SourceName(e_Source));
            EXPECT_EQ(Listing(p_Pack, str_Case.Folder.data(), str_Case.Folder.size(), str_Case.Match),
                      str_Case.Expected);
        }
        // A visit that returns non-zero stops the listing, and is counted.
        EXPECT_EQ(Listing(p_Pack, "", 0, 0, 2), "top.txt 0\nsounds -1\n= 2\n");
        // A null folder of no bytes is the top; of some bytes, nothing.
        EXPECT_EQ(Listing(p_Pack, nullptr, 0, c_Both), Listing(p_Pack, "", 0, c_Both));
        // The null pointer counts as the top only with length 0; a length of 1 promises a byte
        // that is not there.
        EXPECT_EQ(Listing(p_Pack, nullptr, 1, 0), "= -1\n");
        EXPECT_EQ(kvl_list(p_Pack, "", 0, 0, nullptr, nullptr), -1);
    }
    EXPECT_EQ(Listing(nullptr, "", 0, 0), "= -1\n");
    // A pack without entries has not even a top folder to list: the result is -1 and not 0.
    EXPECT_EQ(Listing(Open(Source::Memory, PackOf({})), "", 0, c_Both), "= -1\n");

    // The C++ layer: visits until the visitor says no more.
    kvlpack::Pack str_Pack;
    ASSERT_TRUE(str_Pack.OpenMemory(s_Bytes.data(), s_Bytes.size()));
    std::string s_Seen;
    // The visitor's result means the opposite of the C callback's: true goes on and false stops,
    // where the C callback stops on non-zero. Here it stops at the folder, which is the fourth
    // visit and is still counted.
    long i_Visits = str_Pack.List("Sounds", c_Both, [&](std::string_view s_Name, long i_Index) {
        s_Seen += std::string(s_Name) + " " + std::to_string(i_Index) + "\n";
        return i_Index >= 0;
    });
    EXPECT_EQ(s_Seen, "sounds/boom.wav 1\n./sounds//bang.wav 4\nSounds\\Loud.wav 5\nsounds/music -1\n");
    EXPECT_EQ(i_Visits, 4);
    EXPECT_EQ(str_Pack.List("sounds", 0, [](std::string_view, long) { return false; }), 1);
}

TEST_F(KvlApi, OpenFaultSaysWhatKindOfFaultItIs) {
    fs::create_directory(m_Dir / "folder");
    struct Case {
        const char* What;
        std::string Path;
        kvl_fault Kind;
        std::string Text;
    };
    // The first case must stay a pack that opens: its path is used again in each round to show
    // that a success clears the fault. "hello, world\n" is 13 bytes, fewer than a header has.
    const Case a_Cases[] = {
        {"a pack", Put(Example()), KVL_FAULT_NONE, "(untouched)"},
        {"no such file", (m_Dir / "missing.kvl").string(), KVL_FAULT_NO_FILE, "no such file"},
        {"a folder", (m_Dir / "folder").string(), KVL_FAULT_FOLDER, "it is a folder"},
        {"not a pack", Put("hello, world\n"), KVL_FAULT_NOT_A_PACK,
         "not a pack: the file is 13 bytes long, shorter than the 20-byte header"},
        {"a damaged table", Put(ExampleWith(156, 0)), KVL_FAULT_NOT_A_PACK,
         "not a pack: entry 1 at offset 156 has an empty FileName"},
    };
    for (const Case& str_Case : a_Cases) {
        SCOPED_TRACE(str_Case.What);
        // Starts at a kind that no case expects, so KVL_FAULT_NONE after a success shows that the
        // call wrote it. The text, in contrast, is left alone on success and stays "(untouched)".
        kvl_fault e_Kind = KVL_FAULT_MEMORY;
        char a_Fault[160] = "(untouched)";
        kvl_pack* p_Pack = kvl_open_fault(str_Case.Path.c_str(), &e_Kind, a_Fault, sizeof a_Fault);
        EXPECT_EQ(p_Pack != nullptr, str_Case.Kind == KVL_FAULT_NONE);
        // Null in the failing cases, which kvl_close accepts. The pack is closed here because it
        // never entered m_Open.
        kvl_close(p_Pack);
        EXPECT_EQ(e_Kind, str_Case.Kind);
        EXPECT_EQ(a_Fault, str_Case.Text);

        // The C++ layer gives the same, and only for the last Open.
        kvlpack::Pack str_Pack;
        EXPECT_EQ(str_Pack.Open(str_Case.Path.c_str()), str_Case.Kind == KVL_FAULT_NONE);
        EXPECT_EQ(str_Pack.FaultKind(), str_Case.Kind);
        EXPECT_EQ(str_Pack.Fault(), str_Case.Kind == KVL_FAULT_NONE ? "" : str_Case.Text);
        // A good Open and a Close after the failure must leave neither kind nor text behind.
        ASSERT_TRUE(str_Pack.Open(a_Cases[0].Path.c_str()));
        str_Pack.Close();
        EXPECT_EQ(str_Pack.FaultKind(), KVL_FAULT_NONE);
        EXPECT_STREQ(str_Pack.Fault(), "");
    }
    kvl_fault e_Kind = KVL_FAULT_NONE;
    EXPECT_EQ(kvl_open_fault(nullptr, &e_Kind, nullptr, 0), nullptr);
    EXPECT_EQ(e_Kind, KVL_FAULT_NO_FILE);
    // The kind may be left out as well as the text, leaving only the null result.
    EXPECT_EQ(kvl_open_fault((m_Dir / "missing.kvl").string().c_str(), nullptr, nullptr, 0), nullptr);

    // From memory, the C++ layer tells bytes that are not a pack.
    kvlpack::Pack str_Memory;
    EXPECT_FALSE(str_Memory.OpenMemory("hello", 5));
    EXPECT_EQ(str_Memory.FaultKind(), KVL_FAULT_NOT_A_PACK);
    EXPECT_FALSE(str_Memory.OpenMemory(nullptr, 5));
    // Null bytes count as nothing to open, hence the kind of a missing file, while the 5 bytes of
    // "hello" above are there but are no pack.
    EXPECT_EQ(str_Memory.FaultKind(), KVL_FAULT_NO_FILE);
    EXPECT_STREQ(str_Memory.Fault(), "no bytes were given");
}

TEST(KvlVersion, IsTheBuildsVersion) {
    EXPECT_STREQ(kvl_version(), KVL_TEST_VERSION);
    EXPECT_EQ(kvlpack::Version(), kvl_version());
}

// ---------------------------------------------------------------------------
// Threads: an open pack is only read, so that any number of threads may use
// it at once; the tsan preset runs these under ThreadSanitizer.

TEST_F(KvlApi, EightThreadsFindViewAndReadEveryEntry) {
    std::vector<File> a_Files;
    for (int i = 0; i < 3000; ++i) {
        std::string s_Content;
        // Sizes run from 0 to 60, so empty entries are among them. The cast keeps the low byte of
        // i * 7 + j, which gives neighbouring entries different content, so one entry's bytes
        // returned for another would be noticed.
        for (int j = 0; j < i % 61; ++j)
            s_Content.push_back(static_cast<char>(i * 7 + j));
        a_Files.push_back({"dir" + std::to_string(i % 13) + "/entry-" + std::to_string(i), s_Content});
    }
    const std::string s_Bytes = PackOf(a_Files);
    for (Source e_Source : c_Sources) {
        SCOPED_TRACE(SourceName(e_Source));
        const kvl_pack* p_Pack = Open(e_Source, s_Bytes);
        ASSERT_NE(p_Pack, nullptr) << m_Fault;
        // One counter for each thread, so none writes where another does and no lock is needed.
        // The threads only count, and the expectation runs on the test's thread after the joins.
        std::vector<int> a_Wrong(8, 0);
        std::vector<std::thread> a_Threads;
        for (std::size_t t = 0; t < 8; ++t)
            a_Threads.emplace_back([&, t] {
                // Each thread starts at its own place, so that they meet.
                for (std::size_t k = 0; k < a_Files.size(); ++k) {
                    // 375 is 3000 / 8, so the starting points are spread evenly: thread 0 starts
                    // at entry 0 and thread 7 at 2625. The remainder wraps round, so each thread
                    // still covers every entry once.
                    std::size_t i = (k + t * 375) % a_Files.size();
                    const File& str_File = a_Files[i];
                    bool b_Right =
                        kvl_find(p_Pack, str_File.Name.data(), str_File.Name.size()) == static_cast<long>(i) &&
                        NameOf(p_Pack, i) == str_File.Name && ViewOf(p_Pack, i) == str_File.Content &&
                        ReadOf(p_Pack, i, 0, str_File.Content.size()) == str_File.Content;
                    a_Wrong[t] += b_Right ? 0 : 1;
                }
            });
        // The threads hold references to a_Files, a_Wrong and p_Pack, so all must have ended
        // before the counters are read and those locals go away.
        for (std::thread& h_Thread : a_Threads)
            h_Thread.join();
        EXPECT_EQ(a_Wrong, std::vector<int>(8, 0));
    }
}

TEST_F(KvlApi, EightThreadsFindByMatchAndListFromTheFirstCall) {
    std::vector<File> a_Files;
    a_Files.reserve(3000);
    for (int i = 0; i < 3000; ++i)
        a_Files.push_back({"Dir" + std::to_string(i % 13) + "\\Entry-" + std::to_string(i), ""});
    const std::string s_Bytes = PackOf(a_Files);
    // A freshly opened pack on which nothing has been looked up yet, so the first forgiving lookup
    // falls inside the threads.
    const kvl_pack* p_Pack = Open(Source::Memory, s_Bytes);
    ASSERT_NE(p_Pack, nullptr) << m_Fault;
    std::vector<int> a_Wrong(8, 0);
    std::vector<std::thread> a_Threads;
    // Every thread asks at once, so that they meet while the indexes are
    // built.
    for (std::size_t t = 0; t < 8; ++t)
        a_Threads.emplace_back([&, t] {
            for (std::size_t k = 0; k < a_Files.size(); ++k) {
                std::size_t i = (k + t * 375) % a_Files.size();
                std::string s_Asked = "dir" + std::to_string(i % 13) + "/entry-" + std::to_string(i);
                // Goes through the values 1, 2 and 3 by entry and thread, so that at one moment
                // different threads ask with different flags. Only c_Both finds the entry; the
                // other two must give -1.
                unsigned u_Match = 1 + static_cast<unsigned>((i + t) % 3);
                long i_Want = u_Match == c_Both ? static_cast<long>(i) : -1;
                a_Wrong[t] += kvl_find_match(p_Pack, s_Asked.data(), s_Asked.size(), u_Match) == i_Want ? 0 : 1;
                // Lists a folder on every hundredth lookup, 30 times in each thread, so listings
                // and lookups overlap.
                if (k % 100 == 0) {
                    long i_Files = kvl_list(
                        p_Pack, "DIR7", 4, u_Match | c_Separators,
                        [](void*, const char*, std::size_t, long) { return 0; }, nullptr);
                    // Separators alone leave "DIR7" unlike Dir7, hence -1. Otherwise both flags
                    // are set, and the folder holds the entries 7, 20, 33 up to 2997: (2997 - 7) /
                    // 13 + 1 = 231 files, each one visit.
                    a_Wrong[t] += i_Files == (u_Match == c_Separators ? -1 : 231) ? 0 : 1;
                }
            }
        });
    for (std::thread& h_Thread : a_Threads)
        h_Thread.join();
    EXPECT_EQ(a_Wrong, std::vector<int>(8, 0));
}

}  // namespace

// ---------------------------------------------------------------------------
// Extraction through the C++ layer: every chosen entry reported once, in
// table order, on this thread, with kvlunpack's words, the same at any number
// of workers, from a file and from memory; the names given choose entries and
// folders, and one in neither is reported first.

namespace {

// The whole file as bytes, or "(missing)" when it cannot be opened, so that a file never written
// differs from an empty one.
std::string ReadWhole(const fs::path& s_Path) {
    std::string s_Bytes;
    std::FILE* h_File = std::fopen(s_Path.string().c_str(), "rb");
    if (h_File == nullptr)
        return "(missing)";
    char a_Block[256];
    for (std::size_t u_Got; (u_Got = std::fread(a_Block, 1, sizeof a_Block, h_File)) > 0;)
        s_Bytes.append(a_Block, u_Got);
    std::fclose(h_File);
    return s_Bytes;
}

}  // namespace

TEST_F(KvlApi, ExtractReportsEachEntryInTableOrderAtAnyJobCount) {
    // One entry for each outcome: a plain name, a leading ".." that is dropped, a ".." further in
    // that is refused, a backslash that becomes a folder, and a name whose file is already there.
    const std::string s_Pack =
        PackOf({{"a.txt", "abc"}, {"../up", "u"}, {"d/../../x", "x"}, {"dir\\b", "b"}, {"keep", "new"}});
    const std::string s_Expected =
        "0 extracted a.txt\n"
        "1 extracted up\n"
        "2 refused - File 'd/../../x' holds a '..' component, not extracted!\n"
        "3 extracted dir/b\n"
        "4 refused keep File 'keep' is already there, not replaced (-o replaces it)!\n";
    for (Source e_Source : c_Sources) {
        for (unsigned u_Jobs : {1U, 8U}) {
            SCOPED_TRACE(std::string(SourceName(e_Source)) + ", " + std::to_string(u_Jobs) + " jobs");
            kvlpack::Pack str_Pack;
            // Stored anew in each round and kept by the fixture, so the bytes outlive str_Pack.
            m_Memory.push_back(s_Pack);
            ASSERT_TRUE(e_Source == Source::File ? str_Pack.Open(Put(s_Pack).c_str())
                                                 : str_Pack.OpenMemory(m_Memory.back().data(), s_Pack.size()));
            // A separate folder for each source and job count. Otherwise the second round would
            // find the first one's files in place and refuse them all.
            fs::path s_Out = m_Dir / ("out" + std::to_string(u_Jobs) + SourceName(e_Source));
            fs::create_directory(s_Out);
            // Puts a file in the way of entry 4. Its "old" must still be there at the end, since
            // the options do not ask for replacing.
            std::FILE* h_Keep = std::fopen((s_Out / "keep").string().c_str(), "wb");
            ASSERT_NE(h_Keep, nullptr);
            std::fputs("old", h_Keep);
            std::fclose(h_Keep);
            // The first field holds the size of the struct itself, and kvl_extract refuses a size
            // it does not know.
            kvl_extract_options str_Options = {sizeof str_Options, u_Jobs, 0, 0, nullptr, 0};
            std::string s_Said;
            std::thread::id u_Caller = std::this_thread::get_id();
            // Collects over all reports whether each came on the thread that called Extract. With
            // 8 jobs that is not a given, and the unlocked append to s_Said depends on it.
            bool b_OnCaller = true;
            int i_Status = str_Pack.Extract(s_Out.string().c_str(), &str_Options,
                                            [&](long i, kvl_outcome e_Outcome, const char* c_Path, const char* c_Why) {
                                                b_OnCaller = b_OnCaller && std::this_thread::get_id() == u_Caller;
                                                s_Said += std::to_string(i) +
                                                          (e_Outcome == KVL_EXTRACTED ? " extracted " : " refused ") +
                                                          (c_Path == nullptr ? "-" : c_Path) +
                                                          (c_Why == nullptr ? "" : std::string(" ") + c_Why) + "\n";
                                            });
            // 1 means that the extraction ran but at least one entry was refused; the others were
            // still written.
            EXPECT_EQ(i_Status, 1);
            EXPECT_TRUE(b_OnCaller);
            EXPECT_EQ(s_Said, s_Expected);
            EXPECT_EQ(ReadWhole(s_Out / "a.txt"), "abc");
            EXPECT_EQ(ReadWhole(s_Out / "up"), "u");
            EXPECT_EQ(ReadWhole(s_Out / "dir" / "b"), "b");
            EXPECT_EQ(ReadWhole(s_Out / "keep"), "old");
        }
    }
}

TEST_F(KvlApi, ExtractChoosesNamesAndFoldersAndSaysWhichAreMissing) {
    kvl_pack* p_Pack = Open(Source::Memory, PackOf({{"top", "t"}, {"dir\\b", "b"}, {"dir/c/d", "d"}, {"other", "o"}}));
    ASSERT_NE(p_Pack, nullptr);
    // A mix of names that are in the pack and names that are not, out of table order. "dir/"
    // chooses a folder, and takes in dir\b as well as dir/c/d.
    const char* const a_Names[] = {"nope", "dir/", "top", "none\\"};
    kvl_extract_options str_Options = {sizeof str_Options, 0, 0, 1, a_Names, 4};
    std::string s_Said;
    auto Report = [](void* p_Said, long i, kvl_outcome e_Outcome, const char* c_Path, const char* c_Why) {
        *static_cast<std::string*>(p_Said) += std::to_string(i) + " " + std::to_string(e_Outcome) + " " +
                                              (c_Path == nullptr ? "-" : c_Path) + " " +
                                              (c_Why == nullptr ? "-" : c_Why) + "\n";
    };
    // The two missing names are reported first, in the order given and with index -1. The chosen
    // entries follow in table order, not in the order of a_Names: "top" is named after "dir/" but
    // comes first as entry 0.
    EXPECT_EQ(kvl_extract(p_Pack, m_Dir.string().c_str(), &str_Options, Report, &s_Said, m_Fault, sizeof m_Fault), 1);
    EXPECT_EQ(s_Said,
              "-1 1 nope File 'nope' is not in the pack!\n"
              "-1 1 none\\ File 'none\\' is not in the pack!\n"
              "0 0 top -\n"
              "1 0 dir/b -\n"
              "2 0 dir/c/d -\n");
    EXPECT_EQ(ReadWhole(m_Dir / "dir" / "c" / "d"), "d");
    // Named by nothing in a_Names, so it must not be written.
    EXPECT_EQ(ReadWhole(m_Dir / "other"), "(missing)");
    // Every entry chosen and extracted: 0.
    str_Options.names_count = 0;
    str_Options.names = nullptr;
    // A new folder, so the files written by the first extraction are not in the way and the result
    // can be 0.
    fs::create_directory(m_Dir / "all");
    EXPECT_EQ(
        kvl_extract(p_Pack, (m_Dir / "all").string().c_str(), &str_Options, nullptr, nullptr, m_Fault, sizeof m_Fault),
        0);
    EXPECT_EQ(ReadWhole(m_Dir / "all" / "other"), "o");
}

TEST_F(KvlApi, ExtractThatCannotStartReportsNothing) {
    kvl_pack* p_Pack = Open(Source::Memory, PackOf({{"a", "a"}}));
    ASSERT_NE(p_Pack, nullptr);
    // Stays 0 throughout: each failure below comes before the first report and is told by the
    // result of -1 and, where it is checked, the text in m_Fault.
    int i_Reports = 0;
    auto Count = [](void* p_Count, long, kvl_outcome, const char*, const char*) { ++*static_cast<int*>(p_Count); };
    // A relative name, shown as given: no separator of the platform in it.
    std::string s_Missing = "kvl-api-test-no-such-folder";
    EXPECT_EQ(kvl_extract(p_Pack, s_Missing.c_str(), nullptr, Count, &i_Reports, m_Fault, sizeof m_Fault), -1);
    EXPECT_EQ(std::string(m_Fault), "Can not open folder '" + s_Missing + "'!");
    // One byte less than the real size, so the struct is refused by its size before its other
    // fields count.
    kvl_extract_options str_Short = {sizeof str_Short - 1, 0, 0, 0, nullptr, 0};
    EXPECT_EQ(kvl_extract(p_Pack, m_Dir.string().c_str(), &str_Short, Count, &i_Reports, m_Fault, sizeof m_Fault), -1);
    EXPECT_EQ(std::string(m_Fault), "The options are of an unknown size!");
    // Claims two names but gives no array; this must fail and not be read as "no names", which
    // would extract everything.
    kvl_extract_options str_NoNames = {sizeof str_NoNames, 0, 0, 0, nullptr, 2};
    EXPECT_EQ(kvl_extract(p_Pack, m_Dir.string().c_str(), &str_NoNames, Count, &i_Reports, m_Fault, sizeof m_Fault),
              -1);
    EXPECT_EQ(kvl_extract(nullptr, m_Dir.string().c_str(), nullptr, Count, &i_Reports, m_Fault, sizeof m_Fault), -1);
    EXPECT_EQ(i_Reports, 0);
    // The folder itself was usable in the last three calls, so this shows that none of them wrote
    // the entry before failing.
    EXPECT_EQ(ReadWhole(m_Dir / "a"), "(missing)");
}
