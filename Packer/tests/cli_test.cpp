// SPDX-License-Identifier: MIT
// End-to-end tests: the built kvlpack runs in a fresh directory, and each case
// pins its exit status, all of standard error, and the whole directory after
// the run (the new pack, byte for byte, or everything exactly as it was).
//
// The same cases test the Windows program: this harness, built for the host,
// then runs kvlpack.exe through a launcher (wine). Cases that need what only
// POSIX systems have (signals, resource limits, strace, FIFOs, symbolic links,
// permission bits) are left out there, and a few cases are the Windows
// program's own.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "program_paths.h"
#include "test_support.h"

#if defined(__linux__)
#include <sys/syscall.h>
#endif

namespace fs = std::filesystem;

#ifndef KVL_WINDOWS_PROGRAM
#define KVL_WINDOWS_PROGRAM 0
#endif

namespace {

using namespace kvltest;

const bool c_Windows = KVL_WINDOWS_PROGRAM;

#ifdef KVL_SANITIZED
const bool c_Sanitized = true;
#else
const bool c_Sanitized = false;
#endif

const char* const c_Saving = "KVL:\tSaving file pack...\n";
const char* const c_Done = "KVL:\tDone!\n";
const std::string c_SaveFailed = std::string(c_Saving) +
                                 "KVL:\tCan not save file!\n"
                                 "KVL:\tFile 'out.kvl' can not be saved!\n";
const std::string c_OldPack = "an old pack that a failed run must leave alone\n";

// The Windows program writes its messages in text mode: each line ends in
// CR LF there.
std::string Lines(const std::string& s_Text) {
    return c_Windows ? CrLf(s_Text) : s_Text;
}

std::string Missing(const std::string& s_Name) {
    return "KVL:\tAll files from arguments must exist!\nKVL:\tFile '" + s_Name + "' doesn't exist!\n";
}

// ---------------------------------------------------------------------------
// Running the program.

// Runs kvlpack in s_Dir, its output kept in s_Io; kills it after 60 seconds.
// On Windows the launcher runs it, or the helper that runs it.
RunResult RunKvlpack(const std::string& s_Dir, const std::string& s_Io, RunSpec str_Spec) {
    str_Spec.Program = kvltest::c_KvlpackPath;
    if (c_Windows)
        str_Spec.Launcher.insert(str_Spec.Launcher.begin(), kvltest::c_KvlpackLauncher);
    str_Spec.Cwd = s_Dir;
    str_Spec.Out = s_Io + "/stdout";
    str_Spec.Err = s_Io + "/stderr";
    return kvltest::Run(str_Spec);
}

// ---------------------------------------------------------------------------
// The whole directory as one value: every path with its type, permission bits
// and content (a link with its target, a large file with its size only), so
// that a comparison catches any file made, changed or left behind. Windows
// has no permission bits, so they are left out for its program.

std::string Describe(const std::string& s_Path) {
    struct stat str_Stat;
    if (lstat(s_Path.c_str(), &str_Stat) != 0)
        return "missing";
    char a_Mode[8] = "";
    if (!c_Windows)
        std::snprintf(a_Mode, sizeof a_Mode, "%04o", static_cast<unsigned>(str_Stat.st_mode & 07777));
    if (S_ISLNK(str_Stat.st_mode))
        return "link to " + fs::read_symlink(s_Path).string();
    if (S_ISDIR(str_Stat.st_mode))
        return std::string("directory ") + a_Mode;
    if (S_ISFIFO(str_Stat.st_mode))
        return std::string("fifo ") + a_Mode;
    if (str_Stat.st_size > (64 << 20))
        return std::string("file ") + a_Mode + " of " + std::to_string(str_Stat.st_size) + " bytes";
    return std::string("file ") + a_Mode + ": " + ReadFile(s_Path);
}

Tree Snapshot(const std::string& s_Dir) {
    return kvltest::Snapshot(s_Dir, Describe);
}

std::string PackFile(const std::vector<Input>& a_Files, const char* c_Mode = "0644") {
    return std::string("file ") + (c_Windows ? "" : c_Mode) + ": " + ExpectedPack(a_Files);
}

// A fresh working directory for each test, and beside it one for the
// program's standard output and error.
class Cli : public testing::Test {
public:
    void SetUp() override {
        m_Root = MakeTempFolder("kvlpack-test-");
        ASSERT_NE(m_Root, "");
        m_Dir = m_Root + "/work";
        fs::create_directory(m_Dir);
        fs::create_directory(m_Root + "/io");
    }
    void TearDown() override { RemoveFolder(m_Root); }

    std::string At(const std::string& s_Name) const { return m_Dir + "/" + s_Name; }
    void Put(const std::string& s_Name, const std::string& s_Content, mode_t u_Mode = 0644) const {
        WriteFile(At(s_Name), s_Content, u_Mode);
    }
    void PutSparse(const std::string& s_Name, off_t i_Size) const {
        Put(s_Name, "");
        ASSERT_EQ(truncate(At(s_Name).c_str(), i_Size), 0);
    }
    RunResult Run(const RunSpec& str_Spec) const { return RunKvlpack(m_Dir, m_Root + "/io", str_Spec); }

    // Runs with s_Args and checks the status, all of standard error, that
    // nothing went to standard output, and that the directory is a_Expected.
    void Expect(const RunSpec& str_Spec, int i_Status, const std::string& s_Err, const Tree& a_Expected) const {
        RunResult str_Result = Run(str_Spec);
        EXPECT_EQ(str_Result.Signal, 0);
        EXPECT_EQ(str_Result.Status, i_Status);
        EXPECT_EQ(str_Result.Err, Lines(s_Err));
        EXPECT_EQ(str_Result.Out, "");
        EXPECT_EQ(Snapshot(m_Dir), a_Expected);
    }

    std::string m_Root;
    std::string m_Dir;
};

// ---------------------------------------------------------------------------
// The table of cases run on a plain directory.

// The programs a case applies to: where the systems differ, or where a case
// needs what only one of them has.
enum class Only { Both, Posix, Windows };

struct CliCase {
    const char* Name;
    std::function<void(Cli&)> Setup;  // inputs, and an old out.kvl where it matters
    std::vector<std::string> Args;
    int Status;
    std::string Err;
    std::vector<Input> Packed;  // with status 0: the files the new pack holds
    Only Where = Only::Both;
};

std::vector<std::string> Repeat(const std::string& s_Word, size_t u_Count) {
    return std::vector<std::string>(u_Count, s_Word);
}

const std::string c_Name127 = "n" + std::string(126, 'x');
const std::string c_Name128 = "m" + std::string(127, 'x');
const std::string c_Name129 = "l" + std::string(128, 'x');
const std::string c_Binary("\0\x01\xff\r\n\x1a zero", 11);

void OldPackAnd(Cli& t, const std::vector<Input>& a_Files) {
    t.Put("out.kvl", c_OldPack, 0640);
    for (const Input& str_File : a_Files)
        t.Put(str_File.Name, str_File.Content);
}

// Moves out.kvl to "target" and makes out.kvl the first of i_Links links in
// a row that lead to it.
void LinkChain(Cli& t, int i_Links) {
    fs::rename(t.At("out.kvl"), t.At("target"));
    for (int i = 0; i < i_Links; ++i) {
        std::string s_Link = i == 0 ? "out.kvl" : "chain" + std::to_string(i);
        std::string s_To = i + 1 == i_Links ? "target" : "chain" + std::to_string(i + 1);
        fs::create_symlink(s_To, t.At(s_Link));
    }
}

void PrintTo(const CliCase& str_Case, std::ostream* p_Out) {
    *p_Out << str_Case.Name;
}

class CliCases : public Cli, public testing::WithParamInterface<CliCase> {};

TEST_P(CliCases, Run) {
    const CliCase& str_Case = GetParam();
    str_Case.Setup(*this);
    Tree a_Expected = Snapshot(m_Dir);
    if (str_Case.Status == 0) {
        // The pack lands at the end of any links from out.kvl.
        std::string s_Final = "out.kvl";
        while (a_Expected[s_Final].rfind("link to ", 0) == 0)
            s_Final = a_Expected[s_Final].substr(8);
        bool b_Old = a_Expected[s_Final] != "missing" && !a_Expected[s_Final].empty();
        a_Expected[s_Final] = PackFile(str_Case.Packed, b_Old ? "0640" : "0644");
    }
    RunSpec str_Spec;
    str_Spec.Args = str_Case.Args;
    Expect(str_Spec, str_Case.Status, str_Case.Err, a_Expected);
}

// One case to a row or two, so that the table reads as a table.
// clang-format off
const CliCase a_Cases[] = {
    {"WorkedExample", [](Cli& t) { OldPackAnd(t, {{"a.txt", "abc"}, {"b.bin", ""}}); },
     {"a.txt", "b.bin"}, 0, std::string(c_Saving) + c_Done, {{"a.txt", "abc"}, {"b.bin", ""}}},
    {"NewPackGetsUsualMode", [](Cli& t) { t.Put("a", c_Binary); },
     {"a"}, 0, std::string(c_Saving) + c_Done, {{"a", c_Binary}}},
    {"OneEmptyFile", [](Cli& t) { t.Put("e", ""); },
     {"e"}, 0, std::string(c_Saving) + c_Done, {{"e", ""}}},
    {"AllEmptyFiles", [](Cli& t) { t.Put("e1", ""); t.Put("e2", ""); },
     {"e1", "e2"}, 0, std::string(c_Saving) + c_Done, {{"e1", ""}, {"e2", ""}}},
    {"EmptyBetweenTwo", [](Cli& t) { t.Put("x", "12"); t.Put("e", ""); t.Put("y", "345"); },
     {"x", "e", "y"}, 0, std::string(c_Saving) + c_Done, {{"x", "12"}, {"e", ""}, {"y", "345"}}},
    {"SameFileTwice", [](Cli& t) { t.Put("a", "twice"); },
     {"a", "a"}, 0, std::string(c_Saving) + c_Done, {{"a", "twice"}, {"a", "twice"}}},
    {"DirectoryPartIsStored", [](Cli& t) { fs::create_directory(t.At("sub")); t.Put("sub/c.txt", "c"); },
     {"./sub/c.txt"}, 0, std::string(c_Saving) + c_Done, {{"./sub/c.txt", "c"}}},
    {"SymlinkIsFollowedAndNamedAsGiven", [](Cli& t) { t.Put("a", "A"); fs::create_symlink("a", t.At("l")); },
     {"l"}, 0, std::string(c_Saving) + c_Done, {{"l", "A"}}, Only::Posix},
    {"Names127And128", [](Cli& t) { t.Put(c_Name127, "7"); t.Put(c_Name128, "8"); },
     {c_Name127, c_Name128}, 0, std::string(c_Saving) + c_Done, {{c_Name127, "7"}, {c_Name128, "8"}}},
    {"OutputIsAlsoAnInput", [](Cli& t) { OldPackAnd(t, {{"a", "A"}}); },
     {"a", "out.kvl"}, 0, std::string(c_Saving) + c_Done, {{"a", "A"}, {"out.kvl", c_OldPack}}},
    {"LongerOldPackLeavesNothingBehind", [](Cli& t) { t.Put("out.kvl", std::string(5000, 'o'), 0640); t.Put("a", "a"); },
     {"a"}, 0, std::string(c_Saving) + c_Done, {{"a", "a"}}},
    // A Windows command line holds at most 32,767 characters: far fewer names.
    {"MostFiles", [](Cli& t) { t.Put("e", ""); },
     Repeat("e", 65535), 0, std::string(c_Saving) + c_Done, std::vector<Input>(65535, Input{"e", ""}), Only::Posix},
    {"CrLfAndCtrlZAreKept", [](Cli& t) { t.Put("crlf.txt", "one\r\ntwo\r\n\x1a\r\nend\n\x1a"); },
     {"crlf.txt"}, 0, std::string(c_Saving) + c_Done, {{"crlf.txt", "one\r\ntwo\r\n\x1a\r\nend\n\x1a"}}},
    {"Utf8Names", [](Cli& t) { t.Put("za\u017c\u00f3\u0142\u0107.txt", "pl"); t.Put("\u65e5\u672c.txt", "jp"); },
     {"za\u017c\u00f3\u0142\u0107.txt", "\u65e5\u672c.txt"}, 0, std::string(c_Saving) + c_Done,
     {{"za\u017c\u00f3\u0142\u0107.txt", "pl"}, {"\u65e5\u672c.txt", "jp"}}},
    // The program, not the shell, expands a pattern on Windows.
    {"PatternPacksTheMatches", [](Cli& t) { t.Put("b.txt", "B"); t.Put("a.txt", "A"); t.Put("c.bin", "C"); },
     {"*.txt"}, 0, std::string(c_Saving) + c_Done, {{"a.txt", "A"}, {"b.txt", "B"}}, Only::Windows},
    {"PatternInADirectoryPacksTheMatches",
     [](Cli& t) { fs::create_directory(t.At("sub")); t.Put("sub/x1.txt", "1"); t.Put("sub/x2.txt", "2"); t.Put("sub/y.txt", "y"); },
     {"sub/x?.txt"}, 0, std::string(c_Saving) + c_Done, {{"sub/x1.txt", "1"}, {"sub/x2.txt", "2"}}, Only::Windows},

    {"NoArguments", [](Cli& t) { OldPackAnd(t, {}); },
     {}, 1, "KVL:\tProgram needs one argument or more!\n", {}},
    {"SecondOfThreeMissing", [](Cli& t) { OldPackAnd(t, {{"a", "1"}, {"c", "3"}}); },
     {"a", "b", "c"}, 1, Missing("b"), {}},
    {"LeadingDashIsAName", [](Cli&) {}, {"-v"}, 1, Missing("-v"), {}},
    {"PatternWithoutMatch", [](Cli& t) { OldPackAnd(t, {{"a.txt", "1"}}); },
     {"a.txt", "*.none"}, 1, Missing("*.none"), {}},
    {"DirectoryArgument", [](Cli& t) { OldPackAnd(t, {{"a", "1"}}); fs::create_directory(t.At("d")); },
     {"a", "d"}, 1, Missing("d"), {}},
    {"FifoArgumentDoesNotBlock", [](Cli& t) { OldPackAnd(t, {{"a", "1"}}); mkfifo(t.At("f").c_str(), 0644); },
     {"a", "f"}, 1, Missing("f"), {}, Only::Posix},
    {"DeviceArgument", [](Cli& t) { OldPackAnd(t, {{"a", "1"}}); },
     {"a", "/dev/null"}, 1, Missing("/dev/null"), {}, Only::Posix},
    {"StandardInputArgument", [](Cli& t) { OldPackAnd(t, {{"a", "1"}}); },
     {"a", "/dev/stdin"}, 1, Missing("/dev/stdin"), {}, Only::Posix},
    // A device name is a device on Windows wherever it stands, even with an
    // extension and even where a file of that name is there too.
    {"DeviceNul", [](Cli& t) { OldPackAnd(t, {{"a", "1"}, {"NUL", "n"}}); },
     {"a", "NUL"}, 1, Missing("NUL"), {}, Only::Windows},
    {"DeviceCon", [](Cli& t) { OldPackAnd(t, {{"CON", "c"}}); },
     {"CON"}, 1, Missing("CON"), {}, Only::Windows},
    {"DeviceCom1", [](Cli& t) { OldPackAnd(t, {{"COM1", "c"}}); },
     {"COM1"}, 1, Missing("COM1"), {}, Only::Windows},
    {"DeviceAuxInLowerCase", [](Cli& t) { OldPackAnd(t, {{"aux", "x"}}); },
     {"aux"}, 1, Missing("aux"), {}, Only::Windows},
    {"DeviceNulWithExtension", [](Cli& t) { OldPackAnd(t, {{"a", "1"}, {"nul.txt", "n"}}); },
     {"a", "nul.txt"}, 1, Missing("nul.txt"), {}, Only::Windows},
    {"Name129StopsTheRun", [](Cli& t) { OldPackAnd(t, {{"a", "1"}, {c_Name129, "9"}, {"z", "z"}}); },
     {"a", c_Name129, "z"}, 1, "KVL:\tFile '" + c_Name129 + "' has long name!\n", {}},
    {"OutputIsADirectory", [](Cli& t) { t.Put("a", "1"); fs::create_directory(t.At("out.kvl")); },
     {"a"}, 1, c_SaveFailed, {}},
    // Windows refuses to replace a read-only file, whoever asks.
    {"ReadOnlyOutput", [](Cli& t) { t.Put("a", "1"); t.Put("out.kvl", c_OldPack, 0444); },
     {"a"}, 1, c_SaveFailed, {}, Only::Windows},
    {"TooManyFiles", [](Cli& t) { OldPackAnd(t, {{"e", ""}}); },
     Repeat("e", 65536), 1, "KVL:\tToo many files, at most 65535 can be packed!\n", {}, Only::Posix},
    {"FileOf4GiB", [](Cli& t) { OldPackAnd(t, {{"a", "1"}}); t.PutSparse("huge", 1LL << 32); },
     {"a", "huge"}, 1, "KVL:\tFile 'huge' is too large, files must be under 4 GiB!\n", {}},
    // The largest file there can be, after one byte: the total reaches 4 GiB.
    {"ContentOf4GiB", [](Cli& t) { OldPackAnd(t, {{"a", "1"}}); t.PutSparse("h", (1LL << 32) - 1); },
     {"a", "h"}, 1, "KVL:\tFile 'h' makes the pack too large, all files together must be under 4 GiB!\n", {}},
    // A file that reports a size of 0 but holds more: its bytes would be lost.
    {"FileLongerThanItsSize", [](Cli& t) { OldPackAnd(t, {{"a", "1"}}); },
     {"a", "/proc/self/status"}, 1, "KVL:\tFile '/proc/self/status' changed while it was read, aborting!\n", {},
     Only::Posix},

    // Names are stored byte for byte, control bytes and all; in messages the
    // control bytes are shown escaped, so that a name cannot forge a line.
    {"ControlBytesInAStoredName", [](Cli& t) { t.Put("tab\there\nline", "x"); },
     {"tab\there\nline"}, 0, std::string(c_Saving) + c_Done, {{"tab\there\nline", "x"}}, Only::Posix},
    {"NameCannotForgeALine", [](Cli& t) { OldPackAnd(t, {{"a", "1"}}); },
     {"a", "x'\nKVL:\tDone!\n"}, 1,
     "KVL:\tAll files from arguments must exist!\nKVL:\tFile 'x'\\nKVL:\\tDone!\\n' doesn't exist!\n", {}},
    {"EscapeSequenceAndBackslashInAName", [](Cli& t) { OldPackAnd(t, {{"a", "1"}}); },
     {"a", "\x1b[2J\\\r\x7f\x01"}, 1, Missing("\\x1b[2J\\\\\\r\\x7f\\x01"), {}},
    {"BackslashAloneIsShownAsGiven", [](Cli& t) { OldPackAnd(t, {{"a", "1"}}); },
     {"a", "dir\\file"}, 1, Missing("dir\\file"), {}},
    {"LongNameWithControlBytes", [](Cli& t) { OldPackAnd(t, {{"a", "1"}, {c_Name129 + "\x1b", "9"}}); },
     {"a", c_Name129 + "\x1b"}, 1, "KVL:\tFile '" + c_Name129 + "\\x1b' has long name!\n", {}, Only::Posix},

    // Links are followed as far as the kernel follows them: 40 in a row.
    {"FortyLinksToTheOutput", [](Cli& t) { OldPackAnd(t, {{"a", "a"}}); LinkChain(t, 40); },
     {"a"}, 0, std::string(c_Saving) + c_Done, {{"a", "a"}}, Only::Posix},
    {"FortyOneLinksToTheOutput", [](Cli& t) { OldPackAnd(t, {{"a", "a"}}); LinkChain(t, 41); },
     {"a"}, 1, c_SaveFailed, {}, Only::Posix},
};
// clang-format on

// The cases that apply to the program under test.
std::vector<CliCase> CasesHere() {
    std::vector<CliCase> a_Here;
    for (const CliCase& str_Case : a_Cases)
        if (str_Case.Where == Only::Both || str_Case.Where == (c_Windows ? Only::Windows : Only::Posix))
            a_Here.push_back(str_Case);
    return a_Here;
}

INSTANTIATE_TEST_SUITE_P(Table, CliCases, testing::ValuesIn(CasesHere()),
                         [](const testing::TestParamInfo<CliCase>& str_Info) {
                             return std::string(str_Info.param.Name);
                         });

// ---------------------------------------------------------------------------
// Cases that need a fault, a link or a signal of their own.

TEST_F(Cli, SamePackTwiceGivesSameBytes) {
    Put("a.txt", "abc");
    Put("b.bin", "");
    RunSpec str_Spec;
    str_Spec.Args = {"a.txt", "b.bin"};
    ASSERT_EQ(Run(str_Spec).Status, 0);
    std::string s_First = ReadFile(At("out.kvl"));
    ASSERT_EQ(Run(str_Spec).Status, 0);
    EXPECT_EQ(ReadFile(At("out.kvl")), s_First);
    EXPECT_EQ(s_First.size(), 295U);
}

#if !KVL_WINDOWS_PROGRAM

TEST_F(Cli, NewPackModeFollowsTheUmask) {
    Put("a", "a");
    Tree a_Expected = Snapshot(m_Dir);
    a_Expected["out.kvl"] = PackFile({{"a", "a"}}, "0660");
    RunSpec str_Spec;
    str_Spec.Args = {"a"};
    str_Spec.Umask = 007;
    Expect(str_Spec, 0, std::string(c_Saving) + c_Done, a_Expected);
}

TEST_F(Cli, WriteFailureKeepsTheOldPack) {
    // The file-size limit makes the write of the new pack fail part way; the
    // program, not this test, keeps SIGXFSZ from ending it.
    OldPackAnd(*this, {{"big", std::string(64 << 10, 'b')}});
    RunSpec str_Spec;
    str_Spec.Args = {"big"};
    str_Spec.FileSizeLimit = 16 << 10;
    Expect(str_Spec, 1, c_SaveFailed, Snapshot(m_Dir));
}

TEST_F(Cli, AllocationFailureIsReported) {
    if (c_Sanitized)
        GTEST_SKIP() << "the sanitizers reserve more address space than the limit allows";
    OldPackAnd(*this, {{"a", "1"}});
    PutSparse("large", 512LL << 20);
    RunSpec str_Spec;
    str_Spec.Args = {"a", "large"};
    str_Spec.AddressLimit = 256LL << 20;
    Expect(str_Spec, 1, "KVL:\tNot enough memory, aborting!\n", Snapshot(m_Dir));
}

TEST_F(Cli, RunsOnASmallStack) {
    if (c_Sanitized)
        GTEST_SKIP() << "the sanitizers' own frames need more stack";
    // 32 KiB of stack, where cat and tar need 16: no call of the program takes
    // a large frame, for a new pack or in place of an old one.
    for (bool b_Old : {false, true}) {
        SCOPED_TRACE(b_Old ? "old pack" : "new pack");
        fs::remove(At("out.kvl"));
        if (b_Old)
            OldPackAnd(*this, {});
        Put("a.txt", "abc");
        Put("b.bin", "");
        Tree a_Expected = Snapshot(m_Dir);
        a_Expected["out.kvl"] = PackFile({{"a.txt", "abc"}, {"b.bin", ""}}, b_Old ? "0640" : "0644");
        RunSpec str_Spec;
        str_Spec.Args = {"a.txt", "b.bin"};
        str_Spec.StackLimit = 32 << 10;
        Expect(str_Spec, 0, std::string(c_Saving) + c_Done, a_Expected);
    }
}

TEST_F(Cli, FileShorterThanItsSizeIsRefused) {
    // Files of this kind report a size of a page but deliver only a few bytes.
    const char* a_Candidates[] = {"/sys/kernel/mm/transparent_hugepage/enabled", "/sys/power/state",
                                  "/sys/kernel/profiling"};
    std::string s_Short;
    for (const char* c_Path : a_Candidates) {
        struct stat str_Stat;
        if (stat(c_Path, &str_Stat) == 0 && S_ISREG(str_Stat.st_mode) &&
            ReadFile(c_Path).size() < static_cast<size_t>(str_Stat.st_size)) {
            s_Short = c_Path;
            break;
        }
    }
    if (s_Short.empty())
        GTEST_SKIP() << "no file here reports more bytes than it delivers";
    OldPackAnd(*this, {{"a", "1"}});
    RunSpec str_Spec;
    str_Spec.Args = {"a", s_Short};
    Expect(str_Spec, 1, "KVL:\tCan not read file '" + s_Short + "' whole, aborting!\n", Snapshot(m_Dir));
}

TEST_F(Cli, SymlinkedOutputReplacesItsTarget) {
    fs::create_directory(At("packs"));
    Put("packs/real.kvl", c_OldPack, 0604);
    fs::create_symlink("packs/real.kvl", At("out.kvl"));
    Put("a", "a");
    Tree a_Expected = Snapshot(m_Dir);
    a_Expected["packs/real.kvl"] = PackFile({{"a", "a"}}, "0604");
    RunSpec str_Spec;
    str_Spec.Args = {"a"};
    Expect(str_Spec, 0, std::string(c_Saving) + c_Done, a_Expected);
}

TEST_F(Cli, DanglingSymlinkedOutputCreatesItsTarget) {
    fs::create_directory(At("packs"));
    fs::create_symlink("packs/new.kvl", At("out.kvl"));
    Put("a", "a");
    Tree a_Expected = Snapshot(m_Dir);
    a_Expected["packs/new.kvl"] = PackFile({{"a", "a"}});
    RunSpec str_Spec;
    str_Spec.Args = {"a"};
    Expect(str_Spec, 0, std::string(c_Saving) + c_Done, a_Expected);
}

TEST_F(Cli, OutputLinkedToADeviceIsWrittenInPlace) {
    fs::create_symlink("/dev/null", At("out.kvl"));
    Put("a", "a");
    RunSpec str_Spec;
    str_Spec.Args = {"a"};
    Expect(str_Spec, 0, std::string(c_Saving) + c_Done, Snapshot(m_Dir));
}

TEST_F(Cli, OutputFifoWhoseReaderLeavesFailsTheSave) {
    ASSERT_EQ(mkfifo(At("out.kvl").c_str(), 0644), 0);
    Put("big", std::string(1 << 20, 'b'));  // more than a pipe holds
    std::thread t_Reader([this] {
        int h_Fifo = open(At("out.kvl").c_str(), O_RDONLY);  // waits for the writer
        close(h_Fifo);
    });
    RunSpec str_Spec;
    str_Spec.Args = {"big"};
    Expect(str_Spec, 1, c_SaveFailed, Snapshot(m_Dir));
    t_Reader.join();
}

// The cases below hold the program back or fail its calls with strace, and
// watch it through /proc: Linux only.
#if defined(__linux__)

// Whether the program under test keeps the new pack unnamed until it is
// complete (Linux with its fast paths), or names it from the start.
#if defined(O_TMPFILE) && !defined(KVL_PORTABLE_ONLY)
const bool c_UnnamedTemp = true;
#else
const bool c_UnnamedTemp = false;
#endif

bool HaveStrace() {
    return std::system("strace -V >/dev/null 2>&1") == 0;
}

TEST_F(Cli, FailedSyncOrRenameKeepsTheOldPack) {
    if (!HaveStrace())
        GTEST_SKIP() << "strace is not installed";
    OldPackAnd(*this, {{"a", "new"}});
    Tree a_Before = Snapshot(m_Dir);
    for (const char* c_Fault : {"fsync:error=EIO", "fchmod:error=EPERM", "rename,renameat,renameat2:error=EXDEV"}) {
        SCOPED_TRACE(c_Fault);
        RunSpec str_Spec;
        str_Spec.Args = {"a"};
        str_Spec.Wrapper = {"strace", "-f", "-qq", "-o", "/dev/null", std::string("--inject=") + c_Fault};
        Expect(str_Spec, 1, c_SaveFailed, a_Before);
    }
}

// The process that strace (i_Tracer) runs, or 0 while there is none yet.
pid_t TraceeOf(pid_t i_Tracer) {
    std::istringstream s_Children(
        ReadFile("/proc/" + std::to_string(i_Tracer) + "/task/" + std::to_string(i_Tracer) + "/children"));
    pid_t i_Child = 0;
    s_Children >> i_Child;
    return i_Child;
}

// True while the program that strace (i_Tracer) runs is held in the system
// call l_Number.
bool HeldIn(pid_t i_Tracer, long l_Number) {
    pid_t i_Tracee = TraceeOf(i_Tracer);
    if (i_Tracee == 0)
        return false;
    std::istringstream s_Call(ReadFile("/proc/" + std::to_string(i_Tracee) + "/syscall"));
    long l_Call = -1;
    s_Call >> l_Call;
    return l_Call == l_Number;
}

// Where the file system refuses an unnamed temporary file, the program falls
// back to a named one. To refuse it here, the open that asks for it is found
// by counting the program's opens in a first run with str_Spec.Args, on a
// copy of the working directory, and only that one is failed in later runs.
// The C library may open with open or with openat; strace counts each call
// on its own.
std::string RefuseUnnamed(Cli& t, const RunSpec& str_Spec) {
    RunSpec str_Count = str_Spec;
    std::string s_Trace = t.m_Root + "/io/open.trace";
    std::string s_Copy = t.m_Root + "/count";
    str_Count.Wrapper = {"strace", "-f", "-qq", "-e", "trace=open,openat", "-o", s_Trace};
    fs::copy(t.m_Dir, s_Copy, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    RunKvlpack(s_Copy, t.m_Root + "/io", str_Count);
    fs::remove_all(s_Copy);
    std::istringstream s_Lines(ReadFile(s_Trace));
    std::map<std::string, int> a_Seen;
    std::string s_Line;
    while (std::getline(s_Lines, s_Line)) {
        std::string s_Call = s_Line.find("openat(") != std::string::npos ? "openat" : "open";
        int i_Open = ++a_Seen[s_Call];
        if (s_Line.find("O_TMPFILE") != std::string::npos)
            return "--inject=" + s_Call + ":error=EOPNOTSUPP:when=" + std::to_string(i_Open);
    }
    ADD_FAILURE() << "no unnamed temporary file was asked for";
    return "";
}

TEST_F(Cli, InterruptedSaveLeavesNothingBehind) {
    if (!HaveStrace())
        GTEST_SKIP() << "strace is not installed";
    // The signal reaches the whole process group while the sync of the new
    // pack is held back, with all of its bytes written. An unnamed temporary
    // file vanishes even on a kill; a named one (in a build without the
    // unnamed file, or where the file system refuses it) is removed by the
    // handlers of the signals that can be caught.
    OldPackAnd(*this, {{"a", "new"}});
    Tree a_Before = Snapshot(m_Dir);
    struct Way {
        const char* Name;
        bool Named;
        std::string Refuse;  // the strace option that refuses the unnamed file
    };
    std::vector<Way> a_Ways = {{"named", true, ""}};
    if (c_UnnamedTemp) {
        RunSpec str_Plain;
        str_Plain.Args = {"a"};
        a_Ways = {{"unnamed", false, ""}, {"named where unnamed is refused", true, RefuseUnnamed(*this, str_Plain)}};
    }
    for (const Way& str_Way : a_Ways) {
        for (int i_Signal : {SIGINT, SIGTERM, SIGHUP, SIGKILL}) {
            if (str_Way.Named && i_Signal == SIGKILL)
                continue;
            SCOPED_TRACE(std::string(str_Way.Name) + ", " + strsignal(i_Signal));
            bool b_Held = false;
            bool b_SawTemp = false;
            RunSpec str_Spec;
            str_Spec.Args = {"a"};
            str_Spec.Wrapper = {"strace", "-f", "-qq", "-o", "/dev/null", "--inject=fsync:delay_enter=3000000"};
            if (!str_Way.Refuse.empty())
                str_Spec.Wrapper.push_back(str_Way.Refuse);
            str_Spec.While = [&](pid_t i_Pid) {
                b_Held = HeldIn(i_Pid, SYS_fsync);
                if (b_Held) {
                    for (const auto& str_Entry : fs::directory_iterator(m_Dir))
                        b_SawTemp = b_SawTemp || str_Entry.path().filename().string().rfind(".out.kvl.", 0) == 0;
                    kill(-i_Pid, i_Signal);
                }
                return b_Held;
            };
            RunResult str_Result = Run(str_Spec);
            EXPECT_TRUE(b_Held);
            EXPECT_EQ(b_SawTemp, str_Way.Named) << "a temporary file has a name only where it must";
            EXPECT_NE(str_Result.Status, 0);
            EXPECT_EQ(Snapshot(m_Dir), a_Before);
        }
    }
}

TEST_F(Cli, NamedTemporaryFileServesWhereUnnamedIsRefused) {
    if (!HaveStrace())
        GTEST_SKIP() << "strace is not installed";
    if (!c_UnnamedTemp)
        GTEST_SKIP() << "this build has no unnamed temporary file to refuse";
    OldPackAnd(*this, {{"a", "new"}});
    Tree a_Expected = Snapshot(m_Dir);
    a_Expected["out.kvl"] = PackFile({{"a", "new"}}, "0640");
    RunSpec str_Spec;
    str_Spec.Args = {"a"};
    str_Spec.Wrapper = {"strace", "-f", "-qq", "-o", "/dev/null", RefuseUnnamed(*this, str_Spec)};
    Expect(str_Spec, 0, std::string(c_Saving) + c_Done, a_Expected);
}

TEST_F(Cli, NoReadOrWriteAsksForMoreThan1GiB) {
    if (!HaveStrace())
        GTEST_SKIP() << "strace is not installed";
    // Some systems refuse a read or a write of more than 2 GiB outright. Linux
    // reads and writes 1 GiB and 1 MiB in one call, so a call here that moves
    // more than 1 GiB asked for more.
    const off_t c_Size = (off_t(1) << 30) + (1 << 20);
    PutSparse("big", c_Size);
    {
        std::fstream h_Big(At("big"), std::ios::in | std::ios::out | std::ios::binary);
        h_Big.seekp(c_Size - 3);
        h_Big << "end";
    }
    Put("a", "a");
    std::string s_Trace = m_Root + "/io/io.trace";
    RunSpec str_Spec;
    str_Spec.Args = {"a", "big"};
    str_Spec.Wrapper = {"strace", "-qq", "-e", "trace=read,readv,write,writev", "-o", s_Trace};
    RunResult str_Result = Run(str_Spec);
    EXPECT_EQ(str_Result.Status, 0);
    EXPECT_EQ(str_Result.Err, std::string(c_Saving) + c_Done);

    long long l_Most = 0;
    std::istringstream s_Lines(ReadFile(s_Trace));
    std::string s_Line;
    while (std::getline(s_Lines, s_Line)) {
        size_t u_Result = s_Line.rfind(" = ");
        if (u_Result != std::string::npos)
            l_Most = std::max(l_Most, std::strtoll(s_Line.c_str() + u_Result + 3, nullptr, 10));
    }
    EXPECT_EQ(l_Most, 1LL << 30) << "the largest call moves 1 GiB";

    std::string s_Head = ExpectedHead({"a", "big"}, {1, static_cast<unsigned long long>(c_Size)}) + "a";
    std::ifstream h_Pack(At("out.kvl"), std::ios::binary);
    std::string s_Start(s_Head.size(), '\0');
    std::string s_End(3, '\0');
    h_Pack.read(s_Start.data(), static_cast<std::streamsize>(s_Start.size()));
    h_Pack.seekg(-3, std::ios::end);
    h_Pack.read(s_End.data(), 3);
    EXPECT_EQ(s_Start, s_Head);
    EXPECT_EQ(s_End, "end");
    EXPECT_EQ(fs::file_size(At("out.kvl")), s_Head.size() + c_Size);
}

TEST_F(Cli, NewPackTakesItsNameWithoutATemporaryOne) {
    if (!HaveStrace())
        GTEST_SKIP() << "strace is not installed";
    if (!c_UnnamedTemp)
        GTEST_SKIP() << "this build names the new pack from the start";
    // With no old pack the unnamed file is linked as out.kvl itself, so no
    // temporary name exists at any moment. A link never replaces: when the
    // name is taken meanwhile (the link fails with EEXIST here), the pack
    // goes through a temporary name and a rename, as it does over an old one.
    Put("a", "new");
    struct NameCase {
        const char* Name;
        const char* Fault;
        bool Temporary;  // a temporary name is made
    };
    for (NameCase str_Case :
         {NameCase{"free", "", false}, NameCase{"taken meanwhile", "--inject=linkat:error=EEXIST:when=1", true}}) {
        SCOPED_TRACE(str_Case.Name);
        fs::remove(At("out.kvl"));
        Tree a_Expected = Snapshot(m_Dir);
        a_Expected["out.kvl"] = PackFile({{"a", "new"}});
        std::string s_Trace = m_Root + "/io/names.trace";
        RunSpec str_Spec;
        str_Spec.Args = {"a"};
        str_Spec.Wrapper = {"strace", "-qq", "-e", "trace=link,linkat,rename,renameat,renameat2", "-o", s_Trace};
        if (str_Case.Fault[0] != '\0')
            str_Spec.Wrapper.emplace_back(str_Case.Fault);
        Expect(str_Spec, 0, std::string(c_Saving) + c_Done, a_Expected);
        EXPECT_EQ(ReadFile(s_Trace).find(".out.kvl.") != std::string::npos, str_Case.Temporary) << ReadFile(s_Trace);
    }
}

TEST_F(Cli, FileThatGrowsWhileReadIsRefused) {
    if (!HaveStrace())
        GTEST_SKIP() << "strace is not installed";
    // The file grows after its size was taken, while its read is held back.
    OldPackAnd(*this, {{"a", "1"}, {"grows", "first"}});
    Tree a_Before = Snapshot(m_Dir);
    a_Before["grows"] = "file 0644: first and more";
    RunSpec str_Spec;
    str_Spec.Args = {"a", "grows"};
    str_Spec.Wrapper = {"strace", "-f", "-qq", "-o", "/dev/null", "--inject=readv:delay_enter=1000000:when=2"};
    bool b_Grown = false;
    str_Spec.While = [&](pid_t i_Pid) {
        if (!b_Grown && HeldIn(i_Pid, SYS_readv)) {
            std::ofstream(At("grows"), std::ios::binary | std::ios::app) << " and more";
            b_Grown = true;
        }
        return b_Grown;
    };
    Expect(str_Spec, 1, "KVL:\tFile 'grows' changed while it was read, aborting!\n", a_Before);
    EXPECT_TRUE(b_Grown);
}

#endif

// ---------------------------------------------------------------------------
// Other users. These need root, to make files of other users and to run the
// program as one with setpriv.

const uid_t c_Planter = 4242, c_User = 4343;
const gid_t c_Shared = 4444;

bool CanBeOtherUsers() {
    return geteuid() == 0 && std::system("setpriv --version >/dev/null 2>&1") == 0;
}

std::vector<std::string> As(uid_t u_Uid, const std::string& s_Groups = "") {
    std::vector<std::string> a_Wrapper = {"setpriv", "--reuid=" + std::to_string(u_Uid),
                                          "--regid=" + std::to_string(u_Uid)};
    a_Wrapper.push_back(s_Groups.empty() ? "--clear-groups" : "--groups=" + s_Groups);
    return a_Wrapper;
}

std::string OwnerOf(const std::string& s_Path) {
    struct stat str_Stat;
    if (lstat(s_Path.c_str(), &str_Stat) != 0)
        return "missing";
    return std::to_string(str_Stat.st_uid) + ":" + std::to_string(str_Stat.st_gid);
}

// The working directory, owned by root, opened to the other users, with one
// file to pack.
class OtherUsers : public Cli {
public:
    void SetUp() override {
        Cli::SetUp();
        if (!CanBeOtherUsers())
            GTEST_SKIP() << "needs root and setpriv";
        ASSERT_EQ(chmod(m_Root.c_str(), 0755), 0);
        Put("a", "a");
    }
};

TEST_F(OtherUsers, LinkInASharedDirectoryIsFollowedOnlyAsTheKernelWould) {
    // The working directory is shared like /tmp: sticky and world-writable.
    // out.kvl links to a file of the user who runs kvlpack.
    ASSERT_EQ(chmod(m_Dir.c_str(), 01777), 0);
    struct LinkCase {
        uid_t LinkOwner;
        bool Followed;
    };
    for (LinkCase str_Case : {LinkCase{c_Planter, false}, LinkCase{c_User, true}, LinkCase{0, true}}) {
        SCOPED_TRACE("link owned by " + std::to_string(str_Case.LinkOwner));
        fs::remove(At("out.kvl"));
        Put("victim", c_OldPack);
        ASSERT_EQ(chown(At("victim").c_str(), c_User, c_User), 0);
        fs::create_symlink("victim", At("out.kvl"));
        ASSERT_EQ(lchown(At("out.kvl").c_str(), str_Case.LinkOwner, str_Case.LinkOwner), 0);
        Tree a_Expected = Snapshot(m_Dir);
        if (str_Case.Followed)
            a_Expected["victim"] = PackFile({{"a", "a"}});
        RunSpec str_Spec;
        str_Spec.Args = {"a"};
        str_Spec.Wrapper = As(c_User);
        Expect(str_Spec, str_Case.Followed ? 0 : 1, str_Case.Followed ? std::string(c_Saving) + c_Done : c_SaveFailed,
               a_Expected);
        EXPECT_EQ(OwnerOf(At("victim")), std::to_string(c_User) + ":" + std::to_string(c_User));
    }
}

TEST_F(OtherUsers, ReplacedPackKeepsOwnerAndGroupWhereAllowed) {
    ASSERT_EQ(chmod(m_Dir.c_str(), 0777), 0);
    const std::string s_Planter = std::to_string(c_Planter);
    struct OwnerCase {
        const char* Name;
        std::vector<std::string> Wrapper;  // who runs kvlpack
        const char* Mode;                  // the old pack's
        std::string Expected;              // the new pack's owner:group
    };
    const OwnerCase a_Cases[] = {
        {"root keeps both", {}, "2664", s_Planter + ":" + std::to_string(c_Shared)},
        {"a member keeps the group", As(c_User, std::to_string(c_Shared)), "2664",
         std::to_string(c_User) + ":" + std::to_string(c_Shared)},
        {"anyone else makes it theirs", As(c_User), "2666", std::to_string(c_User) + ":" + std::to_string(c_User)},
    };
    for (const OwnerCase& str_Case : a_Cases) {
        SCOPED_TRACE(str_Case.Name);
        // A pack in a shared directory, set-group-ID so that keeping the mode
        // is seen to come after the change of owner, which clears that bit.
        Put("out.kvl", c_OldPack);
        ASSERT_EQ(chown(At("out.kvl").c_str(), c_Planter, c_Shared), 0);
        ASSERT_EQ(chmod(At("out.kvl").c_str(), static_cast<mode_t>(std::stoul(str_Case.Mode, nullptr, 8))), 0);
        Tree a_Expected = Snapshot(m_Dir);
        a_Expected["out.kvl"] = PackFile({{"a", "a"}}, str_Case.Mode);
        RunSpec str_Spec;
        str_Spec.Args = {"a"};
        str_Spec.Wrapper = str_Case.Wrapper;
        Expect(str_Spec, 0, std::string(c_Saving) + c_Done, a_Expected);
        EXPECT_EQ(OwnerOf(At("out.kvl")), str_Case.Expected);
    }
}

TEST_F(Cli, ManyFilesNeverFailTheSaveForMemory) {
    if (c_Sanitized)
        GTEST_SKIP() << "the sanitizers reserve more address space than the limit allows";
    // Under any limit on address space a run with 65,535 names either stops
    // with the out-of-memory line before the save, or saves: the save itself
    // takes no memory, and no limit makes the program fault. The limits that
    // decide it lie between the lowest at which the program gets to say
    // anything and the lowest at which it saves; both are found by bisection,
    // and every limit from the one to a little past the other is then tried,
    // 64 KiB apart, and 4 KiB apart just below the first that saves, where
    // memory runs out as the save begins.
    OldPackAnd(*this, {{"e", ""}});
    Tree a_Before = Snapshot(m_Dir);
    Tree a_Saved = a_Before;
    a_Saved["out.kvl"] = PackFile(std::vector<Input>(65535, Input{"e", ""}), "0640");
    auto RunUnder = [&](rlim_t u_Limit) {
        RunSpec str_Spec;
        str_Spec.Args = Repeat("e", 65535);
        str_Spec.AddressLimit = u_Limit;
        return Run(str_Spec);
    };
    // Below some limit the program cannot even be started: the loader says
    // so, or, for the statically linked program, the system ends it with a
    // signal before its own code runs. Either way no line of the program's
    // is printed.
    auto Speaks = [](const RunResult& str_Result) { return str_Result.Err.rfind("KVL:", 0) == 0; };
    auto Saves = [](const RunResult& str_Result) { return str_Result.Status == 0; };
    const rlim_t c_Step = 64 << 10;
    // The lowest multiple of c_Step in [u_Low, u_High] at which b_Holds,
    // where it holds at u_High.
    auto Lowest = [&](rlim_t u_Low, rlim_t u_High, const std::function<bool(const RunResult&)>& b_Holds) {
        while (u_Low < u_High) {
            rlim_t u_Mid = (u_Low + u_High) / 2 / c_Step * c_Step;
            bool b_Mid = b_Holds(RunUnder(u_Mid));
            OldPackAnd(*this, {});
            if (b_Mid)
                u_High = u_Mid;
            else
                u_Low = u_Mid + c_Step;
        }
        return u_High;
    };
    const rlim_t c_Ample = 256 << 20;
    rlim_t u_Speaks = Lowest(c_Step, c_Ample, Speaks);
    rlim_t u_Saves = Lowest(u_Speaks, c_Ample, Saves);
    ASSERT_LT(u_Speaks, u_Saves) << "no limit ran out of memory";

    std::vector<rlim_t> a_Limits;
    // The sweep starts a step above the lowest limit that spoke, where the
    // loader's need, which varies by a page or so from run to run, is met.
    for (rlim_t u_Limit = u_Speaks + c_Step; u_Limit <= u_Saves + (2 << 20); u_Limit += c_Step)
        a_Limits.push_back(u_Limit);
    for (rlim_t u_Limit = u_Saves > (256 << 10) ? u_Saves - (256 << 10) : 0; u_Limit < u_Saves; u_Limit += 4 << 10)
        a_Limits.push_back(u_Limit);
    int i_Saved = 0;
    int i_OutOfMemory = 0;
    for (rlim_t u_Limit : a_Limits) {
        SCOPED_TRACE("limit " + std::to_string(u_Limit >> 10) + " KiB");
        RunResult str_Result = RunUnder(u_Limit);
        EXPECT_EQ(str_Result.Signal, 0) << str_Result.Err;
        if (str_Result.Status == 0) {
            ++i_Saved;
            EXPECT_EQ(str_Result.Err, std::string(c_Saving) + c_Done);
            EXPECT_EQ(Snapshot(m_Dir), a_Saved);
            OldPackAnd(*this, {});
        } else {
            ++i_OutOfMemory;
            EXPECT_EQ(str_Result.Err, "KVL:\tNot enough memory, aborting!\n");
            EXPECT_EQ(Snapshot(m_Dir), a_Before);
        }
    }
    EXPECT_GT(i_Saved, 0);
    EXPECT_GT(i_OutOfMemory, 0);
    std::printf("address-space limits tried: %zu, from %llu to %llu KiB; saved in %d, out of memory in %d\n",
                a_Limits.size(), static_cast<unsigned long long>(u_Speaks + c_Step) >> 10,
                static_cast<unsigned long long>(u_Saves + (2 << 20)) >> 10, i_Saved, i_OutOfMemory);
}

#else

// ---------------------------------------------------------------------------
// Cases of the Windows program's own.

TEST_F(Cli, OutputHeldOpenElsewhereFailsTheSave) {
    // Another program holds out.kvl open without letting it be deleted, and
    // so without letting it be replaced.
    OldPackAnd(*this, {{"a", "new"}});
    RunSpec str_Spec;
    str_Spec.Args = {"a"};
    str_Spec.Launcher = {kvltest::c_HelperPath, "hold", "out.kvl"};
    Expect(str_Spec, 1, c_SaveFailed, Snapshot(m_Dir));
}

TEST_F(Cli, PackDoesNotTakeTheTemporaryFilesAttributes) {
    // The temporary file is hidden; the pack that takes its place is not.
    Put("a", "a");
    RunSpec str_Spec;
    str_Spec.Args = {"a"};
    str_Spec.Launcher = {kvltest::c_HelperPath, "attributes", "out.kvl"};
    RunResult str_Result = Run(str_Spec);
    EXPECT_EQ(str_Result.Status, 0);
    EXPECT_EQ(str_Result.Err, Lines(std::string(c_Saving) + c_Done));
    EXPECT_EQ(str_Result.Out, Lines("archive\n"));
}

// True while a temporary file of the save is in s_Dir with bytes written to
// it. The file is marked to go on close just after it is made and before its
// first byte, so waiting for a byte checks what the mark promises; a kill in
// the instant between making and marking would leave an empty file.
bool HasTemp(const std::string& s_Dir) {
    for (const auto& str_Entry : fs::directory_iterator(s_Dir)) {
        std::error_code u_Error;
        if (str_Entry.path().filename().string().rfind(".out.kvl.", 0) == 0 &&
            fs::file_size(str_Entry.path(), u_Error) > 0 && !u_Error)
            return true;
    }
    return false;
}

TEST_F(Cli, InterruptedSaveRemovesTheTemporaryFile) {
    // Ctrl+C (wine turns SIGINT into it) ends the program with a status that
    // is not 0; a kill ends it at once, and the system removes the file. The
    // pack is large, so that the save is still writing or flushing it when
    // the signal arrives; it goes out as soon as the temporary file is seen.
    OldPackAnd(*this, {});
    PutSparse("large", 512LL << 20);
    Tree a_Before = Snapshot(m_Dir);
    for (int i_Signal : {SIGINT, SIGKILL}) {
        SCOPED_TRACE(strsignal(i_Signal));
        bool b_SawTemp = false;
        RunSpec str_Spec;
        str_Spec.Args = {"large"};
        str_Spec.While = [&](pid_t i_Pid) {
            b_SawTemp = HasTemp(m_Dir);
            if (b_SawTemp)
                kill(i_Pid, i_Signal);
            return b_SawTemp;
        };
        RunResult str_Result = Run(str_Spec);
        EXPECT_TRUE(b_SawTemp);
        EXPECT_EQ(str_Result.Signal, i_Signal == SIGKILL ? SIGKILL : 0);
        EXPECT_NE(str_Result.Status, 0);
        EXPECT_EQ(str_Result.Err, Lines(c_Saving));
        // wine closes a killed program's files once it has seen it end, which
        // it has by the time another program has run.
        EXPECT_EQ(Run(RunSpec()).Status, 1);
        EXPECT_EQ(Snapshot(m_Dir), a_Before);
    }
}

#endif

}  // namespace
