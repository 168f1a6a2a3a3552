// SPDX-License-Identifier: MIT
#include "test_support.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>
#include <thread>

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace kvltest {

void AppendLe(std::string& s_To, unsigned long long u_Value, int i_Bytes) {
    for (int i = 0; i < i_Bytes; ++i)
        s_To.push_back(static_cast<char>((u_Value >> (8 * i)) & 0xFF));
}

std::string ExpectedHead(const std::vector<std::string>& a_Names, const std::vector<unsigned long long>& a_Sizes) {
    unsigned long long u_Total = 0;
    for (unsigned long long u_Size : a_Sizes)
        u_Total += u_Size;
    std::string s_Head;
    AppendLe(s_Head, 32, 2);                         // Arch
    AppendLe(s_Head, 10, 4);                         // FilesDataAddr
    AppendLe(s_Head, 20 + 136 * a_Names.size(), 4);  // FilesContentAddr
    AppendLe(s_Head, a_Names.size(), 2);             // FilesCount
    AppendLe(s_Head, u_Total, 4);                    // FilesSize
    AppendLe(s_Head, 16, 4);                         // FileListAddr
    unsigned long long u_Offset = 0;
    for (size_t i = 0; i < a_Names.size(); ++i) {
        std::string s_Name = a_Names[i];
        s_Name.resize(128, '\0');
        s_Head += s_Name;
        AppendLe(s_Head, a_Sizes[i], 4);
        AppendLe(s_Head, u_Offset, 4);
        u_Offset += a_Sizes[i];
    }
    return s_Head;
}

std::string ExpectedPack(const std::vector<Input>& a_Files) {
    std::vector<std::string> a_Names;
    std::vector<unsigned long long> a_Sizes;
    for (const Input& str_File : a_Files) {
        a_Names.push_back(str_File.Name);
        a_Sizes.push_back(str_File.Content.size());
    }
    std::string s_Pack = ExpectedHead(a_Names, a_Sizes);
    for (const Input& str_File : a_Files)
        s_Pack += str_File.Content;
    return s_Pack;
}

std::string ReadFile(const std::string& s_Path) {
    std::ifstream h_File(s_Path, std::ios::binary);
    std::stringstream s_Stream;
    s_Stream << h_File.rdbuf();
    return s_Stream.str();
}

void WriteFile(const std::string& s_Path, const std::string& s_Content, mode_t u_Mode) {
    std::ofstream h_File(s_Path, std::ios::binary | std::ios::trunc);
    h_File << s_Content;
    h_File.close();
    ASSERT_TRUE(h_File) << s_Path;
    ASSERT_EQ(chmod(s_Path.c_str(), u_Mode), 0) << s_Path;
}

std::string CrLf(const std::string& s_Text) {
    std::string s_Out;
    for (char c : s_Text) {
        if (c == '\n')
            s_Out += '\r';
        s_Out += c;
    }
    return s_Out;
}

namespace {

const uid_t c_Nobody = 65534;

// Closes every descriptor from h_First on in one call, where the system has
// one (Linux 5.9); false otherwise.
#if defined(__linux__)
bool CloseFrom(int h_First) {
    return close_range(static_cast<unsigned>(h_First), ~0U, 0) == 0;
}
#else
bool CloseFrom(int /*h_First*/) {
    return false;
}
#endif

// Closes every descriptor above standard error.
void CloseAboveStandardError() {
    if (CloseFrom(3))
        return;
    long l_Max = sysconf(_SC_OPEN_MAX);
    for (long h = 3; h < l_Max && h < 65536; ++h)
        close(static_cast<int>(h));
}

// Sets the limit i_Resource to u_Limit, unless that is RLIM_INFINITY.
bool Limit(int i_Resource, rlim_t u_Limit) {
    struct rlimit str_Limit = {u_Limit, u_Limit};
    return u_Limit == RLIM_INFINITY || setrlimit(i_Resource, &str_Limit) == 0;
}

}  // namespace

pid_t Start(const RunSpec& str_Spec) {
    std::vector<std::string> a_Words = str_Spec.Wrapper;
    a_Words.insert(a_Words.end(), str_Spec.Launcher.begin(), str_Spec.Launcher.end());
    a_Words.push_back(str_Spec.Program);
    a_Words.insert(a_Words.end(), str_Spec.Args.begin(), str_Spec.Args.end());
    std::vector<char*> a_Argv;
    a_Argv.reserve(a_Words.size() + 1);
    for (std::string& s_Word : a_Words)
        a_Argv.push_back(s_Word.data());
    a_Argv.push_back(nullptr);

    pid_t i_Pid = fork();
    if (i_Pid != 0)
        return i_Pid;
    // Its own group, so that a kill at the deadline ends whatever it started.
    setpgid(0, 0);
    int h_In = open("/dev/null", O_RDONLY);
    int h_Out = open(str_Spec.Out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int h_Err = open(str_Spec.Err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (h_In < 0 || h_Out < 0 || h_Err < 0 || dup2(h_In, 0) < 0 || dup2(h_Out, 1) < 0 || dup2(h_Err, 2) < 0 ||
        chdir(str_Spec.Cwd.c_str()) != 0)
        _exit(126);
    // The program starts with standard input, output and error alone, as a
    // shell started from a terminal starts it, whatever this process and the
    // test runner hold, so that an open-file limit leaves it the room it
    // would leave there.
    CloseAboveStandardError();
    umask(str_Spec.Umask);
    // Every signal is as a shell started from a terminal leaves it: its
    // default action and not blocked, whatever the test runner ignores or
    // blocks. A program that survives a file-size limit (SIGXFSZ), a reader
    // that went away (SIGPIPE) or an interrupt must do so by itself.
    for (int i_Signal = 1; i_Signal < NSIG; ++i_Signal)
        signal(i_Signal, SIG_DFL);
    sigset_t set_None;
    sigemptyset(&set_None);
    sigprocmask(SIG_SETMASK, &set_None, nullptr);
    if (!Limit(RLIMIT_FSIZE, str_Spec.FileSizeLimit) || !Limit(RLIMIT_AS, str_Spec.AddressLimit) ||
        !Limit(RLIMIT_STACK, str_Spec.StackLimit) || !Limit(RLIMIT_NOFILE, str_Spec.OpenFileLimit))
        _exit(126);
    if (str_Spec.AsNobody && (setgroups(0, nullptr) != 0 || setgid(c_Nobody) != 0 || setuid(c_Nobody) != 0))
        _exit(125);
    if (!str_Spec.Wrapper.empty())
        setenv("ASAN_OPTIONS", "detect_leaks=0", 1);  // the leak check cannot run under a tracer
    execvp(a_Argv[0], a_Argv.data());
    _exit(127);
}

namespace {

RunResult Result(const RunSpec& str_Spec, int i_Wait, long i_MaxRssKiB) {
    RunResult str_Result;
    if (WIFEXITED(i_Wait))
        str_Result.Status = WEXITSTATUS(i_Wait);
    if (WIFSIGNALED(i_Wait))
        str_Result.Signal = WTERMSIG(i_Wait);
    str_Result.MaxRssKiB = i_MaxRssKiB;
    if (str_Spec.Out.rfind("/dev/", 0) != 0)
        str_Result.Out = ReadFile(str_Spec.Out);
    str_Result.Err = ReadFile(str_Spec.Err);
    return str_Result;
}

}  // namespace

RunResult Finish(const RunSpec& str_Spec, int i_Wait) {
    return Result(str_Spec, i_Wait, 0);
}

RunResult Run(const RunSpec& str_Spec) {
    pid_t i_Pid = Start(str_Spec);
    int i_Wait = 0;
    struct rusage str_Usage = {};
    bool b_Watching = static_cast<bool>(str_Spec.While);
    auto t_Deadline = std::chrono::steady_clock::now() + str_Spec.Deadline;
    while (wait4(i_Pid, &i_Wait, WNOHANG, &str_Usage) == 0) {
        if (std::chrono::steady_clock::now() > t_Deadline) {
            kill(-i_Pid, SIGKILL);
            wait4(i_Pid, &i_Wait, 0, &str_Usage);
            ADD_FAILURE() << str_Spec.Program << " did not finish within " << str_Spec.Deadline.count() << " seconds";
            break;
        }
        if (b_Watching && str_Spec.While(i_Pid))
            b_Watching = false;
        std::this_thread::sleep_for(b_Watching ? str_Spec.WatchEvery : std::chrono::microseconds(2000));
    }
    return Result(str_Spec, i_Wait, str_Usage.ru_maxrss);  // KiB on Linux
}

Tree Snapshot(const std::string& s_Dir, const std::function<std::string(const std::string&)>& Describe) {
    Tree a_Tree;
    std::error_code u_Error;
    for (auto it = fs::recursive_directory_iterator(s_Dir, u_Error); it != fs::recursive_directory_iterator();
         it.increment(u_Error))
        a_Tree[it->path().lexically_relative(s_Dir).string()] = Describe(it->path().string());
    EXPECT_FALSE(u_Error) << s_Dir << ": " << u_Error.message();
    return a_Tree;
}

bool ExpectSameRun(const RunResult& str_Run, const Tree& a_Tree, const RunResult& str_Like, const Tree& a_Like) {
    EXPECT_EQ(str_Run.Signal, 0);
    EXPECT_EQ(str_Run.Status, str_Like.Status);
    EXPECT_EQ(str_Run.Out, "");
    EXPECT_EQ(str_Run.Err, str_Like.Err);
    EXPECT_EQ(a_Tree, a_Like);
    return str_Run.Signal == 0 && str_Run.Status == str_Like.Status && str_Run.Out.empty() &&
           str_Run.Err == str_Like.Err && a_Tree == a_Like;
}

std::string MakeTempFolder(const std::string& s_Prefix) {
    std::string s_Template = (fs::temp_directory_path() / (s_Prefix + "XXXXXX")).string();
    if (mkdtemp(s_Template.data()) == nullptr)
        return "";
    return s_Template;
}

void RemoveFolder(const std::string& s_Root) {
    // A read-only folder of a test must not keep its files. A link is not
    // followed: it may lead nowhere, or round in a loop.
    std::error_code u_Error;
    for (auto it = fs::recursive_directory_iterator(s_Root, u_Error); it != fs::recursive_directory_iterator();
         it.increment(u_Error))
        if (it->symlink_status(u_Error).type() == fs::file_type::directory)
            chmod(it->path().c_str(), 0755);
    fs::remove_all(s_Root, u_Error);
}

}  // namespace kvltest
