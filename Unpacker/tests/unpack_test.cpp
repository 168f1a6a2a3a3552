// SPDX-License-Identifier: MIT
// End-to-end tests of kvlunpack: packs written by the built kvlpack (or, where
// kvlpack cannot make them, byte for byte from the format's layout), and packs
// with one fault each, read by the built kvlunpack in a fresh directory. Each
// case pins the exit status, all of standard output and all of standard
// error.
//
// The same cases test the Windows programs: this harness, built for the host,
// then runs kvlpack.exe and kvlunpack.exe through a launcher (wine). Cases
// that need what only POSIX systems have (a full device, the child's resource
// use) are left out there.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "program_paths.h"
#include "test_support.h"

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

const char* const c_Usage =
    "Usage: kvlunpack [-o] [-S] [-v [-0]] [-C DIR] [-j N] PACK [NAME...]\n"
    "       kvlunpack -l [-v] [-0] PACK [FOLDER]\n"
    "       kvlunpack -t PACK\n"
    "       kvlunpack -p PACK NAME...\n"
    "Extract, list, test or print the files of a pack that kvlpack wrote.\n"
    "\n"
    "  -C, --directory=DIR  extract into DIR, an existing folder, not the current one\n"
    "  -o, --overwrite      replace files that are already there (never a folder)\n"
    "  -j, --jobs=N         extract with N workers (default: one per processor, at most 8)\n"
    "  -S, --sync           put each file on disk before it takes its name, and its folder\n"
    "                       after, so that a power cut leaves no file under its name unwhole\n"
    "  -l, --list           print the name of each file, in the pack's order, or with FOLDER only\n"
    "                       those directly in it, and each folder directly below it as 'PATH/'\n"
    "  -v, --verbose        with -l, print each file's size in bytes ('-' for a folder), a tab,\n"
    "                       then its name; when extracting, print each file's path below DIR\n"
    "  -0, --null           with -l or -v, print each name as stored, ended by a zero byte\n"
    "  -t, --test           check that the pack's header and table are whole\n"
    "  -p, --print          write the bytes of each file named NAME to standard output\n"
    "  -h, --help           print this help and exit\n"
    "      --version        print the version and exit\n";

// The Windows programs write their messages in text mode: each line ends in
// CR LF there. Standard output is binary on both.
std::string Lines(const std::string& s_Text) {
    return c_Windows ? CrLf(s_Text) : s_Text;
}

// Whether s_Name is well-formed UTF-8, which is all a Windows command line
// carries unchanged (it holds UTF-16).
bool IsUtf8(const std::string& s_Name) {
    for (std::size_t i = 0; i < s_Name.size();) {
        unsigned char u_Lead = static_cast<unsigned char>(s_Name[i]);
        std::size_t u_Length = u_Lead < 0x80                      ? 1
                               : u_Lead >= 0xC2 && u_Lead <= 0xDF ? 2
                               : u_Lead >= 0xE0 && u_Lead <= 0xEF ? 3
                               : u_Lead >= 0xF0 && u_Lead <= 0xF4 ? 4
                                                                  : 0;
        if (u_Length == 0 || i + u_Length > s_Name.size())
            return false;
        for (std::size_t k = 1; k < u_Length; ++k)
            if ((static_cast<unsigned char>(s_Name[i + k]) & 0xC0) != 0x80)
                return false;
        i += u_Length;
    }
    return true;
}

// Whether kvlpack can make this pack here: each name must be a file name of
// the system, and a name given twice is one file, so its content is the same.
bool KvlpackCanWrite(const std::vector<Input>& a_Files) {
    const char* c_Refused = c_Windows ? "\\/:*?\"<>|" : "/";
    for (const Input& str_File : a_Files) {
        if (c_Windows && !IsUtf8(str_File.Name))
            return false;
        for (char c : str_File.Name)
            if (std::strchr(c_Refused, c) != nullptr || (c_Windows && static_cast<unsigned char>(c) < 0x20))
                return false;
        for (const Input& str_Other : a_Files)
            if (str_Other.Name == str_File.Name && str_Other.Content != str_File.Content)
                return false;
    }
    return !a_Files.empty();
}

// ---------------------------------------------------------------------------
// Running a program.

// Runs c_Program with a_Args in s_Dir, standard output to s_Out (a file, or a
// device), standard error kept in s_Err; kills it after 60 seconds.
RunResult RunProgram(const char* c_Program, const std::vector<std::string>& a_Args, const std::string& s_Dir,
                     const std::string& s_Out, const std::string& s_Err) {
    RunSpec str_Spec;
    str_Spec.Program = c_Program;
    str_Spec.Args = a_Args;
    if (c_Windows)
        str_Spec.Launcher = {kvltest::c_KvlpackLauncher};
    str_Spec.Cwd = s_Dir;
    str_Spec.Out = s_Out;
    str_Spec.Err = s_Err;
    return kvltest::Run(str_Spec);
}

// A fresh directory for each test: "work" holds the packs and is where
// kvlunpack runs, "in" the files kvlpack packs, "io" the programs' output.
class Unpack : public testing::Test {
public:
    void SetUp() override {
        m_Root = MakeTempFolder("kvlunpack-test-");
        ASSERT_NE(m_Root, "");
        m_Dir = m_Root + "/work";
        fs::create_directory(m_Dir);
        fs::create_directory(m_Root + "/io");
    }
    void TearDown() override { RemoveFolder(m_Root); }

    std::string At(const std::string& s_Name) const { return m_Dir + "/" + s_Name; }

    // Makes the pack s_Pack in the working directory holding a_Files: kvlpack
    // writes it where it can, and it must be the pack the layout gives;
    // otherwise it is written here from the layout.
    void MakePack(const std::string& s_Pack, const std::vector<Input>& a_Files) const {
        std::string s_Expected = ExpectedPack(a_Files);
        if (!KvlpackCanWrite(a_Files)) {
            WriteFile(At(s_Pack), s_Expected);
            return;
        }
        std::string s_In = m_Root + "/in";
        fs::remove_all(s_In);
        fs::create_directory(s_In);
        std::vector<std::string> a_Names;
        for (const Input& str_File : a_Files) {
            WriteFile(s_In + "/" + str_File.Name, str_File.Content);
            a_Names.push_back(str_File.Name);
        }
        RunResult str_Packed =
            RunProgram(kvltest::c_KvlpackPath, a_Names, s_In, m_Root + "/io/pack.out", m_Root + "/io/pack.err");
        ASSERT_EQ(str_Packed.Status, 0) << str_Packed.Err;
        ASSERT_EQ(str_Packed.Err, Lines("KVL:\tSaving file pack...\nKVL:\tDone!\n"));
        ASSERT_EQ(ReadFile(s_In + "/out.kvl"), s_Expected) << "kvlpack did not write the pack the layout gives";
        fs::rename(s_In + "/out.kvl", At(s_Pack));
    }

    RunResult Unpacker(const std::vector<std::string>& a_Args, const std::string& s_Out = "") const {
        return RunProgram(kvltest::c_KvlunpackPath, a_Args, m_Dir, s_Out.empty() ? m_Root + "/io/stdout" : s_Out,
                          m_Root + "/io/stderr");
    }

    // Runs kvlunpack with a_Args and checks all it did. s_Err is written with
    // plain newlines.
    void Expect(const std::vector<std::string>& a_Args, int i_Status, const std::string& s_Out,
                const std::string& s_Err) const {
        RunResult str_Result = Unpacker(a_Args);
        EXPECT_EQ(str_Result.Signal, 0);
        EXPECT_EQ(str_Result.Status, i_Status);
        EXPECT_EQ(str_Result.Out, s_Out);
        EXPECT_EQ(str_Result.Err, Lines(s_Err));
    }

    std::string m_Root;
    std::string m_Dir;
};

std::string Valid(const std::string& s_Pack, size_t u_Files, unsigned long long u_Bytes) {
    return "KVL:\tPack '" + s_Pack + "' has a whole header and table: " + std::to_string(u_Files) + " files, " +
           std::to_string(u_Bytes) + " bytes!\n";
}

std::string NotValid(const std::string& s_Pack, const std::string& s_Why) {
    return "KVL:\tPack '" + s_Pack + "' is not a pack: " + s_Why + "!\n";
}

std::string NotInPack(const std::string& s_Shown) {
    return "KVL:\tFile '" + s_Shown + "' is not in the pack!\n";
}

const std::string c_Name128 = "m" + std::string(126, 'x') + "z";
const std::string c_Control =
    "tab\there\nnew\\back\x01"
    "end";
const std::string c_ControlShown = "tab\\there\\nnew\\\\back\\x01end";

// Every byte value, then CR LF and Ctrl+Z, which no translation may touch.
std::string AllBytes() {
    std::string s_Bytes;
    for (int i = 0; i < 256; ++i)
        s_Bytes.push_back(static_cast<char>(i));
    return s_Bytes + "\r\n\x1a\n\r\x1a";
}

std::vector<Input> ManyFiles() {
    std::vector<Input> a_Files;
    for (int i = 0; i < 1000; ++i) {
        char a_Name[16];
        std::snprintf(a_Name, sizeof a_Name, "f%04d", i);
        a_Files.push_back({a_Name, std::string(static_cast<size_t>(i % 7), static_cast<char>('a' + i % 26))});
    }
    return a_Files;
}

// ---------------------------------------------------------------------------
// -l, -l -v and -t on valid packs.

struct ListCase {
    const char* Name;
    std::vector<Input> Files;
    std::vector<std::string> Shown;  // each name as printed; empty: as stored
};

void PrintTo(const ListCase& str_Case, std::ostream* p_Out) {
    *p_Out << str_Case.Name;
}

class UnpackListing : public Unpack, public testing::WithParamInterface<ListCase> {};

TEST_P(UnpackListing, ListsAndTests) {
    const ListCase& str_Case = GetParam();
    MakePack("p.kvl", str_Case.Files);
    std::string s_List;
    std::string s_Verbose;
    std::string s_Raw;
    std::string s_RawVerbose;
    unsigned long long u_Bytes = 0;
    for (size_t i = 0; i < str_Case.Files.size(); ++i) {
        const Input& str_File = str_Case.Files[i];
        const std::string& s_Shown = str_Case.Shown.empty() ? str_File.Name : str_Case.Shown[i];
        s_List += s_Shown + "\n";
        s_Verbose += std::to_string(str_File.Content.size()) + "\t" + s_Shown + "\n";
        s_Raw += str_File.Name + '\0';
        s_RawVerbose += std::to_string(str_File.Content.size()) + "\t" + str_File.Name + '\0';
        u_Bytes += str_File.Content.size();
    }
    Expect({"-l", "p.kvl"}, 0, s_List, "");
    Expect({"-l", "-v", "p.kvl"}, 0, s_Verbose, "");
    Expect({"--list", "--verbose", "p.kvl"}, 0, s_Verbose, "");
    Expect({"-l0", "p.kvl"}, 0, s_Raw, "");
    Expect({"--list", "--null", "-v", "p.kvl"}, 0, s_RawVerbose, "");
    Expect({"-t", "p.kvl"}, 0, "", Valid("p.kvl", str_Case.Files.size(), u_Bytes));
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Table, UnpackListing, testing::Values(
    ListCase{"WorkedExample", {{"a.txt", "abc"}, {"b.bin", ""}}, {}},
    ListCase{"OneFile", {{"only", AllBytes()}}, {}},
    ListCase{"NoFiles", {}, {}},
    ListCase{"Name128", {{"a", "1"}, {c_Name128, "128"}}, {}},
    ListCase{"SpacesAndUtf8", {{"with space.txt", "s"}, {" leading", "l"}, {"za\u017c\u00f3\u0142\u0107.txt", "pl"},
                               {"\u65e5\u672c.txt", "jp"}}, {}},
    // Control bytes are escaped, and then backslashes are doubled; a name
    // without one is printed as it is, backslash and all.
    ListCase{"ControlBytesEscaped", {{"a", "1"}, {c_Control, "c"}, {"del\x7f", "d"}},
             {"a", c_ControlShown, "del\\x7f"}},
    ListCase{"BackslashAloneAsStored", {{"dir\\file", "b"}}, {}},
    // A backslash that would read as an escape is doubled, so two names
    // never list alike; -0 gives both as stored.
    ListCase{"EscapeLookAlikes", {{"a\\nb", "1"}, {"a\nb", "2"}}, {"a\\\\nb", "a\\nb"}},
    // C1 controls, raw or in UTF-8, and direction overrides never reach the
    // terminal.
    // NOLINTNEXTLINE(misc-misleading-bidirectional): the override is what is escaped
    ListCase{"HiddenCharacters", {{"\x9b" "2J", "1"}, {"\xc2\x9b" "2J", "2"}, {"txt.\xe2\x80\xae" "exe", "3"}},
             {"\\x9b2J", "\\xc2\\x9b2J", "txt.\\xe2\\x80\\xaeexe"}},
    ListCase{"SameNameTwice", {{"a", "twice"}, {"a", "twice"}}, {}},
    ListCase{"DuplicatesWithOwnContent", {{"d", "one"}, {"x", "x"}, {"d", "two!"}}, {}},
    ListCase{"ThousandFiles", ManyFiles(), {}}),
    [](const testing::TestParamInfo<ListCase>& str_Info) { return std::string(str_Info.param.Name); });
// clang-format on

// ---------------------------------------------------------------------------
// -p on valid packs: the bytes of each named file, in the order named, every
// entry of a name in the table's order; a name not in the pack is reported
// and the others are still printed.

struct PrintCase {
    const char* Name;
    std::vector<Input> Files;
    std::vector<std::string> Names;
    int Status;
    std::string Out;
    std::string Err;
};

void PrintTo(const PrintCase& str_Case, std::ostream* p_Out) {
    *p_Out << str_Case.Name;
}

class UnpackPrinting : public Unpack, public testing::WithParamInterface<PrintCase> {};

TEST_P(UnpackPrinting, Prints) {
    const PrintCase& str_Case = GetParam();
    MakePack("p.kvl", str_Case.Files);
    std::vector<std::string> a_Args = {"-p", "p.kvl"};
    a_Args.insert(a_Args.end(), str_Case.Names.begin(), str_Case.Names.end());
    Expect(a_Args, str_Case.Status, str_Case.Out, str_Case.Err);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Table, UnpackPrinting, testing::Values(
    PrintCase{"OneFile", {{"a.txt", "abc"}, {"b.bin", ""}}, {"a.txt"}, 0, "abc", ""},
    PrintCase{"EmptyFile", {{"a.txt", "abc"}, {"b.bin", ""}}, {"b.bin"}, 0, "", ""},
    PrintCase{"AllByteValuesInTheGivenOrder", {{"a.txt", "abc"}, {"bytes", AllBytes()}, {"c", "C"}},
              {"c", "bytes", "a.txt", "c"}, 0, "C" + AllBytes() + "abcC", ""},
    PrintCase{"EveryEntryOfADuplicateName", {{"d", "one"}, {"x", "x"}, {"d", "two!"}}, {"d", "x"}, 0, "onetwo!x", ""},
    PrintCase{"SameFilePackedTwice", {{"a", "twice"}, {"a", "twice"}}, {"a"}, 0, "twicetwice", ""},
    // A name matches whole: neither a prefix nor a longer name does.
    PrintCase{"WholeNamesOnly", {{"ab", "2"}, {"abc", "3"}, {"a", "1"}}, {"abc", "ab"}, 0, "32", ""},
    PrintCase{"Name128", {{c_Name128, "128"}}, {c_Name128}, 0, "128", ""},
    PrintCase{"Utf8Name", {{"za\u017c\u00f3\u0142\u0107.txt", "pl"}, {"with space.txt", "s"}},
              {"with space.txt", "za\u017c\u00f3\u0142\u0107.txt"}, 0, "spl", ""},
    PrintCase{"ControlBytesInTheName", {{c_Control, "ctl"}}, {c_Control}, 0, "ctl", ""},
    // Options end at the pack: a name after it that starts with a dash is a
    // name.
    PrintCase{"NameLikeAnOption", {{"-v", "dash"}}, {"-v"}, 0, "dash", ""},
    PrintCase{"LastOfAThousand", ManyFiles(), {"f0999", "f0006", "f0000"}, 0, "lllllgggggg", ""},
    PrintCase{"MissingNamesAreReported", {{"a.txt", "abc"}, {"b.bin", "B"}}, {"no", "a.txt", "a.tx", "b.bin", "a.txt"},
              1, "abcBabc", NotInPack("no") + NotInPack("a.tx")},
    PrintCase{"MissingNameIsEscaped", {{"a", "1"}}, {"a", "x'\nKVL:\tDone!\x01"}, 1, "1",
              NotInPack("x'\\nKVL:\\tDone!\\x01")}),
    [](const testing::TestParamInfo<PrintCase>& str_Info) { return std::string(str_Info.param.Name); });
// clang-format on

// ---------------------------------------------------------------------------
// Packs with one fault each: every command checks the whole header and table
// before it prints anything.

struct FaultCase {
    const char* Name;
    std::function<void(std::string&)> Spoil;  // applied to the worked example
    std::string Why;
};

void PrintTo(const FaultCase& str_Case, std::ostream* p_Out) {
    *p_Out << str_Case.Name;
}

class UnpackMalformed : public Unpack, public testing::WithParamInterface<FaultCase> {};

TEST_P(UnpackMalformed, NothingIsPrinted) {
    // The worked example: a.txt "abc" and b.bin empty, 295 bytes. Entry 0
    // starts at 20, entry 1 at 156, the content at 292.
    std::string s_Pack = ExpectedPack({{"a.txt", "abc"}, {"b.bin", ""}});
    ASSERT_EQ(s_Pack.size(), 295U);
    GetParam().Spoil(s_Pack);
    WriteFile(At("bad.kvl"), s_Pack);
    std::string s_Err = NotValid("bad.kvl", GetParam().Why);
    for (const std::vector<std::string>& a_Args : std::vector<std::vector<std::string>>{
             {"-l", "bad.kvl"}, {"-l", "-v", "bad.kvl"}, {"-t", "bad.kvl"}, {"-p", "bad.kvl", "a.txt", "b.bin"}}) {
        SCOPED_TRACE(a_Args[0]);
        Expect(a_Args, 1, "", s_Err);
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Table, UnpackMalformed, testing::Values(
    FaultCase{"Empty", [](std::string& s) { s.clear(); },
              "the file is 0 bytes long, shorter than the 20-byte header"},
    // Arch is two bytes: 32 + 256.
    FaultCase{"WrongArch", [](std::string& s) { s[1] = 1; }, "Arch at offset 0 is 288, must be 32"},
    FaultCase{"OneByteTooFew", [](std::string& s) { s.pop_back(); },
              "the file is 294 bytes long, FilesCount 2 and FilesSize 3 make 295"},
    FaultCase{"OneByteTooMany", [](std::string& s) { s.push_back('x'); },
              "the file is 296 bytes long, FilesCount 2 and FilesSize 3 make 295"},
    FaultCase{"BadOffset", [](std::string& s) { s[156 + 132] = 2; }, "entry 1 at offset 156 has Offset 2, must be 3"},
    FaultCase{"ByteAfterTheName", [](std::string& s) { s[20 + 100] = 'x'; },
              "entry 0 at offset 20 has a byte after the end of its FileName, at offset 120"},
    // a.txt 2 bytes, b.bin at 2: the table is sound but leaves a byte out.
    FaultCase{"SizesShortOfFilesSize", [](std::string& s) { s[20 + 128] = 2; s[156 + 132] = 2; },
              "the entries' sizes add up to 2, FilesSize at offset 12 is 3"}),
    [](const testing::TestParamInfo<FaultCase>& str_Info) { return std::string(str_Info.param.Name); });
// clang-format on

// ---------------------------------------------------------------------------
// The command line. A pack and a directory are there, so that a case fails
// for its arguments alone.

struct UsageCase {
    const char* Name;
    std::vector<std::string> Args;
    int Status;
    std::string Out;
    std::string Err;
};

void PrintTo(const UsageCase& str_Case, std::ostream* p_Out) {
    *p_Out << str_Case.Name;
}

class UnpackUsage : public Unpack, public testing::WithParamInterface<UsageCase> {};

TEST_P(UnpackUsage, Run) {
    WriteFile(At("p.kvl"), ExpectedPack({{"a.txt", "abc"}, {"b.bin", ""}}));
    fs::create_directory(At("dir"));
    Expect(GetParam().Args, GetParam().Status, GetParam().Out, GetParam().Err);
}

const char* const c_WorkersWanted = "Option -j needs a number of workers from 1 to 64!";

std::string Misuse(const std::string& s_Line) {
    return "KVL:\t" + s_Line + "\nKVL:\tSee 'kvlunpack --help' for the usage!\n";
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Table, UnpackUsage, testing::Values(
    UsageCase{"Help", {"--help"}, 0, c_Usage, ""},
    UsageCase{"HelpWinsOverTheRest", {"-l", "--help", "p.kvl"}, 0, c_Usage, ""},
    UsageCase{"ShortHelp", {"-h"}, 0, c_Usage, ""},
    UsageCase{"RawNamesWhileTesting", {"-t", "-0", "p.kvl"}, 1, "", Misuse("Option -0 goes with -l or with -v only!")},
    UsageCase{"RawNamesWhileExtracting", {"-0", "p.kvl"}, 1, "", Misuse("Option -0 goes with -l or with -v only!")},
    UsageCase{"RawNamesWhilePrinting", {"-p", "-v", "-0", "p.kvl", "a"}, 1, "",
              Misuse("Option -0 goes with -l or with -v only!")},
    UsageCase{"SyncWhileListing", {"-l", "-S", "p.kvl"}, 1, "", Misuse("Option -S goes with extraction only!")},
    UsageCase{"SyncWhileTesting", {"-t", "--sync", "p.kvl"}, 1, "", Misuse("Option -S goes with extraction only!")},
    UsageCase{"Version", {"--version"}, 0, "kvlunpack " KVL_VERSION "\n", ""},
    UsageCase{"NoArguments", {}, 1, "", Misuse("A pack must be named!")},
    UsageCase{"FolderWithoutItsName", {"-C"}, 1, "", Misuse("Option -C needs a folder!")},
    UsageCase{"OverwriteWhileListing", {"-l", "-o", "p.kvl"}, 1, "", Misuse("Options -C, -j and -o go with extraction only!")},
    UsageCase{"FolderWhilePrinting", {"-C", "dir", "-p", "p.kvl", "a.txt"}, 1, "",
              Misuse("Options -C, -j and -o go with extraction only!")},
    UsageCase{"WorkersWhileListing", {"-l", "-j", "2", "p.kvl"}, 1, "",
              Misuse("Options -C, -j and -o go with extraction only!")},
    UsageCase{"WorkersWithoutTheirNumber", {"-j"}, 1, "", Misuse(c_WorkersWanted)},
    UsageCase{"NoWorkers", {"-j", "0", "p.kvl"}, 1, "", Misuse(c_WorkersWanted)},
    UsageCase{"TooManyWorkers", {"--jobs=65", "p.kvl"}, 1, "", Misuse(c_WorkersWanted)},
    UsageCase{"AHugeNumberOfWorkers", {"-j", "18446744073709551617", "p.kvl"}, 1, "", Misuse(c_WorkersWanted)},
    UsageCase{"WorkersNotANumber", {"-jx", "p.kvl"}, 1, "", Misuse(c_WorkersWanted)},
    UsageCase{"WorkersWithATail", {"-j", "2x", "p.kvl"}, 1, "", Misuse(c_WorkersWanted)},
    UsageCase{"NegativeWorkers", {"-j", "-1", "p.kvl"}, 1, "", Misuse(c_WorkersWanted)},
    UsageCase{"EmptyWorkers", {"--jobs=", "p.kvl"}, 1, "", Misuse(c_WorkersWanted)},
    UsageCase{"UnknownOption", {"-x", "p.kvl"}, 1, "", Misuse("Unknown option '-x'!")},
    UsageCase{"UnknownOptionInAGroup", {"-lx", "p.kvl"}, 1, "", Misuse("Unknown option '-x'!")},
    UsageCase{"UnknownLongOption", {"--lists", "p.kvl"}, 1, "", Misuse("Unknown option '--lists'!")},
    // A long option is named as given, whatever is wrong with it: a value it
    // does not take, or a prefix of two.
    UsageCase{"LongOptionWithAValue", {"--list=x", "p.kvl"}, 1, "", Misuse("Unknown option '--list=x'!")},
    UsageCase{"AmbiguousLongOption", {"--ver", "p.kvl"}, 1, "", Misuse("Unknown option '--ver'!")},
    UsageCase{"ListAndTest", {"-l", "-t", "p.kvl"}, 1, "", Misuse("Only one of -l, -t and -p can be given!")},
    UsageCase{"TestAndPrintGrouped", {"-tp", "p.kvl", "a.txt"}, 1, "",
              Misuse("Only one of -l, -t and -p can be given!")},
    UsageCase{"NoPack", {"-l"}, 1, "", Misuse("A pack must be named!")},
    UsageCase{"PrintWithoutNames", {"-p", "p.kvl"}, 1, "", Misuse("The files to print must be named!")},
    UsageCase{"ListWithAnExtraOperand", {"-l", "p.kvl", ".", "extra"}, 1, "", Misuse("Unexpected operand 'extra'!")},
    UsageCase{"TestWithAnOperand", {"-t", "p.kvl", "extra"}, 1, "", Misuse("Unexpected operand 'extra'!")},
    // Options end at the first operand: after the pack, -v is -l's FOLDER.
    UsageCase{"OptionAfterThePack", {"-l", "p.kvl", "-v"}, 1, "", "KVL:\tFolder '-v' is not in the pack!\n"},
    // A pack that cannot be opened is not a misuse: no usage follows, and
    // the line says why.
    UsageCase{"MissingPack", {"-l", "none.kvl"}, 1, "", "KVL:\tCan not open pack 'none.kvl': no such file!\n"},
    UsageCase{"MissingFolderOfThePack", {"-l", "none/p.kvl"}, 1, "",
              "KVL:\tCan not open pack 'none/p.kvl': no such file!\n"},
    UsageCase{"DirectoryAsThePack", {"-t", "dir"}, 1, "", "KVL:\tCan not open pack 'dir': it is a folder!\n"},
    UsageCase{"DirectoryAsThePackWhileExtracting", {"dir"}, 1, "", "KVL:\tCan not open pack 'dir': it is a folder!\n"},
    UsageCase{"MissingPackWithControlBytes", {"-p", "no\tpack", "a"}, 1, "",
              "KVL:\tCan not open pack 'no\\tpack': no such file!\n"}),
    [](const testing::TestParamInfo<UsageCase>& str_Info) { return std::string(str_Info.param.Name); });
// clang-format on

// ---------------------------------------------------------------------------
// -l with a FOLDER: the entries directly in it and the folders directly below
// it, in table order, '/' and '\' taken alike, case exact. One pack serves
// every case, which a command line names as UsageCase does.

// Entries whose names imply folders: "a" both a file and a folder, a folder
// spelled with a backslash, and another of the same letters in another case
// spelled with both separators, a "./" prefix, names ending in a separator,
// a duplicate, and a folder whose name holds a tab.
std::vector<Input> FolderEntries() {
    return {{"a", "A"},
            {"a/b", "ab"},
            {"deep/er/est/x.txt", "x"},
            {"Sprites\\A.png", "SA"},
            {"sprites/b.png", "sb"},
            {"./docs/readme", "readme"},
            {"docs\\guide/", ""},
            {"a/b", "ab2"},
            {"sprites\\c.png", "sc"},
            {"top.txt", "top"},
            {"deep/y", "yy"},
            {"empty/", ""},
            {"odd\tdir/f", "f"}};
}

// The top as listed: each folder where its first entry stands, spelled as
// that entry spells it.
const char* const c_Top = "a\na/\ndeep/\nSprites/\nsprites/\n./docs/\ntop.txt\nempty/\nodd\\tdir/\n";

// s_Lines with each newline a zero byte, as -0 ends names.
std::string Zeroed(std::string s_Lines) {
    std::replace(s_Lines.begin(), s_Lines.end(), '\n', '\0');
    return s_Lines;
}

std::string FolderNotInPack(const std::string& s_Shown) {
    return "KVL:\tFolder '" + s_Shown + "' is not in the pack!\n";
}

class UnpackFolderListing : public Unpack, public testing::WithParamInterface<UsageCase> {};

TEST_P(UnpackFolderListing, ListsWhatLiesDirectlyInIt) {
    MakePack("p.kvl", FolderEntries());
    Expect(GetParam().Args, GetParam().Status, GetParam().Out, GetParam().Err);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Table, UnpackFolderListing, testing::Values(
    // Without a FOLDER, every entry, as stored.
    UsageCase{"EveryEntryWithoutAFolder", {"-l", "p.kvl"}, 0,
              "a\na/b\ndeep/er/est/x.txt\nSprites\\A.png\nsprites/b.png\n./docs/readme\ndocs\\guide/\na/b\n"
              "sprites\\c.png\ntop.txt\ndeep/y\nempty/\nodd\\tdir/f\n", ""},
    UsageCase{"TopAsDot", {"-l", "p.kvl", "."}, 0, c_Top, ""},
    UsageCase{"TopAsSlash", {"-l", "p.kvl", "/"}, 0, c_Top, ""},
    UsageCase{"TopAsNothing", {"-l", "p.kvl", ""}, 0, c_Top, ""},
    UsageCase{"TopWithSizes", {"-l", "-v", "p.kvl", "."}, 0,
              "1\ta\n-\ta/\n-\tdeep/\n-\tSprites/\n-\tsprites/\n-\t./docs/\n3\ttop.txt\n-\tempty/\n-\todd\\tdir/\n", ""},
    UsageCase{"TopAsStored", {"-l0", "p.kvl", "."}, 0,
              Zeroed("a\na/\ndeep/\nSprites/\nsprites/\n./docs/\ntop.txt\nempty/\nodd\tdir/\n"), ""},
    // Every entry of a duplicate name, the file "a" left out.
    UsageCase{"FolderOfAFilesName", {"-l", "p.kvl", "a"}, 0, "a/b\na/b\n", ""},
    UsageCase{"TrailingSeparatorWithSizesAsStored", {"-l", "-v", "-0", "p.kvl", "a/"}, 0,
              Zeroed("2\ta/b\n3\ta/b\n"), ""},
    UsageCase{"TrailingBackslash", {"--list", "p.kvl", "a\\"}, 0, "a/b\na/b\n", ""},
    UsageCase{"DeepNamesImplyFolders", {"-l", "p.kvl", "deep"}, 0, "deep/er/\ndeep/y\n", ""},
    UsageCase{"EmptyAndDotComponentsPassedOver", {"-l", "-v", "p.kvl", "./deep/./er//est/"}, 0,
              "1\tdeep/er/est/x.txt\n", ""},
    UsageCase{"BackslashSeparates", {"-l", "p.kvl", "Sprites"}, 0, "Sprites\\A.png\n", ""},
    UsageCase{"MixedSeparators", {"-l", "p.kvl", "sprites"}, 0, "sprites/b.png\nsprites\\c.png\n", ""},
    UsageCase{"DotSlashPrefix", {"-l", "p.kvl", "./docs"}, 0, "./docs/readme\ndocs\\guide/\n", ""},
    UsageCase{"EscapedAsNames", {"-l", "p.kvl", "odd\tdir"}, 0, "odd\\tdir/f\n", ""},
    UsageCase{"CaseIsExact", {"-l", "p.kvl", "SPRITES"}, 1, "", FolderNotInPack("SPRITES")},
    UsageCase{"MissingFolder", {"-l", "-v", "p.kvl", "nope/"}, 1, "", FolderNotInPack("nope/")},
    UsageCase{"MissingFolderEscaped", {"-l", "p.kvl", "no\tsuch"}, 1, "", FolderNotInPack("no\\tsuch")},
    UsageCase{"FileIsNoFolder", {"-l", "p.kvl", "a/b"}, 1, "", FolderNotInPack("a/b")},
    // A name that ends in a separator implies a folder but puts nothing in it.
    UsageCase{"FolderOfNoEntry", {"-l0", "p.kvl", "docs/guide"}, 1, "", FolderNotInPack("docs/guide")}),
    [](const testing::TestParamInfo<UsageCase>& str_Info) { return std::string(str_Info.param.Name); });
// clang-format on

// ---------------------------------------------------------------------------
// Extraction, by the same program on every platform: where names go, what is
// refused, what is already there. (The hostile folders, links, limits and
// signals are POSIX tests of their own, in extract_test.cpp.)

struct ExtractCase {
    const char* Name;
    std::vector<Input> Files;                   // the pack, written from the layout
    std::map<std::string, std::string> Before;  // in the working folder before the run ("x/" a folder)
    std::vector<std::string> Args;              // after which "p.kvl" and the NAMEs follow
    int Status;
    std::string Err;
    std::map<std::string, std::string> After;  // the working folder after the run, the pack aside
    std::string Out{};                         // all of standard output
};

void PrintTo(const ExtractCase& str_Case, std::ostream* p_Out) {
    *p_Out << str_Case.Name;
}

class UnpackExtracting : public Unpack, public testing::WithParamInterface<ExtractCase> {
public:
    // Every file and folder below the working folder but the pack, with the
    // file's bytes; a folder is named with a slash after it.
    std::map<std::string, std::string> Tree() const {
        std::map<std::string, std::string> a_Tree;
        for (const auto& str_Entry : fs::recursive_directory_iterator(m_Dir)) {
            std::string s_Path = fs::relative(str_Entry.path(), m_Dir).generic_string();
            if (s_Path == "p.kvl")
                continue;
            if (str_Entry.is_directory())
                a_Tree[s_Path + "/"] = "";
            else
                a_Tree[s_Path] = ReadFile(str_Entry.path().string());
        }
        return a_Tree;
    }
};

TEST_P(UnpackExtracting, ChangesWhatItShould) {
    const ExtractCase& str_Case = GetParam();
    WriteFile(At("p.kvl"), ExpectedPack(str_Case.Files));
    for (const auto& [s_Path, s_Content] : str_Case.Before) {
        if (s_Path.back() == '/')
            fs::create_directories(At(s_Path));
        else
            WriteFile(At(s_Path), s_Content);
    }
    Expect(str_Case.Args, str_Case.Status, str_Case.Out, str_Case.Err);
    EXPECT_EQ(Tree(), str_Case.After);
}

std::string Refused(const std::string& s_Name, const std::string& s_Why) {
    return "KVL:\tFile '" + s_Name + "' " + s_Why + "\n";
}

const char* const c_WindowsRefuses = "holds a name Windows can not hold, not extracted!";
const std::string c_LongFolder = std::string(100, 'd') + "/" + std::string(100, 'e');
const std::string c_LongName = std::string(120, 'g') + "/h";

// Names Windows cannot hold are refused there, and extracted as they are
// elsewhere.
ExtractCase WindowsNames() {
    std::vector<Input> a_Files = {{"NUL", "n"}, {"a?b", "q"}, {"trail.", "t"}, {"com1.txt", "c"}, {"fine", "f"}};
    if (!c_Windows)
        return {"WindowsNames",
                a_Files,
                {{"out/", ""}},
                {"-C", "out", "p.kvl"},
                0,
                "",
                {{"out/", ""},
                 {"out/NUL", "n"},
                 {"out/a?b", "q"},
                 {"out/trail.", "t"},
                 {"out/com1.txt", "c"},
                 {"out/fine", "f"}}};
    return {"WindowsNames",
            a_Files,
            {{"out/", ""}},
            {"-C", "out", "p.kvl"},
            1,
            Refused("NUL", c_WindowsRefuses) + Refused("a?b", c_WindowsRefuses) + Refused("trail.", c_WindowsRefuses) +
                Refused("com1.txt", c_WindowsRefuses),
            {{"out/", ""}, {"out/fine", "f"}}};
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Table, UnpackExtracting, testing::Values(
    ExtractCase{"IntoTheCurrentFolder", {{"a.txt", "abc"}, {"e", ""}}, {}, {"p.kvl"}, 0, "",
                {{"a.txt", "abc"}, {"e", ""}}},
    ExtractCase{"NestedAndEveryByte",
                {{"a.txt", "abc"}, {"sub\\deep\\b.bin", AllBytes()}, {"sub/c", ""}, {"\xC3\xBCn\xC3\xAF c.txt", "u"}},
                {{"out/", ""}}, {"-C", "out", "p.kvl"}, 0, "",
                {{"out/", ""}, {"out/a.txt", "abc"}, {"out/sub/", ""}, {"out/sub/deep/", ""},
                 {"out/sub/deep/b.bin", AllBytes()}, {"out/sub/c", ""}, {"out/\xC3\xBCn\xC3\xAF c.txt", "u"}}},
    ExtractCase{"LeadingPartsRemoved", {{"C:\\work\\b.bin", "b"}, {"/abs/x", "x"}, {"../../y", "y"}},
                {{"out/", ""}}, {"-C", "out", "p.kvl"}, 0, "KVL:\tRemoving leading 'C:\\' from file names!\n",
                {{"out/", ""}, {"out/work/", ""}, {"out/work/b.bin", "b"}, {"out/abs/", ""}, {"out/abs/x", "x"},
                 {"out/y", "y"}}},
    ExtractCase{"NamesRefused", {{"a/../../x", "1"}, {"dir/", "2"}, {"..", "3"}, {"ok", "4"}},
                {{"out/", ""}}, {"-C", "out", "p.kvl"}, 1,
                Refused("a/../../x", "holds a '..' component, not extracted!") +
                    Refused("dir/", "names a folder, not extracted!") +
                    Refused("..", "leaves no name once its leading parts are removed, not extracted!"),
                {{"out/", ""}, {"out/ok", "4"}}},
    WindowsNames(),
    ExtractCase{"ExistingFileKept", {{"a.txt", "new"}, {"b", "b"}}, {{"a.txt", "old"}}, {"p.kvl"}, 1,
                Refused("a.txt", "is already there, not replaced (-o replaces it)!"), {{"a.txt", "old"}, {"b", "b"}}},
    ExtractCase{"ExistingFileReplaced", {{"a.txt", "new"}}, {{"a.txt", "old"}}, {"-o", "p.kvl"}, 0, "",
                {{"a.txt", "new"}}},
    ExtractCase{"ExistingFolderNeverReplaced", {{"a.txt", "new"}}, {{"a.txt/", ""}}, {"-o", "p.kvl"}, 1,
                Refused("a.txt", "is a folder there, not replaced!"), {{"a.txt/", ""}}},
    ExtractCase{"FileWhereAFolderIsNeeded", {{"a/b", "new"}}, {{"a", "file"}}, {"p.kvl"}, 1,
                Refused("a/b", "needs a folder where a file is, not extracted!"), {{"a", "file"}}},
    ExtractCase{"SamePathTwiceTheLaterStays", {{"d", "one"}, {"./d", "two"}}, {}, {"p.kvl"}, 0,
                "KVL:\tRemoving leading './' from file names!\n", {{"d", "two"}}},
    ExtractCase{"ChosenNames", {{"a", "1"}, {"b", "2"}}, {}, {"p.kvl", "b", "zz"}, 1,
                NotInPack("zz"), {{"b", "2"}}},
    ExtractCase{"FolderMissing", {{"a", "1"}}, {}, {"-C", "nowhere", "p.kvl"}, 1,
                "KVL:\tCan not open folder 'nowhere'!\n", {}},
    ExtractCase{"InvalidPackCreatesNothing", {{"a", "1"}}, {{"p.kvl", ""}}, {"-C", "out", "p.kvl"}, 1,
                NotValid("p.kvl", "the file is 0 bytes long, shorter than the 20-byte header"), {}},
    // A NAME that names a folder of the pack chooses every entry below it,
    // '/' and '\\' alike, with a trailing separator or none; a name that
    // only begins like the folder is not below it.
    ExtractCase{"FolderChosen",
                {{"sprites/a.png", "A"}, {"sprites\\b.png", "B"}, {"sprites/deep/c", "C"}, {"other/d", "D"},
                 {"spritesx", "X"}},
                {}, {"p.kvl", "sprites"}, 0, "",
                {{"sprites/", ""}, {"sprites/a.png", "A"}, {"sprites/b.png", "B"}, {"sprites/deep/", ""},
                 {"sprites/deep/c", "C"}}},
    ExtractCase{"FolderChosenWithATrailingSeparator",
                {{"sprites/a.png", "A"}, {"sprites\\deep\\c", "C"}, {"other/d", "D"}},
                {}, {"p.kvl", "other/", "sprites\\deep\\"}, 0, "",
                {{"other/", ""}, {"other/d", "D"}, {"sprites/", ""}, {"sprites/deep/", ""}, {"sprites/deep/c", "C"}}},
    // A NAME that is an entry and a folder chooses both.
    ExtractCase{"NameIsAnEntryAndAFolder", {{"lib", "file"}, {"lib/x", "x"}, {"other", "o"}}, {}, {"p.kvl", "lib"}, 1,
                Refused("lib/x", "needs a folder where a file is, not extracted!"), {{"lib", "file"}}},
    // -v prints each extracted path below DIR, in table order, escaped as a
    // listing is; -0 ends each with a zero byte, as made.
    ExtractCase{"VerbosePrintsEachPath",
                {{"a.txt", "1"}, {"../up", "2"}, {"d/e\x1f", "3"}, {"d/../../x", "4"}},
                {{"out/", ""}}, {"-v", "-C", "out", "p.kvl"}, 1,
                "KVL:\tRemoving leading '../' from file names!\n" +
                    (c_Windows ? Refused("d/e\\x1f", c_WindowsRefuses) : std::string()) +
                    Refused("d/../../x", "holds a '..' component, not extracted!"),
                c_Windows ? std::map<std::string, std::string>{{"out/", ""}, {"out/a.txt", "1"}, {"out/up", "2"}}
                          : std::map<std::string, std::string>{{"out/", ""}, {"out/a.txt", "1"}, {"out/d/", ""},
                                                               {"out/d/e\x1f", "3"}, {"out/up", "2"}},
                c_Windows ? "a.txt\nup\n" : "a.txt\nup\nd/e\\x1f\n"},
    ExtractCase{"VerboseRawEndsEachPathWithAZeroByte", {{"a.txt", "1"}, {"d\\b", "2"}}, {{"out/", ""}},
                {"-v", "-0", "-C", "out", "p.kvl"}, 0, "",
                {{"out/", ""}, {"out/a.txt", "1"}, {"out/d/", ""}, {"out/d/b", "2"}},
                std::string("a.txt\0d/b\0", 10)},
    // -S gives the same files, each on disk before it takes its name.
    ExtractCase{"SyncedGivesTheSameFiles", {{"a.txt", "1"}, {"d/e/b", "2"}, {"d/c", ""}}, {{"out/", ""}},
                {"--sync", "-C", "out", "p.kvl"}, 0, "",
                {{"out/", ""}, {"out/a.txt", "1"}, {"out/d/", ""}, {"out/d/c", ""}, {"out/d/e/", ""},
                 {"out/d/e/b", "2"}}},
    ExtractCase{"LongPaths", {{c_LongName, "deep"}}, {{c_LongFolder + "/", ""}}, {"-C", c_LongFolder, "p.kvl"}, 0, "",
                {{std::string(100, 'd') + "/", ""}, {c_LongFolder + "/", ""},
                 {c_LongFolder + "/" + std::string(120, 'g') + "/", ""}, {c_LongFolder + "/" + c_LongName, "deep"}}}),
    [](const testing::TestParamInfo<ExtractCase>& str_Info) { return std::string(str_Info.param.Name); });
// clang-format on

// ---------------------------------------------------------------------------
// Extraction by several workers: whatever their number, the same lines in the
// same order, the same status and the same files as one worker gives. The
// entries of the pack touch one another every way they can: names refused,
// paths stored more than once, a file where a later entry needs a folder and
// the reverse, names that differ in case alone (one name on Windows), names
// beyond ASCII, and a file already there. The run of one worker is held to
// what is written out here, then every run of several to that run.

// The larger files of a tree by their size and a hash, so that a difference
// stays readable.
const std::size_t c_ShownInFull = 4096;

const std::uint64_t c_FnvStart = 0xCBF29CE484222325ULL;

std::uint64_t Fnv(const char* p_Bytes, std::size_t u_Size, std::uint64_t u_Hash = c_FnvStart) {
    for (std::size_t i = 0; i < u_Size; ++i)
        u_Hash = (u_Hash ^ static_cast<unsigned char>(p_Bytes[i])) * 0x100000001B3ULL;
    return u_Hash;
}

// A file as a tree shows it, with the permission bits only where the system
// has them: its bytes, or for a larger one its size and hash.
std::string FileHead(const char* c_Mode) {
    return std::string("file") + (c_Windows ? "" : c_Mode);
}

std::string LargeFileText(const char* c_Mode, unsigned long long u_Size, std::uint64_t u_Hash) {
    char a_Hash[64];
    std::snprintf(a_Hash, sizeof a_Hash, ", %llu bytes, hash %016llx", u_Size, static_cast<unsigned long long>(u_Hash));
    return FileHead(c_Mode) + a_Hash;
}

std::string FileText(const std::string& s_Content, const char* c_Mode = " 0644") {
    if (s_Content.size() > c_ShownInFull)
        return LargeFileText(c_Mode, s_Content.size(), Fnv(s_Content.data(), s_Content.size()));
    return FileHead(c_Mode) + ": " + s_Content;
}

// Makes s_Path and the folders above it that are missing, each as the
// expectations spell it, whatever the umask of the tests.
void MakeFolders(const std::string& s_Path) {
    fs::path p_Path(s_Path);
    if (fs::exists(p_Path))
        return;
    MakeFolders(p_Path.parent_path().string());
    ASSERT_TRUE(fs::create_directory(p_Path)) << s_Path;
    ASSERT_EQ(chmod(s_Path.c_str(), 0755), 0) << s_Path;
}

std::size_t Occurrences(const std::string& s_Text, const std::string& s_Part) {
    std::size_t u_Count = 0;
    for (std::size_t u_At = s_Text.find(s_Part); u_At != std::string::npos; u_At = s_Text.find(s_Part, u_At + 1))
        ++u_Count;
    return u_Count;
}

std::string FolderText() {
    return c_Windows ? "folder" : "folder 0755";
}

std::string DescribeOutput(const std::string& s_Path) {
    struct stat str_Stat;
    if (lstat(s_Path.c_str(), &str_Stat) != 0)
        return "missing";
    char a_Mode[8];
    std::snprintf(a_Mode, sizeof a_Mode, " %04o", static_cast<unsigned>(str_Stat.st_mode & 07777));
    if (S_ISDIR(str_Stat.st_mode))
        return c_Windows ? "folder" : std::string("folder") + a_Mode;
    if (S_ISREG(str_Stat.st_mode) && static_cast<std::size_t>(str_Stat.st_size) <= c_ShownInFull)
        return FileText(ReadFile(s_Path), a_Mode);
    if (S_ISREG(str_Stat.st_mode)) {
        // A large file is hashed as it is read, a block at a time: this runs
        // some hundred times on a file of megabytes.
        std::ifstream h_File(s_Path, std::ios::binary);
        std::vector<char> a_Block(std::size_t(1) << 16);
        std::uint64_t u_Hash = c_FnvStart;
        unsigned long long u_Size = 0;
        while (h_File.read(a_Block.data(), static_cast<std::streamsize>(a_Block.size())) || h_File.gcount() > 0) {
            u_Hash = Fnv(a_Block.data(), static_cast<std::size_t>(h_File.gcount()), u_Hash);
            u_Size += static_cast<unsigned long long>(h_File.gcount());
        }
        return LargeFileText(a_Mode, u_Size, u_Hash);
    }
    return "neither a file nor a folder";
}

// The working folder after a run, as an expectation spells it: "out" with
// a_Files (path below it → bytes) and their folders. (The pack lies above
// the working folder, so that a name that climbs out of "out" would show.)
kvltest::Tree ExpectedOut(const std::map<std::string, std::string>& a_Files) {
    kvltest::Tree a_Tree;
    a_Tree["out"] = FolderText();
    for (const auto& [s_Path, s_Content] : a_Files) {
        a_Tree["out/" + s_Path] = FileText(s_Content);
        for (std::size_t u_Slash = s_Path.find('/'); u_Slash != std::string::npos;
             u_Slash = s_Path.find('/', u_Slash + 1))
            a_Tree["out/" + s_Path.substr(0, u_Slash)] = FolderText();
    }
    return a_Tree;
}

// a_Tree with its paths in ASCII lower case: a tree as Windows tells names
// apart, where a file that replaced one spelled otherwise may keep either
// spelling.
kvltest::Tree CaseFolded(const kvltest::Tree& a_Tree) {
    kvltest::Tree a_Folded;
    for (const auto& [s_Path, s_Text] : a_Tree) {
        std::string s_Lower = s_Path;
        for (char& c : s_Lower)
            c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        a_Folded[s_Lower] = s_Text;
    }
    return a_Folded;
}

const std::string c_UpperFolder = "\xC3\x9Cn\xC3\xAF";  // Ünï
const std::string c_LowerFolder = "\xC3\xBCn\xC3\xAF";  // ünï
const std::string c_Japanese = "\xE6\x97\xA5\xE6\x9C\xAC/\xE8\xAA\x9E.txt";

// A file large enough that the worker extracting it is still at it while the
// others go on: the first in the table, so that the worker that starts there
// comes late to the entries after it, and a worker that took a later entry
// touching one of them would get there first. Made only where a test uses
// it, never held for long: a forked child starts with the memory of the test
// that forks it, and one test measures its child's.
std::string EarlyContent() {
    return std::string(std::size_t(8) << 20, 'e');
}

// The entries that touch come in two halves: the first entry of each pair
// behind the large file, the second after a run of files that touch nothing,
// all in one folder.
std::vector<Input> TouchingEntries() {
    std::vector<Input> a_Entries = {
        {"big/early.bin", EarlyContent()},
        {"good/a.txt", "good a\n"},
        {"good/sub/b.bin", AllBytes()},
        {"/abs/y", "abs y\n"},
        {"../up.txt", "up\n"},
        {"a/../../x", "climbs\n"},
        {"more/", "a folder?\n"},
        {"win/NUL", "nul\n"},
        {"dup", "dup one\n"},
        {"docs/readme", "readme 1\n"},
        {"f", "f file\n"},
        {"h/i", "i\n"},
        {"Case/x", "Case x\n"},
        {"A", "upper\n"},
        {c_UpperFolder + "/a", "U a\n"},
        {"Mixed", "Mixed\n"},
        {"other/c.txt", "c\n"},
        {"keep.txt", "new keep\n"},
        {"good/z.txt", "z\n"},
        {c_Japanese, "jp\n"},
        {"win/a?b", "q\n"},
    };
    for (char c = '0'; c < '8'; ++c)
        a_Entries.push_back({std::string("fill/") + c, std::string("fill ") + c + "\n"});
    a_Entries.insert(a_Entries.end(), {
                                          {"dup", "dup two, longer\n"},
                                          {"docs\\readme", "readme 2\n"},
                                          {"./dup", "dup three\n"},
                                          {"docs//./readme", "readme 3\n"},
                                          {"f/g", "g\n"},
                                          {"h", "h file\n"},
                                          {"case/y", "case y\n"},
                                          {"a", "lower\n"},
                                          {c_LowerFolder + "/b", "u b\n"},
                                          {"mixed/z", "z\n"},
                                      });
    return a_Entries;
}

const char* const c_ClimbsOut = "holds a '..' component, not extracted!";
const char* const c_NamesAFolder = "names a folder, not extracted!";
const char* const c_FileInPath = "needs a folder where a file is, not extracted!";
const char* const c_FolderThere = "is a folder there, not replaced!";
const char* const c_IsThere = "is already there, not replaced (-o replaces it)!";

struct WorkersCase {
    const char* Name;
    std::vector<std::string> Options;  // before -C out
    std::vector<std::string> Names;    // the NAME operands
    int Status;
    std::string Err;
    std::map<std::string, std::string> Files;  // below out after the run
    bool CaseFolded;                           // the tree is compared as Windows tells names apart
};

void PrintTo(const WorkersCase& str_Case, std::ostream* p_Out) {
    *p_Out << str_Case.Name;
}

std::vector<WorkersCase> WorkersCases() {
    // Every entry, one worker after the other: on Windows the names it cannot
    // hold are refused, "case" is the folder "Case" made, "a" the file "A",
    // "mixed" the file "Mixed", and the two spellings of "Ünï" one folder;
    // elsewhere each is its own.
    std::string s_Err = "KVL:\tRemoving leading '/' from file names!\n" + Refused("a/../../x", c_ClimbsOut) +
                        Refused("more/", c_NamesAFolder);
    if (c_Windows)
        s_Err += Refused("win/NUL", c_WindowsRefuses);
    std::string s_ErrReplacing = s_Err;
    s_Err += Refused("keep.txt", c_IsThere);
    std::string s_Tail;
    if (c_Windows)
        s_Tail += Refused("win/a?b", c_WindowsRefuses);
    s_Tail += Refused("f/g", c_FileInPath) + Refused("h", c_FolderThere);
    s_ErrReplacing += s_Tail;
    s_Err += s_Tail;
    if (c_Windows)
        s_Err += Refused("a", c_IsThere);
    std::string s_Mixed = c_Windows ? Refused("mixed/z", c_FileInPath) : "";
    s_Err += s_Mixed;
    s_ErrReplacing += s_Mixed;
    std::map<std::string, std::string> a_Files = {
        {"good/a.txt", "good a\n"},
        {"good/sub/b.bin", AllBytes()},
        {"up.txt", "up\n"},
        {"abs/y", "abs y\n"},
        {"dup", "dup three\n"},
        {"other/c.txt", "c\n"},
        {"docs/readme", "readme 3\n"},
        {"f", "f file\n"},
        {"h/i", "i\n"},
        {"Case/x", "Case x\n"},
        {"A", "upper\n"},
        {c_UpperFolder + "/a", "U a\n"},
        {"Mixed", "Mixed\n"},
        {"keep.txt", "old keep\n"},
        {"good/z.txt", "z\n"},
        {c_Japanese, "jp\n"},
    };
    for (char c = '0'; c < '8'; ++c)
        a_Files[std::string("fill/") + c] = std::string("fill ") + c + "\n";
    if (c_Windows) {
        a_Files["Case/y"] = "case y\n";
        a_Files[c_UpperFolder + "/b"] = "u b\n";
    } else {
        a_Files.insert({{"win/NUL", "nul\n"},
                        {"win/a?b", "q\n"},
                        {"case/y", "case y\n"},
                        {"a", "lower\n"},
                        {c_LowerFolder + "/b", "u b\n"},
                        {"mixed/z", "z\n"}});
    }
    // With -o the file there is replaced, and so on Windows is "A" by "a".
    std::map<std::string, std::string> a_Replaced = a_Files;
    a_Replaced["keep.txt"] = "new keep\n";
    if (c_Windows)
        a_Replaced["A"] = "lower\n";
    // The chosen names: every entry of a name, and nothing of the entries
    // not chosen, "f" among them, so "f/g" finds no file in its way.
    return {
        {"EveryEntry", {}, {}, 1, s_Err, a_Files, false},
        {"Replacing", {"-o"}, {}, 1, s_ErrReplacing, a_Replaced, c_Windows},
        {"ChosenNames",
         {},
         {"dup", "docs\\readme", "missing", "f/g", "case/y", "a", "../up.txt", "keep.txt"},
         1,
         // "a" is an entry and a folder too: both are chosen.
         NotInPack("missing") + "KVL:\tRemoving leading '../' from file names!\n" + Refused("a/../../x", c_ClimbsOut) +
             Refused("keep.txt", c_IsThere),
         {{"up.txt", "up\n"},
          {"dup", "dup two, longer\n"},
          {"docs/readme", "readme 2\n"},
          {"f/g", "g\n"},
          {"case/y", "case y\n"},
          {"a", "lower\n"},
          {"keep.txt", "old keep\n"}},
         false},
    };
}

// The worker counts the runs go through: -j alone, its long form, and none
// (one per processor).
const std::vector<std::vector<std::string>> c_SeveralWorkers = {
    {"-j", "2"}, {"-j", "4"}, {"-j", "8"}, {}, {"--jobs=3"}};

class UnpackWorkers : public Unpack, public testing::WithParamInterface<WorkersCase> {
public:
    // Makes "out" as the runs start from: one file there already.
    void FreshOut() const {
        RemoveFolder(At("out"));
        MakeFolders(At("out"));
        WriteFile(At("out/keep.txt"), "old keep\n");
    }

    // Runs kvlunpack with a_Workers into a fresh "out"; returns its result
    // and the working folder after it.
    RunResult RunWith(const std::vector<std::string>& a_Workers, kvltest::Tree& a_Tree) const {
        const WorkersCase& str_Case = GetParam();
        FreshOut();
        std::vector<std::string> a_Args = str_Case.Options;
        a_Args.insert(a_Args.end(), a_Workers.begin(), a_Workers.end());
        a_Args.insert(a_Args.end(), {"-C", "out", "../p.kvl"});
        a_Args.insert(a_Args.end(), str_Case.Names.begin(), str_Case.Names.end());
        RunResult str_Result = Unpacker(a_Args);
        a_Tree = kvltest::Snapshot(m_Dir, DescribeOutput);
        return str_Result;
    }
};

TEST_P(UnpackWorkers, SameAsOneWorker) {
    const WorkersCase& str_Case = GetParam();
    WriteFile(m_Root + "/p.kvl", ExpectedPack(TouchingEntries()));
    kvltest::Tree a_One;
    RunResult str_One = RunWith({"-j", "1"}, a_One);
    EXPECT_EQ(str_One.Signal, 0);
    EXPECT_EQ(str_One.Status, str_Case.Status);
    EXPECT_EQ(str_One.Out, "");
    EXPECT_EQ(str_One.Err, Lines(str_Case.Err));
    // The large file, made here, is extracted unless names are chosen.
    std::map<std::string, std::string> a_Files = str_Case.Files;
    if (str_Case.Names.empty())
        a_Files["big/early.bin"] = EarlyContent();
    kvltest::Tree a_Expected = ExpectedOut(a_Files);
    if (str_Case.CaseFolded)
        EXPECT_EQ(CaseFolded(a_One), CaseFolded(a_Expected));
    else
        EXPECT_EQ(a_One, a_Expected);
    if (HasFailure())
        return;
    // Runs are quick: many of them meet the workers in many orders.
    const int c_Runs = c_Windows ? 10 : 50;
    for (int i_Run = 0; i_Run < c_Runs; ++i_Run) {
        const std::vector<std::string>& a_Workers = c_SeveralWorkers[i_Run % c_SeveralWorkers.size()];
        SCOPED_TRACE(testing::Message() << "run " << i_Run << " with "
                                        << (a_Workers.empty() ? "the default workers" : a_Workers.back()));
        kvltest::Tree a_Tree;
        RunResult str_Result = RunWith(a_Workers, a_Tree);
        // One differing run says all there is to say.
        if (!kvltest::ExpectSameRun(str_Result, a_Tree, str_One, a_One))
            return;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, UnpackWorkers, testing::ValuesIn(WorkersCases()),
                         [](const testing::TestParamInfo<WorkersCase>& str_Info) { return str_Info.param.Name; });

// A large pack: 2,000 entries in 20 folders, among them names refused, paths
// stored again, files where a later entry needs a folder, and files already
// there. What each worker count says and makes is held to a model of one
// entry after the other, written here.
TEST_F(Unpack, ManyEntriesAreSaidInTableOrderByAnyNumberOfWorkers) {
    std::vector<Input> a_Entries;
    std::vector<std::string> a_There;
    for (int i = 0; i < 2000; ++i) {
        char a_Name[64];
        int i_Folder = i % 20;
        if (i % 97 == 50)
            std::snprintf(a_Name, sizeof a_Name, "d%02d/../../f%04d", i_Folder, i);
        else if (i % 89 == 88)
            std::snprintf(a_Name, sizeof a_Name, "d%02d/f%04d", i_Folder, i - 40);
        else if (i % 211 == 30)
            std::snprintf(a_Name, sizeof a_Name, "d%02d/f%04d/sub", i_Folder, i - 20);
        else
            std::snprintf(a_Name, sizeof a_Name, "d%02d/f%04d", i_Folder, i);
        if (i % 250 == 3)
            a_There.push_back(a_Name);
        a_Entries.push_back(
            {a_Name, "entry " + std::to_string(i) + "\n" +
                         std::string(static_cast<std::size_t>(i % 50), static_cast<char>('a' + i % 26))});
    }
    // The model: each entry in table order, refused for its name, for a file
    // in its path, for a folder or a file not of this run at its path, or
    // made.
    std::map<std::string, std::string> a_Files;
    std::set<std::string> a_Folders;
    std::set<std::string> a_Ours;
    auto Made = [&](const std::string& s_Path, const std::string& s_Content) {
        a_Files[s_Path] = s_Content;
        for (std::size_t u_Slash = s_Path.find('/'); u_Slash != std::string::npos;
             u_Slash = s_Path.find('/', u_Slash + 1))
            a_Folders.insert(s_Path.substr(0, u_Slash));
    };
    for (const std::string& s_Path : a_There)
        Made(s_Path, "there before\n");
    std::string s_Err;
    for (const Input& str_Entry : a_Entries) {
        const std::string& s_Path = str_Entry.Name;
        bool b_FileInPath = false;
        for (std::size_t u_Slash = s_Path.find('/'); u_Slash != std::string::npos;
             u_Slash = s_Path.find('/', u_Slash + 1))
            b_FileInPath = b_FileInPath || a_Files.count(s_Path.substr(0, u_Slash)) > 0;
        if (s_Path.find("/../") != std::string::npos) {
            s_Err += Refused(s_Path, c_ClimbsOut);
        } else if (b_FileInPath) {
            s_Err += Refused(s_Path, c_FileInPath);
        } else if (a_Folders.count(s_Path) > 0) {
            s_Err += Refused(s_Path, c_FolderThere);
        } else if (a_Files.count(s_Path) > 0 && a_Ours.count(s_Path) == 0) {
            s_Err += Refused(s_Path, c_IsThere);
        } else {
            Made(s_Path, str_Entry.Content);
            a_Ours.insert(s_Path);
        }
    }
    // Each kind of line is there, more than once.
    for (const char* c_Tail : {c_ClimbsOut, c_FileInPath, c_IsThere})
        ASSERT_GE(Occurrences(s_Err, c_Tail), 2U) << c_Tail;
    WriteFile(m_Root + "/p.kvl", ExpectedPack(a_Entries));
    const kvltest::Tree a_Expected = ExpectedOut(a_Files);

    // Each run under wine takes seconds: there, fewer.
    std::vector<std::vector<std::string>> a_Workers = {{"-j", "1"}};
    if (c_Windows)
        a_Workers.insert(a_Workers.end(), {{"-j", "4"}, {"-j", "8"}});
    else
        a_Workers.insert(a_Workers.end(), c_SeveralWorkers.begin(), c_SeveralWorkers.end());
    const int c_Rounds = c_Windows ? 1 : 2;
    for (int i_Round = 0; i_Round < c_Rounds; ++i_Round) {
        for (const std::vector<std::string>& a_Jobs : a_Workers) {
            SCOPED_TRACE(a_Jobs.empty() ? "the default workers" : a_Jobs.back());
            RemoveFolder(At("out"));
            MakeFolders(At("out"));
            for (const std::string& s_Path : a_There) {
                MakeFolders(At("out/" + s_Path.substr(0, s_Path.find('/'))));
                WriteFile(At("out/" + s_Path), "there before\n");
            }
            std::vector<std::string> a_Args = a_Jobs;
            a_Args.insert(a_Args.end(), {"-C", "out", "../p.kvl"});
            RunResult str_Result = Unpacker(a_Args);
            EXPECT_EQ(str_Result.Signal, 0);
            EXPECT_EQ(str_Result.Status, 1);
            EXPECT_EQ(str_Result.Out, "");
            EXPECT_EQ(str_Result.Err, Lines(s_Err));
            EXPECT_EQ(kvltest::Snapshot(m_Dir, DescribeOutput), a_Expected);
            if (HasFailure())
                return;
        }
    }
}

// ---------------------------------------------------------------------------
// Content goes out in blocks: a file of some 300 MiB comes out whole and in
// order, while the program's memory stays far below its size.

// The bytes of the large file: a generator that never repeats within it, so
// that a block out of place or repeated shows.
struct Bytes {
    std::uint64_t State = 0x9E3779B97F4A7C15ULL;
    void Fill(char* p_Into, size_t u_Size) {
        for (size_t i = 0; i < u_Size; ++i) {
            State ^= State << 13;
            State ^= State >> 7;
            State ^= State << 17;
            p_Into[i] = static_cast<char>(State >> 56);
        }
    }
};

TEST_F(Unpack, LargeFileIsStreamed) {
    const unsigned long long c_Size = (300ULL << 20) + 12345;
    const size_t c_Chunk = 1 << 20;
    {
        std::ofstream h_Pack(At("big.kvl"), std::ios::binary);
        h_Pack << ExpectedHead({"a", "big", "z"}, {1, c_Size, 1}) << "a";
        Bytes str_Bytes;
        std::vector<char> a_Chunk(c_Chunk);
        for (unsigned long long u_Done = 0; u_Done < c_Size; u_Done += c_Chunk) {
            size_t u_Step = static_cast<size_t>(std::min<unsigned long long>(c_Chunk, c_Size - u_Done));
            str_Bytes.Fill(a_Chunk.data(), u_Step);
            h_Pack.write(a_Chunk.data(), static_cast<std::streamsize>(u_Step));
        }
        h_Pack << "z";
        h_Pack.close();
        ASSERT_TRUE(h_Pack);
    }
    std::string s_Out = m_Root + "/io/big.out";
    RunResult str_Result = Unpacker({"-p", "big.kvl", "big"}, s_Out);
    EXPECT_EQ(str_Result.Signal, 0);
    EXPECT_EQ(str_Result.Status, 0);
    EXPECT_EQ(str_Result.Err, "");
    ASSERT_EQ(fs::file_size(s_Out), c_Size);
    std::ifstream h_Out(s_Out, std::ios::binary);
    Bytes str_Bytes;
    std::vector<char> a_Expected(c_Chunk);
    std::vector<char> a_Got(c_Chunk);
    for (unsigned long long u_Done = 0; u_Done < c_Size; u_Done += c_Chunk) {
        size_t u_Step = static_cast<size_t>(std::min<unsigned long long>(c_Chunk, c_Size - u_Done));
        str_Bytes.Fill(a_Expected.data(), u_Step);
        h_Out.read(a_Got.data(), static_cast<std::streamsize>(u_Step));
        ASSERT_TRUE(h_Out);
        ASSERT_EQ(std::memcmp(a_Got.data(), a_Expected.data(), u_Step), 0) << "the bytes differ near " << u_Done;
    }
    // The resident memory of the Windows program cannot be told from wine's;
    // the sanitizers' shadow memory is not the program's.
    if (!c_Windows && !c_Sanitized) {
        EXPECT_GT(str_Result.MaxRssKiB, 0) << "the peak was measured";
        EXPECT_LT(str_Result.MaxRssKiB, 32L << 10) << "KiB at peak, for a file of 300 MiB";
    }
}

// The pack named "-" is read from standard input, a pipe from another
// program as a shell gives it, with the checks of a pack file: every
// command, and a pipe that ends before the header or the table is whole is
// not a pack, for the usual reason. A file named "-" is reached as "./-".
// The content holds CR LF and Ctrl+Z, which Windows' text mode would change.
TEST_F(Unpack, PackFromStandardInput) {
    MakePack("p.kvl", {{"a.txt", "a\r\n\x1a"}, {"b.bin", ""}});
    fs::copy_file(At("p.kvl"), At("-"));
    fs::create_directory(At("x"));
    const struct {
        const char* Input;  // the command whose output is kvlunpack's standard input
        std::vector<std::string> Args;
        int Status;
        std::string Out;
        std::string Err;
    } a_Cases[] = {
        {"cat p.kvl", {"-l", "-"}, 0, "a.txt\nb.bin\n", ""},
        {"cat p.kvl", {"-l", "-v", "-"}, 0, "4\ta.txt\n0\tb.bin\n", ""},
        {"cat p.kvl", {"-t", "-"}, 0, "", Valid("-", 2, 4)},
        {"cat p.kvl", {"-p", "-", "a.txt", "b.bin", "c"}, 1, "a\r\n\x1a", NotInPack("c")},
        {"cat p.kvl", {"-C", "x", "-"}, 0, "", ""},
        {"head -c 100 p.kvl",
         {"-l", "-"},
         1,
         "",
         NotValid("-", "the file is 100 bytes long, FilesCount 2 and FilesSize 4 make 296")},
        {"head -c 10 p.kvl",
         {"-t", "-"},
         1,
         "",
         NotValid("-", "the file is 10 bytes long, shorter than the 20-byte header")},
        {"true", {"-C", "x", "-"}, 1, "", NotValid("-", "the file is 0 bytes long, shorter than the 20-byte header")},
        {"printf abc", {"-l", "./-"}, 0, "a.txt\nb.bin\n", ""},
    };
    for (const auto& str_Case : a_Cases) {
        SCOPED_TRACE(str_Case.Input + (" | kvlunpack " + str_Case.Args[0]));
        RunSpec str_Spec;
        str_Spec.Program = "/bin/sh";
        str_Spec.Args = {"-c", std::string(str_Case.Input) + " | \"$@\"", "sh"};
        if (c_Windows)
            str_Spec.Args.push_back(kvltest::c_KvlpackLauncher);
        str_Spec.Args.push_back(kvltest::c_KvlunpackPath);
        str_Spec.Args.insert(str_Spec.Args.end(), str_Case.Args.begin(), str_Case.Args.end());
        str_Spec.Cwd = m_Dir;
        str_Spec.Out = m_Root + "/io/stdout";
        str_Spec.Err = m_Root + "/io/stderr";
        RunResult str_Result = kvltest::Run(str_Spec);
        EXPECT_EQ(str_Result.Signal, 0);
        EXPECT_EQ(str_Result.Status, str_Case.Status);
        EXPECT_EQ(str_Result.Out, str_Case.Out);
        EXPECT_EQ(str_Result.Err, Lines(str_Case.Err));
    }
    // The extraction from the pipe wrote the two files, and the empty pipe
    // nothing more.
    EXPECT_EQ(ReadFile(At("x/a.txt")), "a\r\n\x1a");
    EXPECT_EQ(ReadFile(At("x/b.bin")), "");
    EXPECT_EQ(std::distance(fs::directory_iterator(At("x")), fs::directory_iterator()), 2);
}

#if !KVL_WINDOWS_PROGRAM

// A full device is a POSIX one.
TEST_F(Unpack, FullStandardOutputIsReported) {
    MakePack("p.kvl", {{"a.txt", "abc"}, {"big", std::string(3 << 20, 'b')}});
    for (const std::vector<std::string>& a_Args : std::vector<std::vector<std::string>>{
             {"-p", "p.kvl", "a.txt"}, {"-p", "p.kvl", "big"}, {"-l", "p.kvl"}, {"--help"}, {"--version"}}) {
        SCOPED_TRACE(a_Args[0] + (a_Args.size() > 1 ? " " + a_Args.back() : ""));
        RunResult str_Result = Unpacker(a_Args, "/dev/full");
        EXPECT_EQ(str_Result.Signal, 0);
        EXPECT_EQ(str_Result.Status, 1);
        EXPECT_EQ(str_Result.Err, "KVL:\tCan not write to standard output!\n");
    }
}

// A pack that is not a regular file is refused at once, without waiting on
// a FIFO nobody writes to; one its user may not read is refused as that.
TEST_F(Unpack, PackThatIsNotARegularFileOrNotReadable) {
    ASSERT_EQ(mkfifo(At("fifo.kvl").c_str(), 0644), 0);
    for (const std::vector<std::string>& a_Args :
         std::vector<std::vector<std::string>>{{"-t", "fifo.kvl"}, {"-l", "fifo.kvl"}, {"fifo.kvl"}}) {
        SCOPED_TRACE(a_Args[0]);
        Expect(a_Args, 1, "", "KVL:\tCan not open pack 'fifo.kvl': it is not a regular file!\n");
    }
    Expect({"-p", "/dev/null", "a"}, 1, "", "KVL:\tCan not open pack '/dev/null': it is not a regular file!\n");

    // As root, who reads anything, the program runs as user 65534, from a
    // copy it may run.
    WriteFile(At("locked.kvl"), ExpectedPack({{"a.txt", "abc"}}), 0200);
    RunSpec str_Spec;
    str_Spec.Program = kvltest::c_KvlunpackPath;
    if (geteuid() == 0) {
        str_Spec.Program = m_Root + "/kvlunpack";
        ASSERT_TRUE(fs::copy_file(kvltest::c_KvlunpackPath, str_Spec.Program));
        ASSERT_EQ(chmod(str_Spec.Program.c_str(), 0755), 0);
        ASSERT_EQ(chmod(m_Root.c_str(), 0755), 0);
        str_Spec.AsNobody = true;
    }
    str_Spec.Args = {"-t", "locked.kvl"};
    str_Spec.Cwd = m_Dir;
    str_Spec.Out = m_Root + "/io/stdout";
    str_Spec.Err = m_Root + "/io/stderr";
    RunResult str_Result = kvltest::Run(str_Spec);
    EXPECT_EQ(str_Result.Signal, 0);
    EXPECT_EQ(str_Result.Status, 1);
    EXPECT_EQ(str_Result.Out, "");
    EXPECT_EQ(str_Result.Err, "KVL:\tCan not open pack 'locked.kvl': permission denied!\n");
}

// A pack cut short while -p prints it: standard output goes to a FIFO, and
// once the program is blocked writing the first 1 MiB block, which it has
// read whole, the pack loses its content; its next read finds the file's
// end. What was read before is printed, and the line says why the rest is
// not.
TEST_F(Unpack, PackThatShrinksWhilePrinting) {
    const std::string s_Content = std::string(3 << 20, 'c');
    WriteFile(At("p.kvl"), ExpectedPack({{"big", s_Content}}));
    std::string s_Fifo = m_Root + "/io/out";
    ASSERT_EQ(mkfifo(s_Fifo.c_str(), 0644), 0);
    RunSpec str_Spec;
    str_Spec.Program = kvltest::c_KvlunpackPath;
    str_Spec.Args = {"-p", "p.kvl", "big"};
    str_Spec.Cwd = m_Dir;
    str_Spec.Out = s_Fifo;
    str_Spec.Err = m_Root + "/io/stderr";
    pid_t i_Pid = Start(str_Spec);
    ASSERT_GT(i_Pid, 0);
    int h_Out = open(s_Fifo.c_str(), O_RDONLY);
    std::string s_Out;
    char a_Buffer[65536];
    ssize_t i_Got = h_Out < 0 ? -1 : read(h_Out, a_Buffer, 1);
    if (i_Got == 1) {
        s_Out.append(a_Buffer, 1);
        fs::resize_file(At("p.kvl"), 20 + 136);
    }
    while (h_Out >= 0 && (i_Got = read(h_Out, a_Buffer, sizeof a_Buffer)) > 0)
        s_Out.append(a_Buffer, static_cast<std::size_t>(i_Got));
    if (h_Out >= 0)
        close(h_Out);
    int i_Wait = 0;
    ASSERT_EQ(waitpid(i_Pid, &i_Wait, 0), i_Pid);
    // Finish would read the FIFO again: the status and the error are taken
    // here.
    ASSERT_TRUE(WIFEXITED(i_Wait));
    EXPECT_EQ(WEXITSTATUS(i_Wait), 1);
    EXPECT_EQ(ReadFile(str_Spec.Err), "KVL:\tCan not read pack 'p.kvl': it is shorter than when it was opened!\n");
    EXPECT_EQ(s_Out.size(), std::size_t(1) << 20);
    EXPECT_EQ(s_Out, s_Content.substr(0, std::size_t(1) << 20));
}

#endif

}  // namespace
