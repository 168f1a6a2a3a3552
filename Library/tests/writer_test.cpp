// SPDX-License-Identifier: MIT
// The writer, kvl_writer_* and kvlpack::Writer: the bytes it commits against
// packs written out here from the format's layout, every rule refused with its
// reason, and every failed commit leaving the path as it was with nothing
// beside it. These run on every platform; writer_fs_test.cpp adds what needs
// file systems mounted for the test.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <kvlpack/kvlpack.h>
#include <kvlpack/kvlpack.hpp>

#include "layout_pack.h"

namespace fs = std::filesystem;

namespace {

std::string Slurp(const fs::path& s_Path) {
    std::ifstream h_File(s_Path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(h_File), std::istreambuf_iterator<char>());
}

void Spill(const fs::path& s_Path, const std::string& s_Bytes) {
    std::ofstream h_File(s_Path, std::ios::binary | std::ios::trunc);
    h_File.write(s_Bytes.data(), static_cast<std::streamsize>(s_Bytes.size()));
}

// Every name in a folder, with the size and a hash of each file's bytes
// ("<folder>" for a folder): a folder as one value, to compare before and
// after.
std::map<std::string, std::string> Listing(const fs::path& s_Dir) {
    std::map<std::string, std::string> a_Listing;
    for (const fs::directory_entry& str_Entry : fs::directory_iterator(s_Dir)) {
        std::string s_Name = str_Entry.path().filename().string();
        std::string s_Bytes = str_Entry.is_directory() ? "" : Slurp(str_Entry.path());
        a_Listing[s_Name] = str_Entry.is_directory() ? "<folder>"
                                                     : std::to_string(s_Bytes.size()) + " bytes, hash " +
                                                           std::to_string(std::hash<std::string>()(s_Bytes));
    }
    return a_Listing;
}

// The listing without the writer's temporary file: while a writer is open,
// Windows shows it under its hidden name (elsewhere it has no name yet, or is
// named only at commit), and it must be gone once the commit has failed.
std::map<std::string, std::string> WithoutTemp(std::map<std::string, std::string> a_Listing) {
    for (auto it = a_Listing.begin(); it != a_Listing.end();)
        it = it->first.rfind(".out.kvl.", 0) == 0 ? a_Listing.erase(it) : std::next(it);
    return a_Listing;
}

// How each entry of a case reaches the writer.
enum class Via { Memory, Files, Both };

const char* ViaName(Via e_Via) {
    return e_Via == Via::Memory ? "from memory" : e_Via == Via::Files ? "from files" : "from both";
}

// A fresh folder for each test, removed after it.
class KvlWriter : public testing::Test {
public:
    void SetUp() override {
        std::random_device u_Random;
        std::error_code u_Error;
        for (int i = 0; i < 100 && m_Dir.empty(); ++i) {
            fs::path s_Try = fs::temp_directory_path() / ("kvl-writer-test-" + std::to_string(u_Random()));
            if (fs::create_directory(s_Try, u_Error))
                m_Dir = s_Try;
        }
        ASSERT_FALSE(m_Dir.empty());
    }
    void TearDown() override {
        std::error_code u_Error;
        fs::permissions(m_Dir, fs::perms::owner_all, fs::perm_options::add, u_Error);
        fs::remove_all(m_Dir, u_Error);
    }

    std::string At(const std::string& s_Name) const { return (m_Dir / s_Name).string(); }

    // Commits a_Files to s_Pack, each added as e_Via says (Both: every other
    // one from a file), with the reason in m_Fault on failure.
    bool Write(const std::string& s_Pack, const std::vector<File>& a_Files, Via e_Via) {
        kvl_writer* p_Writer = kvl_writer_open(s_Pack.c_str(), m_Fault, sizeof m_Fault);
        if (p_Writer == nullptr)
            return false;
        for (std::size_t i = 0; i < a_Files.size(); ++i) {
            const File& str_File = a_Files[i];
            int i_Added;
            if (e_Via == Via::Files || (e_Via == Via::Both && i % 2 == 1)) {
                std::string s_Input = At("in" + std::to_string(i));
                Spill(s_Input, str_File.Content);
                i_Added = kvl_writer_add_file(p_Writer, str_File.Name.data(), str_File.Name.size(), s_Input.c_str());
            } else {
                i_Added = kvl_writer_add(p_Writer, str_File.Name.data(), str_File.Name.size(), str_File.Content.data(),
                                         str_File.Content.size());
            }
            EXPECT_EQ(i_Added, 0) << kvl_writer_fault(p_Writer);
        }
        return kvl_writer_commit(p_Writer, m_Fault, sizeof m_Fault) == 0;
    }

    fs::path m_Dir;
    char m_Fault[1024] = {};
};

// A few MiB of bytes that repeat nowhere nearby, so that a part copied to the
// wrong place shows.
std::string Noise(std::size_t u_Size, unsigned u_Seed) {
    std::mt19937 u_Random(u_Seed);
    std::string s_Bytes(u_Size, '\0');
    for (char& c_Byte : s_Bytes)
        c_Byte = static_cast<char>(u_Random());
    return s_Bytes;
}

struct BytesCase {
    const char* Name;
    std::vector<File> Files;
};

const std::string c_Long(128, 'L');

const BytesCase c_BytesCases[] = {
    {"NoEntries", {}},
    {"OneEntry", {{"a.txt", "abc\n"}}},
    {"EmptyEntries", {{"empty", ""}, {"also empty", ""}, {"x", "x"}, {"last empty", ""}}},
    {"RepeatedNames", {{"same", "first"}, {"other", "o"}, {"same", ""}, {"same", "third"}}},
    {"LongestName", {{c_Long, "the long one"}, {"b", "b"}}},
    {"OddBytes", {{"dir/x", std::string("\0\1\2\xFF", 4)}, {std::string("\x01\x7F\xC3\xA9 \xFF", 6), "odd"}}},
    // Contents larger than the copy buffer, on both sides of its edge.
    {"LargerThanTheBuffer", {{"big", Noise(9 << 20, 1)}, {"small", "s"}, {"bigger", Noise((4 << 20) + 3, 2)}}},
};

// The pack committed holds exactly the bytes of the pack built from the
// layout, whether its entries come from memory, from files, or from both,
// and it replaces an old pack as a new file does.
TEST_F(KvlWriter, CommitsThePackOfTheLayout) {
    for (const BytesCase& str_Case : c_BytesCases) {
        for (Via e_Via : {Via::Memory, Via::Files, Via::Both}) {
            SCOPED_TRACE(std::string(str_Case.Name) + " " + ViaName(e_Via));
            std::string s_Pack = At("out.kvl");
            ASSERT_TRUE(Write(s_Pack, str_Case.Files, e_Via)) << m_Fault;
            EXPECT_STREQ(m_Fault, "");
            EXPECT_EQ(Slurp(s_Pack), PackOf(str_Case.Files));
        }
    }
}

// The most entries a pack holds, and one more refused with its reason.
TEST_F(KvlWriter, HoldsAtMost65535Entries) {
    std::vector<File> a_Files;
    a_Files.reserve(65535);
    for (int i = 0; i < 65535; ++i)
        a_Files.push_back({"f" + std::to_string(i), i % 3 == 0 ? "" : std::to_string(i)});
    kvl_writer* p_Writer = kvl_writer_open(At("out.kvl").c_str(), m_Fault, sizeof m_Fault);
    ASSERT_NE(p_Writer, nullptr) << m_Fault;
    for (const File& str_File : a_Files)
        ASSERT_EQ(kvl_writer_add(p_Writer, str_File.Name.data(), str_File.Name.size(), str_File.Content.data(),
                                 str_File.Content.size()),
                  0);
    EXPECT_EQ(kvl_writer_add(p_Writer, "one more", 8, "x", 1), -1);
    EXPECT_STREQ(kvl_writer_fault(p_Writer), "the pack holds 65535 entries, the most it can");
    ASSERT_EQ(kvl_writer_commit(p_Writer, m_Fault, sizeof m_Fault), 0) << m_Fault;
    EXPECT_EQ(Slurp(At("out.kvl")), PackOf(a_Files));
}

struct RuleCase {
    const char* Name;
    const char* Entry;  // what is added
    std::size_t Length;
    std::uint64_t Size;  // of the bytes given, which are never read
    bool NoBytes;        // bytes is NULL
    bool Full;           // the pack already holds one byte under 4 GiB
    const char* Fault;
};

const std::string c_TooLong(129, 'n');

const RuleCase c_RuleCases[] = {
    {"EmptyName", "", 0, 1, false, false, "the name is empty"},
    {"NullName", nullptr, 3, 1, false, false, "the name is empty"},
    {"NameOf129Bytes", c_TooLong.c_str(), 129, 1, false, false, "the name is longer than 128 bytes"},
    {"ZeroByteInName", "a\0b", 3, 1, false, false, "the name holds a zero byte"},
    {"NoBytes", "a", 1, 1, true, false, "no bytes were given"},
    {"EntryOf4GiB", "huge", 4, 0x100000000ULL, false, false, "'huge' is too large, entries must be under 4 GiB"},
    {"PackOver4GiB", "last", 4, 2, false, true,
     "'last' makes the pack too large, all entries together must be under 4 GiB"},
};

// Each rule an entry can break is refused at once with its reason, and the
// writer goes on: the entries that kept the rules are committed.
TEST_F(KvlWriter, RefusesEveryBrokenRuleAndStaysUsable) {
    static const char a_Bytes[8] = "bytes";
    for (const RuleCase& str_Case : c_RuleCases) {
        if (str_Case.Size > SIZE_MAX)
            continue;  // a 32-bit process cannot even ask
        SCOPED_TRACE(str_Case.Name);
        kvl_writer* p_Writer = kvl_writer_open(At("out.kvl").c_str(), m_Fault, sizeof m_Fault);
        ASSERT_NE(p_Writer, nullptr) << m_Fault;
        ASSERT_EQ(kvl_writer_add(p_Writer, "ok", 2, "ok", 2), 0);
        EXPECT_STREQ(kvl_writer_fault(p_Writer), "");
        // Filled to one byte under 4 GiB, only a size of 2 or more breaks the
        // limit of the whole. The bytes claimed are never read: such a writer
        // is discarded.
        std::size_t u_Fill = str_Case.Full ? 0xFFFFFFFFULL - 3 : 0;
        ASSERT_EQ(kvl_writer_add(p_Writer, "fill", 4, a_Bytes, u_Fill), 0);
        EXPECT_EQ(kvl_writer_add(p_Writer, str_Case.Entry, str_Case.Length, str_Case.NoBytes ? nullptr : a_Bytes,
                                 static_cast<std::size_t>(str_Case.Size)),
                  -1);
        EXPECT_STREQ(kvl_writer_fault(p_Writer), str_Case.Fault);
        ASSERT_EQ(kvl_writer_add(p_Writer, "then", 4, "t", 1), 0);
        EXPECT_STREQ(kvl_writer_fault(p_Writer), "");
        if (str_Case.Full) {
            kvl_writer_discard(p_Writer);
            continue;
        }
        ASSERT_EQ(kvl_writer_commit(p_Writer, m_Fault, sizeof m_Fault), 0) << m_Fault;
        EXPECT_EQ(Slurp(At("out.kvl")), PackOf({{"ok", "ok"}, {"fill", ""}, {"then", "t"}}));
    }
}

// A file that is not there, or not a regular file, is refused when added;
// a null writer or file is refused without a fault to keep; an empty entry
// needs no bytes.
TEST_F(KvlWriter, RefusesWhatIsNoRegularFile) {
    fs::create_directory(At("folder"));
    kvl_writer* p_Writer = kvl_writer_open(At("out.kvl").c_str(), m_Fault, sizeof m_Fault);
    ASSERT_NE(p_Writer, nullptr) << m_Fault;
    for (const std::string& s_File : {At("missing"), At("folder")}) {
        EXPECT_EQ(kvl_writer_add_file(p_Writer, "a", 1, s_File.c_str()), -1);
        EXPECT_EQ(kvl_writer_fault(p_Writer), "'" + s_File + "' is not a regular file that can be read");
    }
    EXPECT_EQ(kvl_writer_add_file(p_Writer, "a", 1, nullptr), -1);
    EXPECT_STREQ(kvl_writer_fault(p_Writer), "no file was given");
    EXPECT_EQ(kvl_writer_add(p_Writer, "no bytes", 8, nullptr, 0), 0) << "an empty entry needs no bytes";
    EXPECT_EQ(kvl_writer_add(nullptr, "a", 1, "a", 1), -1);
    EXPECT_EQ(kvl_writer_add_file(nullptr, "a", 1, At("missing").c_str()), -1);
    EXPECT_STREQ(kvl_writer_fault(nullptr), "");
    EXPECT_EQ(kvl_writer_commit(nullptr, m_Fault, sizeof m_Fault), -1);
    EXPECT_STREQ(m_Fault, "no writer was given");
    kvl_writer_discard(nullptr);
    ASSERT_EQ(kvl_writer_commit(p_Writer, m_Fault, sizeof m_Fault), 0) << m_Fault;
    EXPECT_EQ(Slurp(At("out.kvl")), PackOf({{"no bytes", ""}}));
}

// A path that cannot take a pack is refused at open, and nothing changes.
TEST_F(KvlWriter, RefusesAPathThatCannotBeWritten) {
    fs::create_directory(At("folder"));
    EXPECT_EQ(kvl_writer_open(At("folder").c_str(), m_Fault, sizeof m_Fault), nullptr);
    EXPECT_EQ(std::string(m_Fault).rfind("'" + At("folder") + "' can not be written: ", 0), 0U) << m_Fault;
    std::string s_Lost = At("no such folder/out.kvl");
    EXPECT_EQ(kvl_writer_open(s_Lost.c_str(), m_Fault, sizeof m_Fault), nullptr);
    EXPECT_EQ(std::string(m_Fault).rfind("'" + s_Lost + "' can not be written: ", 0), 0U) << m_Fault;
    EXPECT_EQ(kvl_writer_open(nullptr, m_Fault, sizeof m_Fault), nullptr);
    EXPECT_STREQ(m_Fault, "no path was given");
    EXPECT_EQ(Listing(m_Dir), (std::map<std::string, std::string>{{"folder", "<folder>"}}));
}

// An empty path is refused at open, before anything is looked at.
TEST_F(KvlWriter, RefusesAnEmptyPath) {
    EXPECT_EQ(kvl_writer_open("", m_Fault, sizeof m_Fault), nullptr);
    EXPECT_STREQ(m_Fault, "the path is empty");
    EXPECT_EQ(Listing(m_Dir), (std::map<std::string, std::string>{}));
}

// What a commit told its progress: every (done, total) in order, and a
// non-zero return at call number CancelAt (0: never).
struct ProgressLog {
    std::vector<std::pair<unsigned long long, unsigned long long>> Calls;
    std::size_t CancelAt = 0;
};

extern "C" int LogProgress(void* p_Context, unsigned long long u_Done, unsigned long long u_Total) {
    auto* p_Log = static_cast<ProgressLog*>(p_Context);
    p_Log->Calls.emplace_back(u_Done, u_Total);
    return p_Log->Calls.size() == p_Log->CancelAt ? 1 : 0;
}

// Opens a writer on s_Pack holding a_Files, the odd ones from files, with
// p_Log told the commit's progress.
kvl_writer* ProgressWriter(KvlWriter& t, const std::string& s_Pack, const std::vector<File>& a_Files,
                           ProgressLog* p_Log) {
    kvl_writer* p_Writer = kvl_writer_open(s_Pack.c_str(), t.m_Fault, sizeof t.m_Fault);
    if (p_Writer == nullptr)
        return nullptr;
    for (std::size_t i = 0; i < a_Files.size(); ++i) {
        const File& str_File = a_Files[i];
        std::string s_Input = t.At("in" + std::to_string(i));
        Spill(s_Input, str_File.Content);
        EXPECT_EQ(i % 2 == 1
                      ? kvl_writer_add_file(p_Writer, str_File.Name.data(), str_File.Name.size(), s_Input.c_str())
                      : kvl_writer_add(p_Writer, str_File.Name.data(), str_File.Name.size(), str_File.Content.data(),
                                       str_File.Content.size()),
                  0);
    }
    kvl_writer_progress(p_Writer, LogProgress, p_Log);
    return p_Writer;
}

// The content's size, for the progress expected.
unsigned long long ContentSize(const std::vector<File>& a_Files) {
    unsigned long long u_Total = 0;
    for (const File& str_File : a_Files)
        u_Total += str_File.Content.size();
    return u_Total;
}

const std::vector<File> c_ProgressFiles = {
    {"huge", Noise(40 << 20, 4)}, {"file", Noise(20 << 20, 5)}, {"small", "s"}, {"empty", ""}};

// A commit tells its progress between blocks: the bytes written so far, never
// going back, never more than 16 MiB apart, and all of them at the end; the
// pack is the same bytes as without.
TEST_F(KvlWriter, CommitTellsItsProgress) {
    const std::vector<File> a_Cases[] = {c_ProgressFiles, {}, {{"a", "abc"}}};
    for (const std::vector<File>& a_Files : a_Cases) {
        SCOPED_TRACE(std::to_string(a_Files.size()) + " entries");
        ProgressLog str_Log;
        kvl_writer* p_Writer = ProgressWriter(*this, At("out.kvl"), a_Files, &str_Log);
        ASSERT_NE(p_Writer, nullptr) << m_Fault;
        ASSERT_EQ(kvl_writer_commit(p_Writer, m_Fault, sizeof m_Fault), 0) << m_Fault;
        EXPECT_EQ(Slurp(At("out.kvl")), PackOf(a_Files));
        unsigned long long u_Total = ContentSize(a_Files);
        ASSERT_FALSE(str_Log.Calls.empty());
        EXPECT_EQ(str_Log.Calls.back(), std::make_pair(u_Total, u_Total));
        unsigned long long u_Before = 0;
        for (const auto& str_Call : str_Log.Calls) {
            EXPECT_EQ(str_Call.second, u_Total);
            EXPECT_GE(str_Call.first, u_Before);
            EXPECT_LE(str_Call.first - u_Before, 16ULL << 20);
            u_Before = str_Call.first;
        }
    }
}

// A progress that returns non-zero cancels the commit, at its first call as
// at its last: the fault says so, the old pack (or no pack) is exactly as it
// was, and nothing is left beside it.
TEST_F(KvlWriter, ProgressCancelsTheCommit) {
    for (bool b_Old : {false, true}) {
        for (std::size_t u_At : {std::size_t(1), std::size_t(3), std::size_t(0)}) {
            SCOPED_TRACE(std::string(b_Old ? "over an old pack" : "with no pack") + ", cancelled at call " +
                         std::to_string(u_At));
            if (b_Old)
                Spill(At("out.kvl"), "the old pack");
            ProgressLog str_Count;
            kvl_writer* p_Writer = ProgressWriter(*this, At("count.kvl"), c_ProgressFiles, &str_Count);
            ASSERT_NE(p_Writer, nullptr) << m_Fault;
            ASSERT_EQ(kvl_writer_commit(p_Writer, m_Fault, sizeof m_Fault), 0) << m_Fault;
            fs::remove(At("count.kvl"));
            ProgressLog str_Log;
            str_Log.CancelAt = u_At == 0 ? str_Count.Calls.size() : u_At;  // 0: the last call
            p_Writer = ProgressWriter(*this, At("out.kvl"), c_ProgressFiles, &str_Log);
            ASSERT_NE(p_Writer, nullptr) << m_Fault;
            std::map<std::string, std::string> a_Before = WithoutTemp(Listing(m_Dir));
            EXPECT_EQ(kvl_writer_commit(p_Writer, m_Fault, sizeof m_Fault), -1);
            EXPECT_STREQ(m_Fault, "cancelled");
            EXPECT_EQ(str_Log.Calls.size(), str_Log.CancelAt);
            EXPECT_EQ(Listing(m_Dir), a_Before);
            fs::remove(At("out.kvl"));
        }
    }
    kvl_writer_progress(nullptr, LogProgress, nullptr);  // does nothing
}

// A source of kvl_writer_add_source: the bytes of Bytes, Chunk at most at a
// time; failing (-1) or giving more than asked at call FailAt (0: never).
struct StreamSource {
    const std::string* Bytes;
    std::size_t Chunk;
    std::size_t FailAt = 0;
    bool Overfill = false;
    std::size_t Given = 0;
    std::size_t Calls = 0;
};

extern "C" long long GiveStream(void* p_Context, void* p_Into, std::size_t u_Size) {
    auto* p_Source = static_cast<StreamSource*>(p_Context);
    if (++p_Source->Calls == p_Source->FailAt)
        return p_Source->Overfill ? static_cast<long long>(u_Size) + 1 : -1;
    std::size_t u_Part = std::min({u_Size, p_Source->Chunk, p_Source->Bytes->size() - p_Source->Given});
    std::memcpy(p_Into, p_Source->Bytes->data() + p_Source->Given, u_Part);
    p_Source->Given += u_Part;
    return static_cast<long long>(u_Part);
}

// Entries from sources of every chunk size, beside entries from memory and
// from files, and so many that the table spans several blocks: the pack is
// the very bytes of the layout, and the progress knows the whole size only
// once every source is read to its end.
TEST_F(KvlWriter, CommitsEntriesFromSources) {
    std::vector<File> a_Many;
    a_Many.reserve(1000);
    for (int i = 0; i < 1000; ++i)
        a_Many.push_back({"s" + std::to_string(i), std::to_string(i * 7)});
    const std::vector<File> a_Cases[] = {
        {{"big", Noise(9 << 20, 6)}, {"empty", ""}, {"small", "abc"}, {"odd", Noise((1 << 20) + 3, 7)}}, a_Many, {}};
    const std::size_t a_Chunks[] = {1, 7, 4096, std::size_t(1) << 30};
    for (const std::vector<File>& a_Files : a_Cases) {
        for (std::size_t u_Chunk : a_Chunks) {
            if (u_Chunk == 1 && a_Files.size() == 4)
                continue;  // 10 MiB one byte a call proves nothing more than 7 bytes
            SCOPED_TRACE(std::to_string(a_Files.size()) + " entries, chunks of " + std::to_string(u_Chunk));
            kvl_writer* p_Writer = kvl_writer_open(At("out.kvl").c_str(), m_Fault, sizeof m_Fault);
            ASSERT_NE(p_Writer, nullptr) << m_Fault;
            std::vector<StreamSource> a_Sources;
            a_Sources.reserve(a_Files.size());
            for (std::size_t i = 0; i < a_Files.size(); ++i) {
                const File& str_File = a_Files[i];
                if (i % 3 == 2) {
                    ASSERT_EQ(kvl_writer_add(p_Writer, str_File.Name.data(), str_File.Name.size(),
                                             str_File.Content.data(), str_File.Content.size()),
                              0);
                    continue;
                }
                a_Sources.push_back({&str_File.Content, u_Chunk});
                ASSERT_EQ(kvl_writer_add_source(p_Writer, str_File.Name.data(), str_File.Name.size(), GiveStream,
                                                &a_Sources.back()),
                          0);
            }
            ProgressLog str_Log;
            kvl_writer_progress(p_Writer, LogProgress, &str_Log);
            ASSERT_EQ(kvl_writer_commit(p_Writer, m_Fault, sizeof m_Fault), 0) << m_Fault;
            EXPECT_EQ(Slurp(At("out.kvl")), PackOf(a_Files));
            unsigned long long u_Total = ContentSize(a_Files);
            ASSERT_FALSE(str_Log.Calls.empty());
            EXPECT_EQ(str_Log.Calls.back(), std::make_pair(u_Total, u_Total));
            // The whole size is 0 until the sources have ended, then known.
            bool b_Known = false;
            for (const auto& str_Call : str_Log.Calls) {
                b_Known = b_Known || str_Call.second != 0;
                EXPECT_EQ(str_Call.second, b_Known ? u_Total : 0U);
            }
            if (a_Files.size() == 4) {
                EXPECT_EQ(str_Log.Calls.front().second, 0U) << "the big source is read over several blocks";
            }
        }
    }
}

// A source that fails, or gives more than it was asked, fails the commit
// naming its entry; the old pack stays, with nothing beside it. A source
// added wrongly is refused.
TEST_F(KvlWriter, FailingSourceKeepsTheOldPack) {
    const std::string s_Bytes = Noise(3 << 20, 8);
    for (bool b_Overfill : {false, true}) {
        SCOPED_TRACE(b_Overfill ? "more than asked" : "failed");
        Spill(At("out.kvl"), "the old pack");
        kvl_writer* p_Writer = kvl_writer_open(At("out.kvl").c_str(), m_Fault, sizeof m_Fault);
        ASSERT_NE(p_Writer, nullptr) << m_Fault;
        StreamSource str_Source = {&s_Bytes, 4096, 300, b_Overfill};
        ASSERT_EQ(kvl_writer_add(p_Writer, "first", 5, "1", 1), 0);
        ASSERT_EQ(kvl_writer_add_source(p_Writer, "streamed", 8, GiveStream, &str_Source), 0);
        std::map<std::string, std::string> a_Before = WithoutTemp(Listing(m_Dir));
        EXPECT_EQ(kvl_writer_commit(p_Writer, m_Fault, sizeof m_Fault), -1);
        EXPECT_STREQ(m_Fault,
                     b_Overfill ? "'streamed' gave more bytes than it was asked for" : "'streamed' could not be read");
        EXPECT_EQ(Listing(m_Dir), a_Before);
    }
    kvl_writer* p_Writer = kvl_writer_open(At("out.kvl").c_str(), m_Fault, sizeof m_Fault);
    ASSERT_NE(p_Writer, nullptr) << m_Fault;
    EXPECT_EQ(kvl_writer_add_source(p_Writer, "a", 1, nullptr, nullptr), -1);
    EXPECT_STREQ(kvl_writer_fault(p_Writer), "no source was given");
    EXPECT_EQ(kvl_writer_add_source(p_Writer, "", 0, GiveStream, nullptr), -1);
    EXPECT_STREQ(kvl_writer_fault(p_Writer), "the name is empty");
    EXPECT_EQ(kvl_writer_add_source(nullptr, "a", 1, GiveStream, nullptr), -1);
    kvl_writer_discard(p_Writer);
}

// Entries copied from open packs, from a file and from memory, under names
// of their own: the very bytes of the layout. An entry that is not there is
// refused.
TEST_F(KvlWriter, CopiesEntriesFromOpenPacks) {
    const std::vector<File> a_Old = {{"a", "alpha"}, {"big", Noise(3 << 20, 9)}, {"empty", ""}, {"a", "second"}};
    Spill(At("old.kvl"), PackOf(a_Old));
    const std::string s_Memory = PackOf({{"m", "from memory"}});
    kvl_pack* p_File = kvl_open(At("old.kvl").c_str(), m_Fault, sizeof m_Fault);
    ASSERT_NE(p_File, nullptr) << m_Fault;
    kvl_pack* p_Memory = kvl_open_memory(s_Memory.data(), s_Memory.size(), m_Fault, sizeof m_Fault);
    ASSERT_NE(p_Memory, nullptr) << m_Fault;
    kvl_writer* p_Writer = kvl_writer_open(At("out.kvl").c_str(), m_Fault, sizeof m_Fault);
    ASSERT_NE(p_Writer, nullptr) << m_Fault;
    ASSERT_EQ(kvl_writer_add_from(p_Writer, "big copy", 8, p_File, 1), 0);
    ASSERT_EQ(kvl_writer_add(p_Writer, "new", 3, "n", 1), 0);
    ASSERT_EQ(kvl_writer_add_from(p_Writer, "a", 1, p_File, 3), 0);
    ASSERT_EQ(kvl_writer_add_from(p_Writer, "e", 1, p_File, 2), 0);
    ASSERT_EQ(kvl_writer_add_from(p_Writer, "m", 1, p_Memory, 0), 0);
    EXPECT_EQ(kvl_writer_add_from(p_Writer, "x", 1, p_File, 4), -1);
    EXPECT_STREQ(kvl_writer_fault(p_Writer), "there is no such entry");
    EXPECT_EQ(kvl_writer_add_from(p_Writer, "x", 1, nullptr, 0), -1);
    EXPECT_STREQ(kvl_writer_fault(p_Writer), "no pack was given");
    ASSERT_EQ(kvl_writer_commit(p_Writer, m_Fault, sizeof m_Fault), 0) << m_Fault;
    kvl_close(p_File);
    kvl_close(p_Memory);
    EXPECT_EQ(Slurp(At("out.kvl")),
              PackOf({{"big copy", a_Old[1].Content}, {"new", "n"}, {"a", "second"}, {"e", ""}, {"m", "from memory"}}));
}

struct ChangeCase {
    const char* Name;
    void (*Change)(const fs::path& s_Input);  // what happens to the input after it was added
    const char* Fault;                        // after the input's name
};

const ChangeCase c_ChangeCases[] = {
    {"Vanished", [](const fs::path& s_Input) { fs::remove(s_Input); }, "' can not be opened"},
    {"Shrank", [](const fs::path& s_Input) { Spill(s_Input, "abc"); },
     "' can not be read whole: it is shorter than when it was added, or a read failed"},
    {"Emptied", [](const fs::path& s_Input) { Spill(s_Input, ""); },
     "' can not be read whole: it is shorter than when it was added, or a read failed"},
    {"Grew", [](const fs::path& s_Input) { Spill(s_Input, Noise((5 << 20) + 1, 3)); },
     "' is longer than when it was added"},
    {"GrewByOneByte", [](const fs::path& s_Input) { Spill(s_Input, Noise(5 << 20, 3) + "!"); },
     "' is longer than when it was added"},
};

// A file that is gone or has changed size by the commit fails it, naming the
// file; the old pack is exactly as it was and nothing is left beside it.
TEST_F(KvlWriter, FailedCommitKeepsTheOldPack) {
    for (const ChangeCase& str_Case : c_ChangeCases) {
        SCOPED_TRACE(str_Case.Name);
        Spill(At("out.kvl"), "the old pack");
        std::string s_Input = At("input");
        Spill(s_Input, Noise(5 << 20, 3));
        kvl_writer* p_Writer = kvl_writer_open(At("out.kvl").c_str(), m_Fault, sizeof m_Fault);
        ASSERT_NE(p_Writer, nullptr) << m_Fault;
        ASSERT_EQ(kvl_writer_add(p_Writer, "first", 5, "1", 1), 0);
        ASSERT_EQ(kvl_writer_add_file(p_Writer, "input", 5, s_Input.c_str()), 0) << kvl_writer_fault(p_Writer);
        ASSERT_EQ(kvl_writer_add(p_Writer, "last", 4, "2", 1), 0);
        str_Case.Change(s_Input);
        std::map<std::string, std::string> a_Before = WithoutTemp(Listing(m_Dir));
        EXPECT_EQ(kvl_writer_commit(p_Writer, m_Fault, sizeof m_Fault), -1);
        EXPECT_EQ(m_Fault, "'" + s_Input + str_Case.Fault);
        EXPECT_EQ(Listing(m_Dir), a_Before);
        fs::remove(s_Input);
    }
}

// Discarding, explicitly or by a Writer going out of scope, leaves the path
// as it was, whether a pack was there or not.
TEST_F(KvlWriter, DiscardLeavesThePathAsItWas) {
    for (bool b_Old : {false, true}) {
        SCOPED_TRACE(b_Old ? "over an old pack" : "where there was none");
        if (b_Old)
            Spill(At("out.kvl"), "the old pack");
        std::map<std::string, std::string> a_Before = Listing(m_Dir);
        kvl_writer* p_Writer = kvl_writer_open(At("out.kvl").c_str(), m_Fault, sizeof m_Fault);
        ASSERT_NE(p_Writer, nullptr) << m_Fault;
        ASSERT_EQ(kvl_writer_add(p_Writer, "a", 1, "a", 1), 0);
        kvl_writer_discard(p_Writer);
        EXPECT_EQ(Listing(m_Dir), a_Before);
        {
            kvlpack::Writer str_Writer;
            ASSERT_TRUE(str_Writer.Open(At("out.kvl").c_str())) << str_Writer.Fault();
            ASSERT_TRUE(str_Writer.Add("a", "a", 1));
        }
        EXPECT_EQ(Listing(m_Dir), a_Before);
    }
}

// The C++ layer: its calls, its faults, a move, and a Writer used when it
// holds none.
TEST_F(KvlWriter, CppWriterWritesAndSaysWhy) {
    Spill(At("input"), "from a file");
    kvlpack::Writer str_Writer;
    EXPECT_FALSE(str_Writer.IsOpen());
    EXPECT_FALSE(str_Writer.Add("a", "a", 1));
    EXPECT_STREQ(str_Writer.Fault(), "no pack is open for writing");
    ASSERT_TRUE(str_Writer.Open(At("out.kvl").c_str())) << str_Writer.Fault();
    EXPECT_STREQ(str_Writer.Fault(), "");
    EXPECT_TRUE(str_Writer.Add("mem", "memory", 6));
    EXPECT_FALSE(str_Writer.Add(std::string(129, 'x'), "x", 1));
    EXPECT_STREQ(str_Writer.Fault(), "the name is longer than 128 bytes");
    EXPECT_TRUE(str_Writer.AddFile("file", At("input").c_str()));
    EXPECT_STREQ(str_Writer.Fault(), "");
    kvlpack::Writer str_Moved(std::move(str_Writer));
    // Moved from, it holds none.
    EXPECT_FALSE(str_Writer.IsOpen());  // NOLINT(bugprone-use-after-move,clang-analyzer-cplusplus.Move)
    ASSERT_TRUE(str_Moved.Commit()) << str_Moved.Fault();
    EXPECT_FALSE(str_Moved.IsOpen());
    EXPECT_STREQ(str_Moved.Fault(), "");
    EXPECT_EQ(Slurp(At("out.kvl")), PackOf({{"mem", "memory"}, {"file", "from a file"}}));
    EXPECT_FALSE(str_Moved.Commit());
    EXPECT_STREQ(str_Moved.Fault(), "no pack is open for writing");

    kvlpack::Writer str_Failing;
    EXPECT_FALSE(str_Failing.Open(m_Dir.string().c_str()));
    EXPECT_EQ(std::string(str_Failing.Fault()).rfind("'" + m_Dir.string() + "' can not be written: ", 0), 0U);
}

// Writers in several threads each commit their own pack, as often as they
// like, with no state shared between them.
TEST_F(KvlWriter, ThreadsCommitTheirOwnPacks) {
    const int c_Threads = 4;
    std::vector<std::vector<File>> a_Files(c_Threads);
    for (int t = 0; t < c_Threads; ++t) {
        for (int i = 0; i < 40; ++i) {
            std::string s_Name = "t" + std::to_string(t) + "/" + std::to_string(i);
            a_Files[t].push_back(
                {s_Name, Noise(static_cast<std::size_t>(i) * 1000, static_cast<unsigned>(t * 100 + i))});
            Spill(At(std::to_string(t) + "-" + std::to_string(i)), a_Files[t].back().Content);
        }
    }
    std::vector<int> a_Failed(c_Threads, 0);
    std::vector<std::thread> a_Threads;
    a_Threads.reserve(c_Threads);
    for (int t = 0; t < c_Threads; ++t) {
        a_Threads.emplace_back([&, t] {
            std::string s_Pack = At("pack" + std::to_string(t) + ".kvl");
            for (int i_Round = 0; i_Round < 10; ++i_Round) {
                kvl_writer* p_Writer = kvl_writer_open(s_Pack.c_str(), nullptr, 0);
                if (p_Writer == nullptr) {
                    ++a_Failed[t];
                    continue;
                }
                for (std::size_t i = 0; i < a_Files[t].size(); ++i) {
                    const File& str_File = a_Files[t][i];
                    std::string s_Input = At(std::to_string(t) + "-" + std::to_string(i));
                    int i_Added = i % 2 == 0 ? kvl_writer_add(p_Writer, str_File.Name.data(), str_File.Name.size(),
                                                              str_File.Content.data(), str_File.Content.size())
                                             : kvl_writer_add_file(p_Writer, str_File.Name.data(), str_File.Name.size(),
                                                                   s_Input.c_str());
                    a_Failed[t] += i_Added != 0 ? 1 : 0;
                }
                a_Failed[t] += kvl_writer_commit(p_Writer, nullptr, 0) != 0 ? 1 : 0;
            }
        });
    }
    for (std::thread& str_Thread : a_Threads)
        str_Thread.join();
    for (int t = 0; t < c_Threads; ++t) {
        EXPECT_EQ(a_Failed[t], 0) << "thread " << t;
        EXPECT_EQ(Slurp(At("pack" + std::to_string(t) + ".kvl")), PackOf(a_Files[t])) << "thread " << t;
    }
}

}  // namespace
