// SPDX-License-Identifier: MIT
// End-to-end tests of extraction on Linux: the built kvlunpack runs on packs
// that kvlpack wrote or that this file wrote byte by byte from the format's
// description (hostile names kvlpack could never store), and each case pins
// the exit status, all of standard error, an empty standard output, and the
// whole folder around the target folder before and after the run: nothing
// outside it may change, and inside it exactly the expected paths.
//
// The faults are real: links planted at every level of a path, a read-only
// folder, a file-size limit, signals while a large file is being written, and
// SIGKILL at random points of a large extraction.
#include <dirent.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "program_paths.h"
#include "test_support.h"
#include "tmpfs_mount.h"

namespace fs = std::filesystem;

namespace {

using namespace kvltest;

// u_Size bytes that no two seeds share and no tool could compress.
std::string Noise(std::size_t u_Size, std::uint64_t u_Seed) {
    std::string s_Out(u_Size, '\0');
    std::uint64_t u_State = u_Seed * 0x9E3779B97F4A7C15ULL + 1;
    for (std::size_t i = 0; i < u_Size; ++i) {
        u_State ^= u_State << 13;
        u_State ^= u_State >> 7;
        u_State ^= u_State << 17;
        s_Out[i] = static_cast<char>(u_State >> 24);
    }
    return s_Out;
}

std::uint64_t Fnv(const std::string& s_Bytes) {
    std::uint64_t u_Hash = 0xCBF29CE484222325ULL;
    for (char c : s_Bytes)
        u_Hash = (u_Hash ^ static_cast<unsigned char>(c)) * 0x100000001B3ULL;
    return u_Hash;
}

void MakeFolder(const std::string& s_Path, mode_t u_Mode = 0755) {
    ASSERT_EQ(mkdir(s_Path.c_str(), u_Mode), 0) << s_Path;
    ASSERT_EQ(chmod(s_Path.c_str(), u_Mode), 0) << s_Path;
}

void MakeLink(const std::string& s_Target, const std::string& s_Path) {
    ASSERT_EQ(symlink(s_Target.c_str(), s_Path.c_str()), 0) << s_Path;
}

// A temporary file's name as kvlunpack makes it: ".kvlunpack." and 16
// lowercase hexadecimal digits.
bool IsTempName(const std::string& s_Name) {
    if (s_Name.size() != 27 || s_Name.compare(0, 11, ".kvlunpack.") != 0)
        return false;
    return s_Name.find_first_not_of("0123456789abcdef", 11) == std::string::npos;
}

// The program a run starts unless it names another.
const char* const c_Unpacker = kvltest::c_KvlunpackPath;

// ---------------------------------------------------------------------------
// A folder as one value: every path below it with its type, permission bits
// and content (a large file by its size and a hash), so that a comparison
// catches any file made, changed or left behind, a temporary one included.

const std::size_t c_ShownInFull = std::size_t(1) << 16;

std::string FileDesc(const std::string& s_Content, mode_t u_Mode) {
    char a_Head[64];
    std::snprintf(a_Head, sizeof a_Head, "file %04o, %zu bytes", static_cast<unsigned>(u_Mode), s_Content.size());
    if (s_Content.size() <= c_ShownInFull)
        return std::string(a_Head) + ": " + s_Content;
    char a_Hash[32];
    std::snprintf(a_Hash, sizeof a_Hash, ", hash %016llx", static_cast<unsigned long long>(Fnv(s_Content)));
    return std::string(a_Head) + a_Hash;
}

std::string FolderDesc(mode_t u_Mode) {
    char a_Desc[32];
    std::snprintf(a_Desc, sizeof a_Desc, "folder %04o", static_cast<unsigned>(u_Mode));
    return a_Desc;
}

std::string Describe(const std::string& s_Path) {
    struct stat str_Stat;
    if (lstat(s_Path.c_str(), &str_Stat) != 0)
        return "missing";
    mode_t u_Mode = str_Stat.st_mode & 07777;
    if (S_ISLNK(str_Stat.st_mode))
        return "link to " + fs::read_symlink(s_Path).string();
    if (S_ISDIR(str_Stat.st_mode))
        return FolderDesc(u_Mode);
    if (!S_ISREG(str_Stat.st_mode))
        return "special";
    return FileDesc(ReadFile(s_Path), u_Mode);
}

Tree Snapshot(const std::string& s_Dir) {
    return kvltest::Snapshot(s_Dir, Describe);
}

// The tree that a_Files extracted into an empty folder makes, under umask
// u_Umask, its paths starting with s_Prefix.
Tree ExpectedTree(const std::vector<Input>& a_Files, mode_t u_Umask, const std::string& s_Prefix = "") {
    Tree a_Tree;
    for (const Input& str_File : a_Files) {
        a_Tree[s_Prefix + str_File.Name] = FileDesc(str_File.Content, 0666 & ~u_Umask);
        for (std::size_t u_Slash = str_File.Name.find('/'); u_Slash != std::string::npos;
             u_Slash = str_File.Name.find('/', u_Slash + 1))
            a_Tree[s_Prefix + str_File.Name.substr(0, u_Slash)] = FolderDesc(0777 & ~u_Umask);
    }
    return a_Tree;
}

std::string Message(const std::string& s_Name, const char* c_Tail) {
    return "KVL:\tFile '" + s_Name + "' " + c_Tail + "\n";
}
std::string CanNotExtract(const std::string& s_Name, const std::string& s_Why) {
    return "KVL:\tCan not extract file '" + s_Name + "': " + s_Why + "!\n";
}
std::string Removing(const std::string& s_Prefix) {
    return "KVL:\tRemoving leading '" + s_Prefix + "' from file names!\n";
}
const char* const c_ThroughLink = "would be extracted through a link, not extracted!";
const char* const c_IsThere = "is already there, not replaced (-o replaces it)!";
const char* const c_FolderThere = "is a folder there, not replaced!";
const char* const c_FileInPath = "needs a folder where a file is, not extracted!";

// ---------------------------------------------------------------------------
// Each test in a fresh folder:
//   ROOT/io        the program's standard output and error
//   ROOT/world     what every case snapshots whole, before and after:
//        dir/      the folder extracted into (DIR)
//        outside/  a sibling the planted links point to: x, b/y
//        pack.kvl  the pack

class Extract : public testing::Test {
public:
    void SetUp() override {
        m_Root = MakeTempFolder("kvlunpack-extract-");
        ASSERT_NE(m_Root, "");
        m_Io = m_Root + "/io";
        m_World = m_Root + "/world";
        MakeFolder(m_Io);
        MakeFolder(m_World);
        MakeFolder(W("dir"));
        MakeFolder(W("outside"));
        WriteFile(W("outside/x"), "outside x\n");
        MakeFolder(W("outside/b"));
        WriteFile(W("outside/b/y"), "outside b/y\n");
    }
    void TearDown() override { RemoveFolder(m_Root); }

    std::string W(const std::string& s_Path) const { return m_World + "/" + s_Path; }
    // str_Spec as the tests here run it: kvlunpack unless it names another
    // program, in the world unless it names a folder, its output kept in the
    // io folder, watched about every 200 microseconds, killed after 120
    // seconds.
    RunSpec Full(RunSpec str_Spec) const {
        if (str_Spec.Program.empty())
            str_Spec.Program = c_Unpacker;
        if (str_Spec.Cwd.empty())
            str_Spec.Cwd = m_World;
        str_Spec.Out = m_Io + "/stdout";
        str_Spec.Err = m_Io + "/stderr";
        str_Spec.Deadline = std::chrono::seconds(120);
        str_Spec.WatchEvery = std::chrono::microseconds(200);
        return str_Spec;
    }
    RunResult Run(const RunSpec& str_Spec) const { return kvltest::Run(Full(str_Spec)); }

    // Runs str_Spec and checks the exit status, all of standard error, an
    // empty standard output, and that the world is as before but for
    // a_Changes (path below the world → its description after, "missing" for
    // a path that is gone); the folders of a new file that were missing are
    // expected too, made under the run's umask.
    void Check(const RunSpec& str_Spec, int i_Status, const std::string& s_Err, const Tree& a_Changes) const {
        Tree a_Expected = Snapshot(m_World);
        for (const auto& str_Change : a_Changes) {
            EXPECT_EQ(str_Change.first.compare(0, 4, "dir/"), 0) << "a change outside DIR: " << str_Change.first;
            if (str_Change.second == "missing") {
                a_Expected.erase(str_Change.first);
                continue;
            }
            a_Expected[str_Change.first] = str_Change.second;
            const std::string& s_Path = str_Change.first;
            for (std::size_t u_Slash = s_Path.find('/', 4); u_Slash != std::string::npos;
                 u_Slash = s_Path.find('/', u_Slash + 1))
                a_Expected.emplace(s_Path.substr(0, u_Slash), FolderDesc(0777 & ~str_Spec.Umask));
        }
        RunResult str_Result = Run(str_Spec);
        EXPECT_EQ(str_Result.Signal, 0);
        EXPECT_EQ(str_Result.Status, i_Status);
        EXPECT_EQ(str_Result.Err, s_Err);
        EXPECT_EQ(str_Result.Out, "");
        EXPECT_EQ(Snapshot(m_World), a_Expected);
    }

    // Makes str_Spec run as user 65534. The unprivileged program must reach
    // the world and read the pack, and run from where it can: the build may
    // lie in a folder only root enters, so it runs from a copy in the test's
    // own folder.
    void RunAsNobody(RunSpec& str_Spec) const {
        const std::string s_Program = m_Root + "/kvlunpack";
        ASSERT_EQ(chmod(m_Root.c_str(), 0755), 0);
        if (!fs::exists(s_Program)) {
            ASSERT_TRUE(fs::copy_file(c_Unpacker, s_Program));
        }
        ASSERT_EQ(chmod(s_Program.c_str(), 0755), 0);
        str_Spec.Program = s_Program;
        str_Spec.AsNobody = true;
    }

    const std::string& Root() const { return m_Root; }
    const std::string& World() const { return m_World; }

private:
    std::string m_Root;
    std::string m_Io;
    std::string m_World;
};

// ---------------------------------------------------------------------------
// Round trip: trees packed by the real kvlpack come back byte for byte.

TEST_F(Extract, RoundTripOfWhatKvlpackPacked) {
    std::string s_AllBytes;
    for (int i = 0; i < 256; ++i)
        s_AllBytes.push_back(static_cast<char>(i));
    const std::vector<Input> a_Files = {
        {"plain.txt", "hello\n"},
        {"empty", ""},
        {"sub/empty too", ""},
        {"sub/deeper/binary.bin", s_AllBytes + s_AllBytes + std::string(3, '\0') + s_AllBytes},
        {"sub/deeper/noise", Noise(3 * 1024 * 1024 + 17, 1)},
        {"with  spaces .txt", " spaced \n"},
        {"\xc3\xbc"
         "n\xc3\xaf"
         "c\xc3\xb8"
         "d\xc3\xa9/\xe6\x97\xa5\xe6\x9c\xac \xe8\xaa\x9e.txt",
         "utf-8 bytes\n"},
        {"long/" + std::string(123, 'n'), "a name of 128 bytes\n"},
        {"\xff\xfe raw bytes", Noise(1000, 2)},
    };
    ASSERT_EQ(a_Files[7].Name.size(), 128U);
    std::string s_Src = W("src");
    MakeFolder(s_Src);
    std::vector<std::string> a_Names;
    for (const Input& str_File : a_Files) {
        fs::create_directories(fs::path(s_Src + "/" + str_File.Name).parent_path());
        WriteFile(s_Src + "/" + str_File.Name, str_File.Content);
        a_Names.push_back(str_File.Name);
    }
    RunSpec str_Pack;
    str_Pack.Program = kvltest::c_KvlpackPath;
    str_Pack.Args = a_Names;
    str_Pack.Cwd = s_Src;
    RunResult str_Packed = Run(str_Pack);
    ASSERT_EQ(str_Packed.Status, 0) << str_Packed.Err;
    ASSERT_EQ(fs::file_size(s_Src + "/out.kvl"), ExpectedPack(a_Files).size());
    fs::rename(s_Src + "/out.kvl", W("pack.kvl"));

    for (mode_t u_Umask : {mode_t(022), mode_t(077), mode_t(0)}) {
        SCOPED_TRACE(testing::Message() << "umask " << std::oct << u_Umask);
        std::string s_Into = W("into" + std::to_string(u_Umask));
        MakeFolder(s_Into);
        RunSpec str_Spec;
        str_Spec.Args = {"../pack.kvl"};
        str_Spec.Cwd = s_Into;
        str_Spec.Umask = u_Umask;
        RunResult str_Result = Run(str_Spec);
        EXPECT_EQ(str_Result.Signal, 0);
        EXPECT_EQ(str_Result.Status, 0);
        EXPECT_EQ(str_Result.Err, "");
        EXPECT_EQ(str_Result.Out, "");
        EXPECT_EQ(Snapshot(s_Into), ExpectedTree(a_Files, u_Umask));
    }
}

// ---------------------------------------------------------------------------
// Hostile names, planted links and what is already in the folder. In names,
// "@W" stands for the world's absolute path; in the changes, "@w" for the
// same without its leading '/'.

struct HostileCase {
    const char* Name;
    std::vector<Input> Packed;
    std::function<void(Extract&)> Setup;
    std::vector<std::string> Options;  // before -C
    const char* Folder = "dir";
    std::vector<std::string> Names;  // the NAME operands
    int Status = 0;
    std::string Err;
    Tree Changes;
};

// Names the case in the test's listing, instead of its bytes.
void PrintTo(const HostileCase& str_Case, std::ostream* p_Out) {
    *p_Out << str_Case.Name;
}

std::string Replace(std::string s_Text, const std::string& s_From, const std::string& s_To) {
    for (std::size_t u_At = s_Text.find(s_From); u_At != std::string::npos;
         u_At = s_Text.find(s_From, u_At + s_To.size()))
        s_Text.replace(u_At, s_From.size(), s_To);
    return s_Text;
}

std::string F(const std::string& s_Content) {
    return FileDesc(s_Content, 0644);
}

// dir/a/b as folders, for the cases that plant something at dir/a/b/c.
void FoldersAB(Extract& t) {
    MakeFolder(t.W("dir/a"));
    MakeFolder(t.W("dir/a/b"));
}

// Links planted at eight folders below DIR, each entry through one of them
// beside one that goes to a folder of its own, so that the workers take them
// at once: with -o, which would replace what a link leads to.
HostileCase LinksAmongManyFiles() {
    HostileCase str_Case;
    str_Case.Name = "LinksAmongManyFiles";
    str_Case.Setup = [](Extract& t) {
        for (char c = '0'; c < '8'; ++c)
            MakeLink(c % 2 == 0 ? t.W("outside") : "../outside", t.W(std::string("dir/l") + c));
    };
    str_Case.Options = {"-o"};
    str_Case.Status = 1;
    for (char c = '0'; c < '8'; ++c) {
        std::string s_Link = std::string("l") + c;
        std::string s_Good = std::string("g") + c + "/y";
        str_Case.Packed.push_back({s_Link + "/x", "through a link\n"});
        str_Case.Packed.push_back({s_Good, "good " + s_Good + "\n"});
        str_Case.Packed.push_back({s_Link + "/b/y", "through a link\n"});
        str_Case.Err += Message(s_Link + "/x", c_ThroughLink) + Message(s_Link + "/b/y", c_ThroughLink);
        str_Case.Changes["dir/" + s_Good] = F("good " + s_Good + "\n");
    }
    return str_Case;
}

// Files already there in eight folders, each stored again in the pack beside
// a new file: without -o none is replaced, whichever worker comes to it.
HostileCase ManyExistingFilesKept() {
    HostileCase str_Case;
    str_Case.Name = "ManyExistingFilesKept";
    str_Case.Setup = [](Extract& t) {
        for (char c = '0'; c < '8'; ++c) {
            MakeFolder(t.W(std::string("dir/") + c));
            WriteFile(t.W(std::string("dir/") + c + "/old"), "old\n", 0600);
        }
    };
    str_Case.Status = 1;
    for (char c = '0'; c < '8'; ++c) {
        std::string s_Old = std::string(1, c) + "/old";
        std::string s_New = std::string(1, c) + "/new";
        str_Case.Packed.push_back({s_Old, "replaced!\n"});
        str_Case.Packed.push_back({s_New, "new " + s_New + "\n"});
        str_Case.Err += Message(s_Old, c_IsThere);
        str_Case.Changes["dir/" + s_New] = F("new " + s_New + "\n");
    }
    return str_Case;
}

std::vector<HostileCase> HostileCases() {
    const std::vector<Input> a_ABC = {{"a/b/c", "new c\n"}};
    return {
        // Leading parts are removed; one line per pack, for the first entry
        // that had any, whatever the others had.
        {"LeadingDotDotRemoved",
         {{"../../x", "x\n"}},
         nullptr,
         {},
         "dir",
         {},
         0,
         Removing("../../"),
         {{"dir/x", F("x\n")}}},
        {"AbsoluteNameKeptBelowDir",
         {{"@W/outside/x", "x\n"}},
         nullptr,
         {},
         "dir",
         {},
         0,
         Removing("/"),
         {{"dir/@w/outside/x", F("x\n")}}},
        {"DriveAndBackslashes",
         {{"C:\\x\\y", "y\n"}},
         nullptr,
         {},
         "dir",
         {},
         0,
         Removing("C:\\"),
         {{"dir/x/y", F("y\n")}}},
        {"DriveWithoutSeparator", {{"C:x", "x\n"}}, nullptr, {}, "dir", {}, 0, Removing("C:"), {{"dir/x", F("x\n")}}},
        {"LeadingDot", {{"./a", "a\n"}}, nullptr, {}, "dir", {}, 0, Removing("./"), {{"dir/a", F("a\n")}}},
        {"OneRemovalLinePerPack",
         {{"z", "z\n"}, {"/x", "x\n"}, {"../y", "y\n"}, {"C:/w", "w\n"}},
         nullptr,
         {},
         "dir",
         {},
         0,
         Removing("/"),
         {{"dir/z", F("z\n")}, {"dir/x", F("x\n")}, {"dir/y", F("y\n")}, {"dir/w", F("w\n")}}},
        {"DotInsideDropped", {{"a/./b", "b\n"}}, nullptr, {}, "dir", {}, 0, "", {{"dir/a/b", F("b\n")}}},
        {"BackslashSeparates", {{"a\\b", "b\n"}}, nullptr, {}, "dir", {}, 0, "", {{"dir/a/b", F("b\n")}}},
        // Refused names: nothing is made for them, not even a folder, and
        // the others are still extracted.
        {"DotDotInsideRefused",
         {{"a/../../x", "x\n"}, {"ok", "ok\n"}},
         nullptr,
         {},
         "dir",
         {},
         1,
         Message("a/../../x", "holds a '..' component, not extracted!"),
         {{"dir/ok", F("ok\n")}}},
        {"DotDotAfterRemovedPartsRefused",
         {{"/a/..", "x\n"}, {"\x01/../x", "x\n"}},
         nullptr,
         {},
         "dir",
         {},
         1,
         Message("/a/..", "holds a '..' component, not extracted!") +
             Message("\\x01/../x", "holds a '..' component, not extracted!"),
         {}},
        {"OnlyDotDot",
         {{"..", "x\n"}},
         nullptr,
         {},
         "dir",
         {},
         1,
         Message("..", "leaves no name once its leading parts are removed, not extracted!"),
         {}},
        {"OnlySeparator",
         {{"/", "x\n"}},
         nullptr,
         {},
         "dir",
         {},
         1,
         Message("/", "leaves no name once its leading parts are removed, not extracted!"),
         {}},
        {"TrailingSeparator",
         {{"a/", "x\n"}, {"b\\", "x\n"}, {"c/.", "x\n"}},
         nullptr,
         {},
         "dir",
         {},
         1,
         Message("a/", "names a folder, not extracted!") + Message("b\\", "names a folder, not extracted!") +
             Message("c/.", "names a folder, not extracted!"),
         {}},
        // Links are never followed below DIR, at any level, dangling or not.
        {"LinkAtFirstFolder",
         a_ABC,
         [](Extract& t) { MakeLink(t.W("outside"), t.W("dir/a")); },
         {},
         "dir",
         {},
         1,
         Message("a/b/c", c_ThroughLink),
         {}},
        {"RelativeLinkAtFirstFolder",
         a_ABC,
         [](Extract& t) { MakeLink("../outside", t.W("dir/a")); },
         {"-o"},
         "dir",
         {},
         1,
         Message("a/b/c", c_ThroughLink),
         {}},
        {"LinkAtSecondFolder",
         a_ABC,
         [](Extract& t) {
             MakeFolder(t.W("dir/a"));
             MakeLink(t.W("outside/b"), t.W("dir/a/b"));
         },
         {"-o"},
         "dir",
         {},
         1,
         Message("a/b/c", c_ThroughLink),
         {}},
        {"DanglingLinkAtFolder",
         a_ABC,
         [](Extract& t) { MakeLink(t.W("nowhere"), t.W("dir/a")); },
         {"-o"},
         "dir",
         {},
         1,
         Message("a/b/c", c_ThroughLink),
         {}},
        {"LinkAtFileKept",
         a_ABC,
         [](Extract& t) {
             FoldersAB(t);
             MakeLink(t.W("outside/x"), t.W("dir/a/b/c"));
         },
         {},
         "dir",
         {},
         1,
         Message("a/b/c", c_IsThere),
         {}},
        // The link itself is replaced, never its target.
        {"LinkAtFileReplaced",
         a_ABC,
         [](Extract& t) {
             FoldersAB(t);
             MakeLink(t.W("outside/x"), t.W("dir/a/b/c"));
         },
         {"-o"},
         "dir",
         {},
         0,
         "",
         {{"dir/a/b/c", F("new c\n")}}},
        {"DanglingLinkAtFileKept",
         a_ABC,
         [](Extract& t) {
             FoldersAB(t);
             MakeLink(t.W("nowhere"), t.W("dir/a/b/c"));
         },
         {},
         "dir",
         {},
         1,
         Message("a/b/c", c_IsThere),
         {}},
        {"DanglingLinkAtFileReplaced",
         a_ABC,
         [](Extract& t) {
             FoldersAB(t);
             MakeLink(t.W("nowhere"), t.W("dir/a/b/c"));
         },
         {"-o"},
         "dir",
         {},
         0,
         "",
         {{"dir/a/b/c", F("new c\n")}}},
        // What is already there.
        {"ExistingFileKept",
         {{"f", "new\n"}, {"g", "g\n"}},
         [](Extract& t) { WriteFile(t.W("dir/f"), "old\n", 0600); },
         {},
         "dir",
         {},
         1,
         Message("f", c_IsThere),
         {{"dir/g", F("g\n")}}},
        {"ExistingFileReplaced",
         {{"f", "new\n"}},
         [](Extract& t) { WriteFile(t.W("dir/f"), "old\n", 0600); },
         {"-o"},
         "dir",
         {},
         0,
         "",
         {{"dir/f", F("new\n")}}},
        {"ExistingFolderKept",
         {{"f", "new\n"}},
         [](Extract& t) {
             MakeFolder(t.W("dir/f"));
             WriteFile(t.W("dir/f/in"), "in\n");
         },
         {},
         "dir",
         {},
         1,
         Message("f", c_FolderThere),
         {}},
        {"ExistingFolderKeptEvenWithO",
         {{"f", "new\n"}},
         [](Extract& t) {
             MakeFolder(t.W("dir/f"));
             WriteFile(t.W("dir/f/in"), "in\n");
         },
         {"-o"},
         "dir",
         {},
         1,
         Message("f", c_FolderThere),
         {}},
        {"FileWhereFolderExpected",
         {{"a/b", "b\n"}},
         [](Extract& t) { WriteFile(t.W("dir/a"), "a file\n"); },
         {"-o"},
         "dir",
         {},
         1,
         Message("a/b", c_FileInPath),
         {}},
        {"FileOfThePackWhereFolderExpected",
         {{"a", "a\n"}, {"a/b", "b\n"}},
         nullptr,
         {},
         "dir",
         {},
         1,
         Message("a/b", c_FileInPath),
         {{"dir/a", F("a\n")}}},
        // Entries that share a path: each in table order, the later one's
        // bytes stay; a file this run extracted is not an existing file.
        {"SamePathTwice",
         {{"d", "one\n"}, {"x/d", "first\n"}, {"./d", "two\n"}, {"x\\d", "second\n"}},
         nullptr,
         {},
         "dir",
         {},
         0,
         Removing("./"),
         {{"dir/d", F("two\n")}, {"dir/x/d", F("second\n")}}},
        {"SamePathTwiceOverExistingFile",
         {{"d", "one\n"}, {"d", "two\n"}},
         [](Extract& t) { WriteFile(t.W("dir/d"), "old\n"); },
         {},
         "dir",
         {},
         1,
         Message("d", c_IsThere) + Message("d", c_IsThere),
         {}},
        {"SamePathTwiceOverExistingFileReplaced",
         {{"d", "one\n"}, {"d", "two\n"}},
         [](Extract& t) { WriteFile(t.W("dir/d"), "old\n", 0600); },
         {"-o"},
         "dir",
         {},
         0,
         "",
         {{"dir/d", F("two\n")}}},
        // An entry that was not chosen does not make the file this run
        // extracted a stranger to the next chosen entry of the same path.
        {"SamePathTwiceChosenAroundAnother",
         {{"d", "one\n"}, {"./d", "other\n"}, {"d", "two\n"}},
         nullptr,
         {},
         "dir",
         {"d"},
         0,
         "",
         {{"dir/d", F("two\n")}}},
        // The NAME operands choose entries by their stored names.
        {"NamesChosen",
         {{"a", "a\n"}, {"b", "b\n"}, {"c/c", "c\n"}, {"/a", "root a\n"}},
         nullptr,
         {},
         "dir",
         {"c/c", "nope", "a"},
         1,
         "KVL:\tFile 'nope' is not in the pack!\n",
         {{"dir/a", F("a\n")}, {"dir/c/c", F("c\n")}}},
        // The folder itself.
        {"FolderMissing", {{"a", "a\n"}}, nullptr, {}, "missing", {}, 1, "KVL:\tCan not open folder 'missing'!\n", {}},
        {"FolderIsAFile",
         {{"a", "a\n"}},
         nullptr,
         {},
         "outside/x",
         {},
         1,
         "KVL:\tCan not open folder 'outside/x'!\n",
         {}},
        {"FolderNamedThroughALink",
         {{"a", "a\n"}},
         [](Extract& t) { MakeLink("dir", t.W("link")); },
         {},
         "link",
         {},
         0,
         "",
         {{"dir/a", F("a\n")}}},
        // Many entries at once, which several workers take at the same time.
        LinksAmongManyFiles(),
        ManyExistingFilesKept(),
    };
}

// The worker counts the tests of extraction run with: one, the run on the
// main thread alone, and several, more than this machine has processors.
const std::vector<std::string> c_WorkerCounts = {"1", "4"};

// Each case runs with each worker count.
class Hostile : public Extract, public testing::WithParamInterface<std::tuple<HostileCase, std::string>> {};

// Runs str_Case with s_Workers workers through c_Program, which says what
// kvlunpack says but for the line of the leading parts removed from names
// where b_SaysRemoved is false.
void RunHostile(Extract& t, const HostileCase& str_Case, const std::string& s_Workers, const char* c_Program,
                bool b_SaysRemoved, bool b_Sync = false) {
    std::string s_World = t.World();
    std::vector<Input> a_Files = str_Case.Packed;
    for (Input& str_File : a_Files)
        str_File.Name = Replace(str_File.Name, "@W", s_World);
    WriteFile(t.W("pack.kvl"), ExpectedPack(a_Files));
    if (str_Case.Setup)
        str_Case.Setup(t);
    Tree a_Changes;
    for (const auto& str_Change : str_Case.Changes)
        a_Changes[Replace(str_Change.first, "@w", s_World.substr(1))] = str_Change.second;
    RunSpec str_Spec;
    str_Spec.Program = c_Program;
    str_Spec.Args = {"-j", s_Workers};
    if (b_Sync)
        str_Spec.Args.push_back("-S");
    str_Spec.Args.insert(str_Spec.Args.end(), str_Case.Options.begin(), str_Case.Options.end());
    str_Spec.Args.insert(str_Spec.Args.end(), {"-C", str_Case.Folder, "pack.kvl"});
    str_Spec.Args.insert(str_Spec.Args.end(), str_Case.Names.begin(), str_Case.Names.end());
    std::string s_Err = str_Case.Err;
    if (!b_SaysRemoved) {
        std::string s_Kept;
        for (std::size_t u_At = 0; u_At < s_Err.size();) {
            std::size_t u_End = s_Err.find('\n', u_At);
            u_End = u_End == std::string::npos ? s_Err.size() : u_End + 1;
            std::string s_Line = s_Err.substr(u_At, u_End - u_At);
            if (s_Line.compare(0, 22, "KVL:\tRemoving leading ") != 0)
                s_Kept += s_Line;
            u_At = u_End;
        }
        s_Err = s_Kept;
    }
    t.Check(str_Spec, str_Case.Status, s_Err, a_Changes);
}

TEST_P(Hostile, ChangesExactlyWhatItShould) {
    RunHostile(*this, std::get<0>(GetParam()), std::get<1>(GetParam()), c_Unpacker, true);
}

INSTANTIATE_TEST_SUITE_P(Cases, Hostile,
                         testing::Combine(testing::ValuesIn(HostileCases()), testing::ValuesIn(c_WorkerCounts)),
                         [](const testing::TestParamInfo<std::tuple<HostileCase, std::string>>& str_Info) {
                             return std::get<0>(str_Info.param).Name + ("_j" + std::get<1>(str_Info.param));
                         });

// The same table through the library's C interface, kvl_extract, as a
// user's C program calls it: the same files, the same words and the same
// status as kvlunpack, with one worker and with eight. kvlunpack's line of
// the leading parts removed from names is its own, not a report.
class HostileThroughLibrary : public Extract,
                              public testing::WithParamInterface<std::tuple<HostileCase, std::string>> {};

TEST_P(HostileThroughLibrary, ChangesWhatKvlunpackChanges) {
    RunHostile(*this, std::get<0>(GetParam()), std::get<1>(GetParam()), kvltest::c_ExtractorPath, false);
}

INSTANTIATE_TEST_SUITE_P(Cases, HostileThroughLibrary,
                         testing::Combine(testing::ValuesIn(HostileCases()), testing::Values("1", "8")),
                         [](const testing::TestParamInfo<std::tuple<HostileCase, std::string>>& str_Info) {
                             return std::get<0>(str_Info.param).Name + ("_Workers" + std::get<1>(str_Info.param));
                         });

// The same table with -S, through kvlunpack and through the library: files
// put on disk before they take their names, several workers holding theirs
// for one flush, change nothing of what is made and said.
class HostileSynced : public Extract, public testing::WithParamInterface<std::tuple<HostileCase, std::string>> {};

TEST_P(HostileSynced, ChangesWhatAPlainRunChanges) {
    bool b_Library = std::get<1>(GetParam()) == "Library";
    RunHostile(*this, std::get<0>(GetParam()), "8", b_Library ? kvltest::c_ExtractorPath : c_Unpacker, !b_Library,
               true);
}

INSTANTIATE_TEST_SUITE_P(Cases, HostileSynced,
                         testing::Combine(testing::ValuesIn(HostileCases()), testing::Values("Kvlunpack", "Library")),
                         [](const testing::TestParamInfo<std::tuple<HostileCase, std::string>>& str_Info) {
                             return std::get<0>(str_Info.param).Name +
                                    ("_Workers8Through" + std::get<1>(str_Info.param));
                         });

// Tests that run once with each worker count.
class ExtractWorkers : public Extract, public testing::WithParamInterface<std::string> {};

INSTANTIATE_TEST_SUITE_P(Workers, ExtractWorkers, testing::ValuesIn(c_WorkerCounts),
                         [](const testing::TestParamInfo<std::string>& str_Info) { return "j" + str_Info.param; });

// An invalid pack creates nothing at all, whatever its names and whether or
// not the folder is there.
TEST_F(Extract, InvalidPackCreatesNothing) {
    WriteFile(W("pack.kvl"), std::string("\x21\x00", 2) + ExpectedPack({{"/x", "x\n"}, {"x", "x\n"}}).substr(2));
    RunSpec str_Spec;
    str_Spec.Args = {"-o", "-C", "dir", "pack.kvl", "x"};
    Check(str_Spec, 1, "KVL:\tPack 'pack.kvl' is not a pack: Arch at offset 0 is 33, must be 32!\n", {});
    WriteFile(W("pack.kvl"), ExpectedPack({{"x", "x\n"}}) + std::string(21, 'x'));
    str_Spec.Args = {"-C", "missing", "pack.kvl"};
    Check(str_Spec, 1,
          "KVL:\tPack 'pack.kvl' is not a pack: the file is 179 bytes long, FilesCount 1 and FilesSize 2 make 158!\n",
          {});
}

// ---------------------------------------------------------------------------
// Failures of the system itself.

// A folder the program may not write in: as root, which writes anywhere, the
// program runs as user 65534 instead.
TEST_F(Extract, ReadOnlyFolder) {
    RunSpec str_Spec;
    if (geteuid() == 0)
        RunAsNobody(str_Spec);
    WriteFile(W("pack.kvl"), ExpectedPack({{"a", "a\n"}, {"sub/b", "b\n"}, {"c/d", "d\n"}}));
    MakeFolder(W("dir/sub"), 0777);
    ASSERT_EQ(chmod(W("dir").c_str(), 0555), 0);
    str_Spec.Args = {"-C", "dir", "pack.kvl"};
    Check(str_Spec, 1, CanNotExtract("a", "permission denied") + CanNotExtract("c/d", "permission denied"),
          {{"dir/sub/b", F("b\n")}});
}

// A folder one may write in but not read (mode 0333, a drop box), which sh
// fills without trouble: DIR itself, or the folder below DIR that the files
// go to, owned by user 65534, who runs the program. Files are extracted into
// it, into a new folder below it, refused there as already there without
// -o, and replaced with -o; only a file that goes where the user may not
// write at all is refused. Only root can give a folder away and run as
// another user.
struct DropCase {
    const char* Name;
    const char* Drop;  // the drop box, below the world
    std::vector<std::string> Names;
    std::vector<std::string> Denied;  // the names that go to a folder nobody may not write in
};

TEST_F(Extract, WriteOnlyFolders) {
    if (geteuid() != 0)
        GTEST_SKIP() << "giving a folder to another user and running as that user needs root";
    const DropCase a_Cases[] = {
        {"DirItself", "dir", {"a", "drop/b", "drop/c/d"}, {}},
        {"BelowDir", "dir/drop", {"a", "drop/b", "drop/c/d"}, {"a"}},
    };
    for (const DropCase& str_Case : a_Cases) {
        SCOPED_TRACE(str_Case.Name);
        if (std::string(str_Case.Drop) != "dir")
            MakeFolder(W(str_Case.Drop));
        ASSERT_EQ(chmod(W(str_Case.Drop).c_str(), 0333), 0);
        ASSERT_EQ(chown(W(str_Case.Drop).c_str(), 65534, 65534), 0);
        RunSpec str_Spec;
        RunAsNobody(str_Spec);
        // The first run extracts, the second finds each file there, the third
        // replaces it; the messages come in the pack's order.
        int i_Status = str_Case.Denied.empty() ? 0 : 1;
        std::string s_Denied;
        std::string s_Refused;
        Tree a_First;
        Tree a_Replaced;
        std::vector<Input> a_Old;
        std::vector<Input> a_New;
        for (const std::string& s_Name : str_Case.Names) {
            a_Old.push_back({s_Name, "old " + s_Name + "\n"});
            a_New.push_back({s_Name, "new " + s_Name + "\n"});
            if (std::find(str_Case.Denied.begin(), str_Case.Denied.end(), s_Name) != str_Case.Denied.end()) {
                s_Denied += CanNotExtract(s_Name, "permission denied");
                s_Refused += CanNotExtract(s_Name, "permission denied");
                continue;
            }
            a_First["dir/" + s_Name] = F("old " + s_Name + "\n");
            a_Replaced["dir/" + s_Name] = F("new " + s_Name + "\n");
            s_Refused += Message(s_Name, c_IsThere);
        }
        WriteFile(W("pack.kvl"), ExpectedPack(a_Old));
        str_Spec.Args = {"-C", "dir", "pack.kvl"};
        Check(str_Spec, i_Status, s_Denied, a_First);
        WriteFile(W("pack.kvl"), ExpectedPack(a_New));
        Check(str_Spec, 1, s_Refused, {});
        str_Spec.Args = {"-o", "-C", "dir", "pack.kvl"};
        Check(str_Spec, i_Status, s_Denied, a_Replaced);
        // The next case starts from an empty DIR of its own mode.
        ASSERT_EQ(chmod(W("dir").c_str(), 0755), 0);
        RemoveFolder(W("dir"));
        MakeFolder(W("dir"));
    }
}

// A file-size limit, as a shell sets it (SIGXFSZ left at its default, which
// ends the process): each file over the limit is reported, leaves nothing,
// not even its temporary file, and every other file is still extracted,
// whether the workers write them before, after or beside it.
TEST_P(ExtractWorkers, FileSizeLimit) {
    std::string s_Big = Noise(3 << 20, 3);
    std::vector<Input> a_Files = {{"a", "a\n"}, {"big", s_Big}, {"c/d", "d\n"}};
    for (char c = '0'; c < '8'; ++c)
        a_Files.push_back({std::string("e/") + c, std::string("e ") + c + "\n"});
    a_Files.push_back({"big2", Noise(2 << 20, 6)});
    a_Files.push_back({"z", "z\n"});
    Tree a_Changes;
    for (const Input& str_File : a_Files)
        if (str_File.Content.size() < (1 << 20))
            a_Changes["dir/" + str_File.Name] = F(str_File.Content);
    WriteFile(W("pack.kvl"), ExpectedPack(a_Files));
    RunSpec str_Spec;
    str_Spec.Args = {"-j", GetParam(), "-C", "dir", "pack.kvl"};
    str_Spec.FileSizeLimit = 1 << 20;
    Check(str_Spec, 1, CanNotExtract("big", "file too large") + CanNotExtract("big2", "file too large"), a_Changes);
    // Exactly at the limit, it fits.
    WriteFile(W("pack.kvl"), ExpectedPack({{"fits", s_Big.substr(0, 1 << 20)}}));
    Check(str_Spec, 0, "", {{"dir/fits", F(s_Big.substr(0, 1 << 20))}});
}

// An open-file limit, as a shell sets it (ulimit -n). Standard input,
// output and error, the pack and DIR take five descriptors; a worker holds
// two more while it creates a file below a folder: the folder and the file
// (or, where it makes the folders, a folder and the one below it). Several
// workers may want more between them than the limit leaves where one alone
// fits: whatever their number, the files made, the lines and the status are
// those of one worker. At 6 one worker fits only a file at the top, and each
// file below a folder says why it is not made; the folders made for it stay.
TEST_F(Extract, OpenFileLimitGivesEveryNumberOfWorkersTheResultOfOne) {
    // 100 files: four at the top, the others in four folders, a third of
    // those two folders deeper.
    std::vector<Input> a_Files;
    for (int i = 0; i < 100; ++i) {
        std::string s_Folder = "d" + std::to_string(i % 4);
        std::string s_Name = i % 25 == 0  ? "top" + std::to_string(i)
                             : i % 3 == 0 ? s_Folder + "/sub/deeper/f" + std::to_string(i)
                                          : s_Folder + "/f" + std::to_string(i);
        a_Files.push_back({s_Name, "file " + std::to_string(i) + "\n" + Noise(100 + 37 * i, 200 + i)});
    }
    WriteFile(W("pack.kvl"), ExpectedPack(a_Files));
    std::string s_NoRoom;
    Tree a_TopOnly;
    for (const Input& str_File : a_Files) {
        std::size_t u_Slash = str_File.Name.find('/');
        if (u_Slash == std::string::npos) {
            a_TopOnly[str_File.Name] = F(str_File.Content);
        } else {
            s_NoRoom += CanNotExtract(str_File.Name, "too many open files");
            a_TopOnly[str_File.Name.substr(0, u_Slash)] = FolderDesc(0755);
        }
    }
    const Tree a_Whole = ExpectedTree(a_Files, 022);
    const struct {
        rlim_t Limit;
        int Status;
        std::string Err;
        const Tree& Files;
    } a_Cases[] = {{6, 1, s_NoRoom, a_TopOnly}, {8, 0, "", a_Whole}, {12, 0, "", a_Whole}, {16, 0, "", a_Whole}};
    for (const auto& str_Case : a_Cases) {
        SCOPED_TRACE(testing::Message() << "ulimit -n " << str_Case.Limit);
        RunSpec str_Spec;
        str_Spec.OpenFileLimit = str_Case.Limit;
        // Runs with c_Workers into an empty DIR; a_Tree is DIR after.
        auto RunWith = [&](const char* c_Workers, Tree& a_Tree) {
            RemoveFolder(W("dir"));
            MakeFolder(W("dir"));
            str_Spec.Args = {"-j", c_Workers, "-C", "dir", "pack.kvl"};
            RunResult str_Result = Run(str_Spec);
            a_Tree = Snapshot(W("dir"));
            return str_Result;
        };
        Tree a_One;
        RunResult str_One = RunWith("1", a_One);
        EXPECT_EQ(str_One.Signal, 0);
        EXPECT_EQ(str_One.Status, str_Case.Status);
        EXPECT_EQ(str_One.Out, "");
        EXPECT_EQ(str_One.Err, str_Case.Err);
        EXPECT_EQ(a_One, str_Case.Files);
        // Runs are quick: several meet the workers in several orders.
        for (int i_Run = 0; i_Run < 10; ++i_Run) {
            const char* c_Workers = i_Run % 2 == 0 ? "2" : "8";
            SCOPED_TRACE(testing::Message() << "run " << i_Run << " with -j " << c_Workers);
            Tree a_Tree;
            RunResult str_Result = RunWith(c_Workers, a_Tree);
            // One differing run says all there is to say of this limit.
            if (!ExpectSameRun(str_Result, a_Tree, str_One, a_One))
                break;
        }
    }
}

// A full file system and a read-only one, each a tmpfs on DIR: the reason is
// said, the file that does not fit leaves nothing behind (not even its
// temporary file), and the others are still extracted where they fit.
TEST_F(Extract, FullAndReadOnlyFileSystems) {
    if (geteuid() != 0)
        GTEST_SKIP() << "mounting a file system needs root";
    WriteFile(W("pack.kvl"), ExpectedPack({{"a", "a\n"}, {"big", Noise(3 << 20, 5)}, {"c/d", "d\n"}}));
    RunSpec str_Spec;
    str_Spec.Args = {"-C", "dir", "pack.kvl"};
    {
        TmpfsMount str_Full(W("dir"), 0);
        ASSERT_TRUE(str_Full.Mounted) << std::strerror(errno);
        Check(str_Spec, 1, CanNotExtract("big", "no space left on the device"),
              {{"dir/a", F("a\n")}, {"dir/c/d", F("d\n")}});
    }
    {
        TmpfsMount str_ReadOnly(W("dir"), MS_RDONLY);
        ASSERT_TRUE(str_ReadOnly.Mounted) << std::strerror(errno);
        Check(str_Spec, 1,
              CanNotExtract("a", "read-only file system") + CanNotExtract("big", "read-only file system") +
                  CanNotExtract("c/d", "read-only file system"),
              {});
    }
}

// True when the folder s_Dir holds a temporary file of kvlunpack.
bool HoldsTemp(const std::string& s_Dir) {
    DIR* p_Dir = opendir(s_Dir.c_str());
    if (p_Dir == nullptr)
        return false;
    bool b_Found = false;
    while (const dirent* p_Entry = readdir(p_Dir))
        b_Found = b_Found || IsTempName(p_Entry->d_name);
    closedir(p_Dir);
    return b_Found;
}

// True while the process i_Pid writes a file in s_Dir that has no name yet
// (Linux makes the file unnamed where the file system allows, and names it
// only once it is whole): its descriptor reads "s_Dir/#INODE (deleted)".
bool WritesUnnamed(pid_t i_Pid, const std::string& s_Dir) {
    std::error_code e_Error;
    std::string s_Real = fs::canonical(s_Dir, e_Error).string() + "/#";
    for (const auto& str_Fd : fs::directory_iterator("/proc/" + std::to_string(i_Pid) + "/fd", e_Error)) {
        std::string s_Target = fs::read_symlink(str_Fd.path(), e_Error).string();
        if (s_Target.rfind(s_Real, 0) == 0)
            return true;
    }
    return false;
}

// A signal while a large file is being written ends the program as that
// signal does, with the temporary file removed and no part of the file
// under its real name.
TEST_F(Extract, SignalWhileWritingRemovesTheTemporaryFile) {
    const std::string s_Big = Noise(200 << 20, 4);
    const std::string s_Pack = Root() + "/big.kvl";
    WriteFile(s_Pack, ExpectedPack({{"first", "first\n"}, {"big", s_Big}, {"last", "last\n"}}));
    for (int i_Signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(i_Signal));
        std::string s_Dir = W("dir");
        RunSpec str_Spec;
        // One worker: "last" waits for "big".
        str_Spec.Args = {"-j", "1", "-C", "dir", s_Pack};
        bool b_Sent = false;
        // The temporary file of "big" is there once "first" is done, named
        // or not.
        str_Spec.While = [&](pid_t i_Pid) {
            if (!fs::exists(s_Dir + "/first") || !(HoldsTemp(s_Dir) || WritesUnnamed(i_Pid, s_Dir)))
                return false;
            kill(i_Pid, i_Signal);
            b_Sent = true;
            return true;
        };
        Tree a_Before = Snapshot(World());
        RunResult str_Result = Run(str_Spec);
        ASSERT_TRUE(b_Sent) << "the temporary file of the large file was never seen";
        EXPECT_EQ(str_Result.Signal, i_Signal);
        EXPECT_EQ(str_Result.Err, "");
        EXPECT_EQ(str_Result.Out, "");
        a_Before["dir/first"] = F("first\n");
        EXPECT_EQ(Snapshot(World()), a_Before);
        fs::remove_all(s_Dir);
        MakeFolder(s_Dir);
    }
}

// Checks that below s_Dir there is nothing but the folders of a_Files and
// files under their names, each byte for byte its entry; and, where
// b_TempsLeft, temporary files of kvlunpack, which SIGKILL may leave.
void ExpectOnlyWholeFiles(const std::string& s_Dir, const std::vector<Input>& a_Files, bool b_TempsLeft) {
    std::map<std::string, const std::string*> a_Source;
    std::set<std::string> a_Folders;
    for (const Input& str_File : a_Files) {
        a_Source[str_File.Name] = &str_File.Content;
        for (std::size_t u_Slash = str_File.Name.find('/'); u_Slash != std::string::npos;
             u_Slash = str_File.Name.find('/', u_Slash + 1))
            a_Folders.insert(str_File.Name.substr(0, u_Slash));
    }
    std::error_code u_Error;
    for (auto it = fs::recursive_directory_iterator(s_Dir, u_Error); it != fs::recursive_directory_iterator();
         it.increment(u_Error)) {
        std::string s_Name = it->path().lexically_relative(s_Dir).string();
        if (it->is_symlink() || !(it->is_directory() || it->is_regular_file())) {
            ADD_FAILURE() << "not a file nor a folder: " << s_Name;
        } else if (it->is_directory()) {
            EXPECT_EQ(a_Folders.count(s_Name), 1U) << "a folder no entry names: " << s_Name;
        } else if (IsTempName(it->path().filename().string())) {
            EXPECT_TRUE(b_TempsLeft) << "a temporary file left behind: " << s_Name;
        } else {
            auto p_Source = a_Source.find(s_Name);
            if (p_Source == a_Source.end())
                ADD_FAILURE() << "a file no entry names: " << s_Name;
            else
                EXPECT_TRUE(ReadFile(it->path().string()) == *p_Source->second) << s_Name << " is not whole";
        }
    }
    EXPECT_FALSE(u_Error) << u_Error.message();
}

// A file system that fills up while several workers extract: which files
// find room may depend on the workers, as files written at once share what
// is left, but nothing else does. Every file is whole under its name or
// absent with a line that says there was no room, the lines come in table
// order, nothing temporary is left, the status is 1; and one worker, which
// writes in table order, finds room for the same files every time.
TEST_F(Extract, FileSystemThatFillsUpWithAnyWorkers) {
    if (geteuid() != 0)
        GTEST_SKIP() << "mounting a file system needs root";
    std::vector<Input> a_Files;
    a_Files.reserve(200);
    for (int i = 0; i < 200; ++i)
        a_Files.push_back({"d" + std::to_string(i % 4) + "/f" + std::to_string(1000 + i),
                           Noise(1 + (i * 7919) % (24 << 10), static_cast<std::uint64_t>(i))});
    WriteFile(W("pack.kvl"), ExpectedPack(a_Files));
    std::map<std::string, std::size_t> a_Index;
    for (std::size_t i = 0; i < a_Files.size(); ++i)
        a_Index[a_Files[i].Name] = i;
    std::string s_OneWorker;
    for (const char* c_Workers : {"1", "1", "2", "8", "8"}) {
        SCOPED_TRACE(std::string("-j ") + c_Workers);
        TmpfsMount str_Small(W("dir"), 0, "size=1m,mode=755");
        ASSERT_TRUE(str_Small.Mounted) << std::strerror(errno);
        RunSpec str_Spec;
        str_Spec.Args = {"-j", c_Workers, "-C", "dir", "pack.kvl"};
        RunResult str_Result = Run(str_Spec);
        EXPECT_EQ(str_Result.Signal, 0);
        EXPECT_EQ(str_Result.Status, 1);
        EXPECT_EQ(str_Result.Out, "");
        // Each line names a file without room, later in the table than the
        // line before; the files named are absent, the others whole.
        std::vector<Input> a_Made;
        std::set<std::string> a_Failed;
        std::size_t u_Last = 0;
        for (std::size_t u_At = 0; u_At < str_Result.Err.size();) {
            std::size_t u_End = str_Result.Err.find('\n', u_At) + 1;
            ASSERT_NE(u_End, 0U) << "a line without its end";
            std::string s_Line = str_Result.Err.substr(u_At, u_End - u_At);
            const std::size_t u_Head = std::strlen("KVL:\tCan not extract file '");
            std::size_t u_Quote = s_Line.find('\'', u_Head);
            std::string s_Name = u_Quote == std::string::npos ? "" : s_Line.substr(u_Head, u_Quote - u_Head);
            ASSERT_EQ(s_Line, CanNotExtract(s_Name, "no space left on the device"));
            ASSERT_EQ(a_Index.count(s_Name), 1U) << s_Name;
            EXPECT_TRUE(a_Failed.empty() || a_Index[s_Name] > u_Last) << s_Name << " out of table order";
            u_Last = a_Index[s_Name];
            a_Failed.insert(s_Name);
            u_At = u_End;
        }
        EXPECT_FALSE(a_Failed.empty()) << "the file system did not fill up";
        for (const Input& str_File : a_Files) {
            bool b_There = fs::exists(W("dir/" + str_File.Name));
            EXPECT_NE(b_There, a_Failed.count(str_File.Name) == 1) << str_File.Name;
            if (b_There)
                a_Made.push_back(str_File);
        }
        ExpectOnlyWholeFiles(W("dir"), a_Made, false);
        if (std::string(c_Workers) == "1") {
            if (s_OneWorker.empty())
                s_OneWorker = str_Result.Err;
            EXPECT_EQ(str_Result.Err, s_OneWorker) << "one worker found room for other files than before";
        }
    }
}

// With several workers several files are written at once, each under a
// temporary name of its own (or none yet, where Linux makes them unnamed): a
// signal that comes while at least two are written ends the program as it
// does, with every temporary file removed and no part of a file under its
// real name.
TEST_F(Extract, SignalWhileSeveralFilesAreWrittenRemovesEveryTemporaryFile) {
    std::vector<Input> a_Files(4);
    for (int i = 0; i < 4; ++i)
        a_Files[i] = {"big" + std::to_string(i) + "/file", Noise(64 << 20, 40 + i)};
    const std::string s_Pack = Root() + "/big.kvl";
    WriteFile(s_Pack, ExpectedPack(a_Files));
    const std::string s_Dir = W("dir");
    for (int i_Signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(i_Signal));
        RunSpec str_Spec;
        str_Spec.Args = {"-j", "4", "-C", "dir", s_Pack};
        bool b_Sent = false;
        str_Spec.While = [&](pid_t i_Pid) {
            int i_Writing = 0;
            for (int i = 0; i < 4; ++i) {
                std::string s_Folder = s_Dir + "/big" + std::to_string(i);
                if (HoldsTemp(s_Folder) || WritesUnnamed(i_Pid, s_Folder))
                    ++i_Writing;
            }
            if (i_Writing < 2)
                return false;
            kill(i_Pid, i_Signal);
            b_Sent = true;
            return true;
        };
        RunResult str_Result = Run(str_Spec);
        ASSERT_TRUE(b_Sent) << "two files were never seen written at once";
        EXPECT_EQ(str_Result.Signal, i_Signal);
        EXPECT_EQ(str_Result.Err, "");
        EXPECT_EQ(str_Result.Out, "");
        ExpectOnlyWholeFiles(s_Dir, a_Files, false);
        RemoveFolder(s_Dir);
        MakeFolder(s_Dir);
    }
}

// SIGKILL cannot be caught: at any point it may leave a temporary file
// (".kvlunpack." and 16 hexadecimal digits) behind where files are named from
// the start, one per worker at the most, but every file under its real name
// is whole, byte for byte its source. The points are random but the same on
// every run.
TEST_P(ExtractWorkers, KillAtAnyPointLeavesOnlyWholeFiles) {
    std::vector<Input> a_Files;
    for (int i = 0; i < 4; ++i) {
        a_Files.push_back({"big/" + std::to_string(i), Noise(24 << 20, 10 + i)});
        for (int k = 0; k < 100; ++k)
            a_Files.push_back(
                {"small/" + std::to_string(i) + "/" + std::to_string(k), Noise(512 + 97 * k, 100 * i + k)});
    }
    const std::string s_Pack = Root() + "/kill.kvl";
    WriteFile(s_Pack, ExpectedPack(a_Files));
    const std::string s_Dir = W("dir");
    RunSpec str_Spec;
    str_Spec.Args = {"-j", GetParam(), "-C", "dir", s_Pack};

    // One whole run, to know how long the points may be apart.
    auto t_Start = std::chrono::steady_clock::now();
    RunResult str_Whole = Run(str_Spec);
    auto u_Span = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t_Start);
    ASSERT_EQ(str_Whole.Status, 0) << str_Whole.Err;
    for (const Input& str_File : a_Files)
        ASSERT_EQ(ReadFile(s_Dir + "/" + str_File.Name), str_File.Content) << str_File.Name;

    std::mt19937 u_Random(20261215);  // NOLINT(cert-msc32-c,cert-msc51-cpp): the same points on every run
    // A run may be quicker than the measured one: a point that comes after
    // the end narrows the range to below that point, so that most points
    // still fall inside a run.
    long long i_Max = u_Span.count();
    int i_Killed = 0;
    for (int i_Round = 0; i_Round < 40 && i_Killed < 20; ++i_Round) {
        fs::remove_all(s_Dir);
        MakeFolder(s_Dir);
        long long i_At = std::uniform_int_distribution<long long>(0, i_Max)(u_Random);
        SCOPED_TRACE(testing::Message() << "killed after " << i_At << " us");
        str_Spec.Cwd = World();
        pid_t i_Pid = Start(Full(str_Spec));
        std::this_thread::sleep_for(std::chrono::microseconds(i_At));
        kill(i_Pid, SIGKILL);
        int i_Wait = 0;
        waitpid(i_Pid, &i_Wait, 0);
        if (WIFSIGNALED(i_Wait) && WTERMSIG(i_Wait) == SIGKILL) {
            ++i_Killed;
        } else {
            EXPECT_EQ(Finish(Full(str_Spec), i_Wait).Status, 0);
            i_Max = i_At * 3 / 4;
        }
        ExpectOnlyWholeFiles(s_Dir, a_Files, true);
    }
    // Most points fall inside the run, or the test tests nothing.
    EXPECT_GE(i_Killed, 10);
}

// SIGKILL at the rename that puts a file in the place of another with -o,
// sent by strace as the program enters the call: the new file is whole under
// its temporary name beside the old one, which is untouched, and nothing
// else is there. On Linux the unnamed file was named just before, since no
// call puts an unnamed file in another's place.
TEST_F(Extract, KillAtTheReplacingRenameLeavesTheWholeNewFileBesideTheOld) {
    if (std::system("strace -V >/dev/null 2>&1") != 0)  // NOLINT(cert-env33-c): only asks whether strace is there
        GTEST_SKIP() << "strace is not installed";
    const std::string s_New = Noise((1 << 20) + 5, 7);
    WriteFile(W("pack.kvl"), ExpectedPack({{"sub/a", s_New}, {"b", "b\n"}}));
    MakeFolder(W("dir/sub"));
    WriteFile(W("dir/sub/a"), "old a\n");
    Tree a_Expected = Snapshot(World());
    RunSpec str_Spec;
    // One worker: the kill comes at the first rename, before "b" is reached.
    str_Spec.Args = {"-j", "1", "-o", "-C", "dir", "pack.kvl"};
    str_Spec.Wrapper = {"strace", "-f", "-qq", "-o", "/dev/null", "--inject=renameat,renameat2:signal=KILL"};
    RunResult str_Result = Run(str_Spec);
    EXPECT_EQ(str_Result.Signal, SIGKILL);
    EXPECT_EQ(str_Result.Err, "");
    EXPECT_EQ(str_Result.Out, "");
    Tree a_After = Snapshot(World());
    std::string s_Temp;
    for (const auto& str_Entry : a_After)
        if (str_Entry.first.rfind("dir/sub/", 0) == 0 && IsTempName(str_Entry.first.substr(8)))
            s_Temp = str_Entry.first;
    ASSERT_NE(s_Temp, "") << "no temporary file in dir/sub";
    a_Expected[s_Temp] = F(s_New);
    EXPECT_EQ(a_After, a_Expected);
}

}  // namespace
