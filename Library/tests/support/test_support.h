// SPDX-License-Identifier: MIT
// What the end-to-end tests of both programs share: packs built from the
// format's layout rather than by the code under test, files read and written
// whole, a program run in a child process with its output kept in files, a
// folder as one value, and a fresh temporary folder for each test.
#ifndef KVL_TEST_SUPPORT_H
#define KVL_TEST_SUPPORT_H

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace kvltest {

// ---------------------------------------------------------------------------
// Packs built here from the layout of the format: a 20-byte header (Arch 32,
// FilesDataAddr 10, FilesContentAddr, FilesCount, FilesSize, FileListAddr
// 16), then 136 bytes per file (a 128-byte name, zero-padded, its size and
// its offset in the content), then the content. All integers little-endian.

struct Input {
    std::string Name;
    std::string Content;
};

void AppendLe(std::string& s_To, unsigned long long u_Value, int i_Bytes);

// The header and the table of a pack of files named a_Names, of the sizes
// a_Sizes.
std::string ExpectedHead(const std::vector<std::string>& a_Names, const std::vector<unsigned long long>& a_Sizes);

std::string ExpectedPack(const std::vector<Input>& a_Files);

// ---------------------------------------------------------------------------
// Files.

std::string ReadFile(const std::string& s_Path);

void WriteFile(const std::string& s_Path, const std::string& s_Content, mode_t u_Mode = 0644);

// s_Text with each line ending in CR LF, as a Windows program writes text.
std::string CrLf(const std::string& s_Text);

// ---------------------------------------------------------------------------
// Running a program: in its own process group, standard input from
// /dev/null, standard output and error to files.

struct RunSpec {
    std::string Program;
    std::vector<std::string> Args;      // after the program's name
    std::vector<std::string> Wrapper;   // a command that runs all that follows (strace ...)
    std::vector<std::string> Launcher;  // what runs the program: wine, a helper
    std::string Cwd;
    std::string Out;  // where standard output goes: a file, or a device
    std::string Err;  // the file standard error goes to
    mode_t Umask = 022;
    // RLIM_INFINITY: the limit this test runs under.
    rlim_t FileSizeLimit = RLIM_INFINITY;
    rlim_t AddressLimit = RLIM_INFINITY;
    rlim_t StackLimit = RLIM_INFINITY;
    rlim_t OpenFileLimit = RLIM_INFINITY;  // ulimit -n
    bool AsNobody = false;                 // run as user and group 65534
    std::chrono::seconds Deadline = std::chrono::seconds(60);
    // Called with the child's pid every WatchEvery while it runs, until it
    // returns true.
    std::function<bool(pid_t)> While;
    std::chrono::microseconds WatchEvery = std::chrono::milliseconds(5);
};

struct RunResult {
    int Status = -1;  // the exit status, or -1 when it did not exit
    int Signal = 0;   // the signal that ended it, or 0
    std::string Out;  // empty where standard output went to a device
    std::string Err;
    long MaxRssKiB = 0;  // the peak resident memory of the program
};

// Starts the program and returns its pid.
pid_t Start(const RunSpec& str_Spec);

// The result of a program that ended with wait status i_Wait.
RunResult Finish(const RunSpec& str_Spec, int i_Wait);

// Runs the program to its end; kills it after str_Spec.Deadline.
RunResult Run(const RunSpec& str_Spec);

// ---------------------------------------------------------------------------
// A folder as one value: every path below it, relative to it, with what
// Describe says of it.

typedef std::map<std::string, std::string> Tree;

Tree Snapshot(const std::string& s_Dir, const std::function<std::string(const std::string&)>& Describe);

// Expects a run that left the folder a_Tree to have ended as the run str_Like
// that left a_Like: by no signal, with the same status, nothing on standard
// output and the same standard error. True when it did.
bool ExpectSameRun(const RunResult& str_Run, const Tree& a_Tree, const RunResult& str_Like, const Tree& a_Like);

// ---------------------------------------------------------------------------
// Temporary folders.

// Makes a new folder in the system's temporary folder, its name s_Prefix and
// six random characters; returns its path, or "" when it cannot.
std::string MakeTempFolder(const std::string& s_Prefix);

// Removes s_Root and all below it, read-only folders included.
void RemoveFolder(const std::string& s_Root);

}  // namespace kvltest

#endif
