// SPDX-License-Identifier: MIT
// Extraction into a folder that folds names as Unicode does, as ext4's
// casefold does (NTFS and APFS fold too, each its own way): there "ſ", "s"
// and "S" are one file, and so are the Kelvin sign and "k", "ß" and "ss",
// "Σ" and "ς", "é" written whole and "e" with its accent apart. The folder
// is a FUSE file system of the tests' own (casefold_fs.cpp) mounted for
// each test.
//
// Whatever the number of workers, kvlunpack must make what one worker makes.
// Each pack holds names that fold together, in many folders, every folder's
// first spelling before any folder's second, so that the workers take the
// spellings of one folder at the same time where they are not kept in one
// chain. Each pack is extracted with -j 1, whose exit status, standard error
// and tree (names as the folder stores them, every file's bytes) the table
// pins, then six times each with 2, 4 and 8 workers, each run into a fresh
// folder and its whole result compared with the one worker's: where entries
// that fold together are apart, most such runs differ.
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "program_paths.h"
#include "test_support.h"

namespace {

using namespace kvltest;

const char* const c_FileSystem = kvltest::c_CasefoldFsPath;

// The folders each pack repeats its names in, and the runs of each number
// of workers.
const int c_Folders = 8;
const int c_Runs = 6;
const char* const c_WorkerCounts[] = {"2", "4", "8"};

const char* const c_IsThere = "is already there, not replaced (-o replaces it)!";
const char* const c_FolderThere = "is a folder there, not replaced!";
const char* const c_FileInPath = "needs a folder where a file is, not extracted!";

// A folder in a case's expected tree.
const char* const c_Folder = "(folder)";

// Names that fold together, each stored below every folder f00, f01, ...,
// with its own path as its bytes ("f00/ſ"); the pack holds each spelling
// in every folder before the next spelling. Fates says what -j 1 says of
// each spelling ("" when it is extracted), InFolder what one folder then
// holds: each path with the spelling whose bytes it has, or c_Folder.
struct FoldCase {
    const char* Name;
    std::vector<std::string> Spellings;
    std::vector<std::string> Options;  // before -C
    std::vector<std::string> Fates;
    Tree InFolder;
};

// Names the case in the test's listing, instead of its bytes.
void PrintTo(const FoldCase& str_Case, std::ostream* p_Out) {
    *p_Out << str_Case.Name;
}

// In the names: "\u212A" is the Kelvin sign, "\u0301" the combining acute
// accent; "ſ" is U+017F, "ẞ" U+1E9E.
std::vector<FoldCase> FoldCases() {
    const std::string s_There = c_IsThere;
    return {
        {"LongS", {"ſ", "s", "S"}, {}, {"", s_There, s_There}, {{"ſ", "ſ"}}},
        // The name first stored stays, with the last entry's bytes.
        {"LongSReplaced", {"ſ", "s", "S"}, {"-o"}, {"", "", ""}, {{"ſ", "S"}}},
        {"KelvinSign", {"\u212A", "k", "K"}, {}, {"", s_There, s_There}, {{"\u212A", "\u212A"}}},
        {"SharpS", {"ß", "ss", "SS", "ẞ"}, {}, {"", s_There, s_There, s_There}, {{"ß", "ß"}}},
        {"SharpSReplaced", {"ss", "ß", "ẞ", "SS"}, {"-o"}, {"", "", "", ""}, {{"ss", "SS"}}},
        {"Sigma", {"Σ", "σ", "ς"}, {}, {"", s_There, s_There}, {{"Σ", "Σ"}}},
        {"AccentWholeAndApart", {"é", "e\u0301", "É", "E\u0301"}, {}, {"", s_There, s_There, s_There}, {{"é", "é"}}},
        {"AsciiCase", {"readme", "README", "ReadMe"}, {}, {"", s_There, s_There}, {{"readme", "readme"}}},
        {"FolderThenFile",
         {"ſ/x", "s", "D/x", "d"},
         {},
         {"", c_FolderThere, "", c_FolderThere},
         {{"ſ", c_Folder}, {"ſ/x", "ſ/x"}, {"D", c_Folder}, {"D/x", "D/x"}}},
        {"FileThenFolder",
         {"s", "ſ/x", "k", "\u212A/x"},
         {},
         {"", c_FileInPath, "", c_FileInPath},
         {{"s", "s"}, {"k", "k"}}},
        // The folder takes the name of the first entry that needs it.
        {"FolderSpelledManyWays",
         {"ſ/a", "s/b", "S/c", "ẞ/d", "ss/e", "Σ/f", "ς/g"},
         {},
         {"", "", "", "", "", "", ""},
         {{"ſ", c_Folder},
          {"ſ/a", "ſ/a"},
          {"ſ/b", "s/b"},
          {"ſ/c", "S/c"},
          {"ẞ", c_Folder},
          {"ẞ/d", "ẞ/d"},
          {"ẞ/e", "ss/e"},
          {"Σ", c_Folder},
          {"Σ/f", "Σ/f"},
          {"Σ/g", "ς/g"}}},
        {"Deep",
         {"deep/ẞ/Σ/\u212A/file", "deep/ss/σ/k/FILE", "deep/SS/ς/K/x", "deep/ß/Σ/k/é/y", "deep/ss/σ/K/e\u0301/Y"},
         {},
         {"", s_There, "", "", s_There},
         {{"deep", c_Folder},
          {"deep/ẞ", c_Folder},
          {"deep/ẞ/Σ", c_Folder},
          {"deep/ẞ/Σ/\u212A", c_Folder},
          {"deep/ẞ/Σ/\u212A/file", "deep/ẞ/Σ/\u212A/file"},
          {"deep/ẞ/Σ/\u212A/x", "deep/SS/ς/K/x"},
          {"deep/ẞ/Σ/\u212A/é", c_Folder},
          {"deep/ẞ/Σ/\u212A/é/y", "deep/ß/Σ/k/é/y"}}},
    };
}

std::string FolderName(int i_Folder) {
    return (i_Folder < 10 ? "f0" : "f") + std::to_string(i_Folder);
}

// What a run gives.
struct Outcome {
    int Status = -1;
    int Signal = 0;
    std::string Out;
    std::string Err;
    Tree Files;
};

bool operator==(const Outcome& a, const Outcome& b) {
    return a.Status == b.Status && a.Signal == b.Signal && a.Out == b.Out && a.Err == b.Err && a.Files == b.Files;
}

std::string Describe(const std::string& s_Path) {
    struct stat str_Stat;
    if (lstat(s_Path.c_str(), &str_Stat) != 0)
        return "missing";
    if (S_ISDIR(str_Stat.st_mode))
        return c_Folder;
    if (!S_ISREG(str_Stat.st_mode))
        return "special";
    return "file: " + ReadFile(s_Path);
}

std::vector<Input> Entries(const FoldCase& str_Case) {
    std::vector<Input> a_Files;
    for (const std::string& s_Spelling : str_Case.Spellings) {
        for (int f = 0; f < c_Folders; ++f) {
            std::string s_Name = FolderName(f) + "/" + s_Spelling;
            a_Files.push_back({s_Name, s_Name});
        }
    }
    return a_Files;
}

// What -j 1 gives, from the table alone.
Outcome OneWorker(const FoldCase& str_Case) {
    Outcome str_One;
    str_One.Status = 0;
    for (std::size_t k = 0; k < str_Case.Spellings.size(); ++k) {
        for (int f = 0; f < c_Folders && !str_Case.Fates[k].empty(); ++f) {
            str_One.Err +=
                "KVL:\tFile '" + FolderName(f) + "/" + str_Case.Spellings[k] + "' " + str_Case.Fates[k] + "\n";
            str_One.Status = 1;
        }
    }
    for (int f = 0; f < c_Folders; ++f) {
        str_One.Files[FolderName(f)] = c_Folder;
        for (const auto& str_Path : str_Case.InFolder)
            str_One.Files[FolderName(f) + "/" + str_Path.first] =
                str_Path.second == c_Folder ? c_Folder : "file: " + FolderName(f) + "/" + str_Path.second;
    }
    return str_One;
}

// How str_Got differs from str_Want, which s_Want names, for a failure's
// message.
std::string Differences(const Outcome& str_Want, const std::string& s_Want, const Outcome& str_Got) {
    std::ostringstream s_Out;
    if (str_Got.Status != str_Want.Status || str_Got.Signal != str_Want.Signal)
        s_Out << "exit status " << str_Got.Status << " (signal " << str_Got.Signal << "), " << s_Want << " "
              << str_Want.Status << " (signal " << str_Want.Signal << ")\n";
    if (str_Got.Out != str_Want.Out)
        s_Out << "standard output:\n" << str_Got.Out << s_Want << ":\n" << str_Want.Out;
    if (str_Got.Err != str_Want.Err)
        s_Out << "standard error:\n" << str_Got.Err << s_Want << ":\n" << str_Want.Err;
    std::set<std::string> a_Paths;
    for (const Tree* p_Tree : {&str_Want.Files, &str_Got.Files})
        for (const auto& str_Path : *p_Tree)
            a_Paths.insert(str_Path.first);
    for (const std::string& s_Path : a_Paths) {
        auto p_Want = str_Want.Files.find(s_Path);
        auto p_Got = str_Got.Files.find(s_Path);
        std::string s_Was = p_Want == str_Want.Files.end() ? "nothing" : p_Want->second;
        std::string s_Is = p_Got == str_Got.Files.end() ? "nothing" : p_Got->second;
        if (s_Was != s_Is)
            s_Out << s_Path << ": " << s_Is << " (" << s_Want << ": " << s_Was << ")\n";
    }
    return s_Out.str();
}

// True when s_Program runs and exits 0, its output kept in s_Io.
bool Succeeds(const std::string& s_Program, const std::vector<std::string>& a_Args, const std::string& s_Io) {
    RunSpec str_Spec;
    str_Spec.Program = s_Program;
    str_Spec.Args = a_Args;
    str_Spec.Cwd = s_Io;
    str_Spec.Out = s_Io + "/helper.out";
    str_Spec.Err = s_Io + "/helper.err";
    RunResult str_Result = Run(str_Spec);
    return str_Result.Status == 0;
}

// The case-folding file system mounted on s_Point over s_Backing for one
// test, and unmounted on every way out of it: fusermount3 -u, a lazy
// unmount where that fails, and the file system's process waited for. Its
// standard error is kept in s_Log.
class CasefoldMount {
public:
    CasefoldMount(const std::string& s_Backing, const std::string& s_Point, const std::string& s_Log)
        : m_Point(s_Point), m_Log(s_Log) {
        int a_Pipe[2];
        if (pipe2(a_Pipe, O_CLOEXEC) != 0)
            return;
        m_Pid = fork();
        if (m_Pid < 0) {
            close(a_Pipe[0]);
            close(a_Pipe[1]);
            return;
        }
        if (m_Pid == 0) {
            int h_Log = open(s_Log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (h_Log < 0 || dup2(a_Pipe[1], 1) < 0 || dup2(h_Log, 2) < 0)
                _exit(126);
            // Should the test die without unmounting, the file system ends
            // too, and takes its mount with it.
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            execl(c_FileSystem, c_FileSystem, s_Backing.c_str(), s_Point.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        close(a_Pipe[1]);
        // The file system says "mounted" once the kernel has started it; it
        // closes the pipe, saying nothing, if it cannot.
        std::string s_Said;
        char a_Byte = 0;
        while (s_Said.find('\n') == std::string::npos) {
            ssize_t i_Got = read(a_Pipe[0], &a_Byte, 1);
            if (i_Got < 0 && errno == EINTR)
                continue;
            if (i_Got <= 0)
                break;
            s_Said += a_Byte;
        }
        close(a_Pipe[0]);
        m_Mounted = s_Said == "mounted\n";
    }
    CasefoldMount(const CasefoldMount&) = delete;
    CasefoldMount& operator=(const CasefoldMount&) = delete;
    ~CasefoldMount() {
        if (m_Pid <= 0)
            return;
        const std::string s_Io = m_Log.substr(0, m_Log.rfind('/'));
        bool b_Gone = Succeeds("fusermount3", {"-u", m_Point}, s_Io) ||
                      Succeeds("fusermount3", {"-u", "-z", m_Point}, s_Io) || umount2(m_Point.c_str(), MNT_DETACH) == 0;
        // A file system that could not be unmounted is ended: its helper
        // from auto_unmount then unmounts it.
        if (!b_Gone)
            kill(m_Pid, SIGKILL);
        int i_Wait = 0;
        while (waitpid(m_Pid, &i_Wait, 0) < 0 && errno == EINTR) {
        }
        EXPECT_TRUE(m_Mounted && b_Gone && WIFEXITED(i_Wait) && WEXITSTATUS(i_Wait) == 0)
            << "the file system on " << m_Point << " failed; it said:\n"
            << ReadFile(m_Log);
    }
    bool Mounted() const { return m_Mounted; }
    std::string Log() const { return ReadFile(m_Log); }

private:
    std::string m_Point;
    std::string m_Log;
    pid_t m_Pid = -1;
    bool m_Mounted = false;
};

// Each test in a fresh folder:
//   ROOT/io        the programs' standard output and error, the file
//                  system's log
//   ROOT/backing   where the file system keeps what it holds
//   ROOT/mnt       where it is mounted
//   ROOT/pack.kvl  the pack
class CasefoldFolder : public testing::TestWithParam<FoldCase> {
public:
    void SetUp() override {
        m_Root = MakeTempFolder("kvlunpack-casefold-");
        ASSERT_NE(m_Root, "");
        for (const char* c_Sub : {"/io", "/backing", "/mnt"})
            ASSERT_EQ(mkdir((m_Root + c_Sub).c_str(), 0755), 0) << c_Sub;
        std::string s_Missing = Missing();
        if (s_Missing.empty())
            return;
        // CI has all it takes: there, a test that cannot run has failed.
        const char* c_Ci = std::getenv("CI");
        if (c_Ci != nullptr && std::string(c_Ci) == "true")
            FAIL() << s_Missing;
        GTEST_SKIP() << s_Missing;
    }
    void TearDown() override { RemoveFolder(m_Root); }

    // What this machine lacks to mount the file system, or "".
    std::string Missing() const {
        if (geteuid() != 0)
            return "mounting the case-folding file system needs root";
        if (access("/dev/fuse", R_OK | W_OK) != 0)
            return "there is no /dev/fuse";
        if (std::string(c_FileSystem).empty())
            return "the case-folding file system was not built: it needs pkg-config, libfuse3-dev and libicu-dev";
        if (!Succeeds("fusermount3", {"-V"}, m_Root + "/io"))
            return "fusermount3 is missing (Debian's fuse3)";
        return "";
    }

    // Extracts the pack with s_Workers workers into the new folder s_Into
    // on the mount.
    Outcome Extract(const std::string& s_Workers, const std::string& s_Into) const {
        Outcome str_Outcome;
        const std::string s_Folder = m_Root + "/mnt/" + s_Into;
        EXPECT_EQ(mkdir(s_Folder.c_str(), 0755), 0) << s_Folder;
        RunSpec str_Spec;
        str_Spec.Program = kvltest::c_KvlunpackPath;
        str_Spec.Args = {"-j", s_Workers};
        str_Spec.Args.insert(str_Spec.Args.end(), GetParam().Options.begin(), GetParam().Options.end());
        str_Spec.Args.insert(str_Spec.Args.end(), {"-C", "mnt/" + s_Into, "pack.kvl"});
        str_Spec.Cwd = m_Root;
        str_Spec.Out = m_Root + "/io/stdout";
        str_Spec.Err = m_Root + "/io/stderr";
        RunResult str_Result = kvltest::Run(str_Spec);
        str_Outcome.Status = str_Result.Status;
        str_Outcome.Signal = str_Result.Signal;
        str_Outcome.Out = str_Result.Out;
        str_Outcome.Err = str_Result.Err;
        str_Outcome.Files = Snapshot(s_Folder, Describe);
        return str_Outcome;
    }

    const std::string& Root() const { return m_Root; }

private:
    std::string m_Root;
};

TEST_P(CasefoldFolder, AnyJobCountGivesWhatOneJobGives) {
    const FoldCase& str_Case = GetParam();
    ASSERT_EQ(str_Case.Fates.size(), str_Case.Spellings.size());
    WriteFile(Root() + "/pack.kvl", ExpectedPack(Entries(str_Case)));
    CasefoldMount str_Mount(Root() + "/backing", Root() + "/mnt", Root() + "/io/casefold_fs.log");
    ASSERT_TRUE(str_Mount.Mounted()) << str_Mount.Log();

    // One worker makes one file of the names that fold alike, under the
    // name first stored.
    const Outcome str_One = Extract("1", "j1");
    const Outcome str_Expected = OneWorker(str_Case);
    EXPECT_TRUE(str_One == str_Expected) << Differences(str_Expected, "expected", str_One);

    for (const char* c_Workers : c_WorkerCounts) {
        int i_Differ = 0;
        std::string s_First;
        for (int i_Run = 0; i_Run < c_Runs; ++i_Run) {
            Outcome str_Run = Extract(c_Workers, "j" + std::string(c_Workers) + "-" + std::to_string(i_Run));
            if (str_Run == str_One)
                continue;
            if (i_Differ++ == 0)
                s_First = "run " + std::to_string(i_Run) + ":\n" + Differences(str_One, "with -j 1", str_Run);
        }
        EXPECT_EQ(i_Differ, 0) << "of " << c_Runs << " runs with -j " << c_Workers
                               << " differ from the run with -j 1; the first, " << s_First;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, CasefoldFolder, testing::ValuesIn(FoldCases()),
                         [](const testing::TestParamInfo<FoldCase>& str_Info) { return str_Info.param.Name; });

}  // namespace
