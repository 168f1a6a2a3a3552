// SPDX-License-Identifier: MIT
// Preloaded into a program under the crash test (LD_PRELOAD): after each of
// the program's calls that change a file system, the file system is made to
// commit its journal, so that every call lands in a transaction of its own and
// a crash can fall between any two of them. Without it a short run lands in
// one transaction at unmount, and no crash point splits it.
//
// KVL_CRASH_COMMIT chooses how:
//   grow    append one byte to the file KVL_CRASH_TICK and fsync it: a change
//           of size makes ext4 and xfs commit their whole journal (a data-only
//           fsync would not commit the ext4 journal);
//   syncfs  syncfs on KVL_CRASH_TICK's file system: btrfs, whose fsync only
//           writes a log tree, commits a transaction;
//   none or unset: nothing is forced, the calls pass through as they are.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

namespace {

enum class CommitMode { None, Grow, Syncfs };

CommitMode g_Mode = CommitMode::None;
int g_Tick = -1;
bool g_Ready = false;
thread_local bool g_InCommit = false;

template <typename Fn>
Fn Real(const char* c_Name) {
    void* p_Found = dlsym(RTLD_NEXT, c_Name);
    if (p_Found == nullptr) {
        static const char c_Line[] = "commit shim: a libc function is missing\n";
        (void)!::write(2, c_Line, sizeof c_Line - 1);
        abort();
    }
    return reinterpret_cast<Fn>(p_Found);
}

// Opens the tick file once; an unusable setting stops the program at once, so
// that a test never runs without the commits it asked for.
void Setup() {
    if (g_Ready)
        return;
    g_Ready = true;
    const char* c_Mode = getenv("KVL_CRASH_COMMIT");
    if (c_Mode == nullptr || strcmp(c_Mode, "none") == 0 || c_Mode[0] == '\0')
        return;
    if (strcmp(c_Mode, "grow") == 0)
        g_Mode = CommitMode::Grow;
    else if (strcmp(c_Mode, "syncfs") == 0)
        g_Mode = CommitMode::Syncfs;
    else {
        static const char c_Line[] = "commit shim: KVL_CRASH_COMMIT is none, grow or syncfs\n";
        (void)!::write(2, c_Line, sizeof c_Line - 1);
        abort();
    }
    const char* c_Tick = getenv("KVL_CRASH_TICK");
    using OpenFn = int (*)(const char*, int, ...);
    static OpenFn p_Open = Real<OpenFn>("open");
    g_Tick = c_Tick == nullptr ? -1 : p_Open(c_Tick, O_WRONLY | O_APPEND | O_CLOEXEC);
    if (g_Tick < 0) {
        static const char c_Line[] = "commit shim: KVL_CRASH_TICK names no writable file\n";
        (void)!::write(2, c_Line, sizeof c_Line - 1);
        abort();
    }
}

// Forces the commit; errno is the caller's again afterwards.
void Commit() {
    Setup();
    if (g_Mode == CommitMode::None || g_InCommit)
        return;
    g_InCommit = true;
    int i_Saved = errno;
    using WriteFn = ssize_t (*)(int, const void*, size_t);
    using FdFn = int (*)(int);
    static WriteFn p_Write = Real<WriteFn>("write");
    static FdFn p_Fsync = Real<FdFn>("fsync");
    static FdFn p_Syncfs = Real<FdFn>("syncfs");
    bool b_Ok = true;
    if (g_Mode == CommitMode::Grow)
        b_Ok = p_Write(g_Tick, "t", 1) == 1 && p_Fsync(g_Tick) == 0;
    else
        b_Ok = p_Syncfs(g_Tick) == 0;
    if (!b_Ok) {
        static const char c_Line[] = "commit shim: the forced commit failed\n";
        (void)!p_Write(2, c_Line, sizeof c_Line - 1);
        abort();
    }
    errno = i_Saved;
    g_InCommit = false;
}

template <typename T>
T Committed(T v_Result) {
    Commit();
    return v_Result;
}

bool TakesMode(int i_Flags) {
    return (i_Flags & O_CREAT) != 0 || (i_Flags & O_TMPFILE) == O_TMPFILE;
}

}  // namespace

// The mode argument, which open and openat take only with O_CREAT or O_TMPFILE.
#define READ_MODE(i_Flags, u_Mode)           \
    do {                                     \
        if (TakesMode(i_Flags)) {            \
            va_list v_Args;                  \
            va_start(v_Args, i_Flags);       \
            u_Mode = va_arg(v_Args, mode_t); \
            va_end(v_Args);                  \
        }                                    \
    } while (0)

// The calls passed through, each followed by a commit.
extern "C" {

int open(const char* c_Path, int i_Flags, ...) {
    mode_t u_Mode = 0;
    READ_MODE(i_Flags, u_Mode);
    static auto p_Real = Real<int (*)(const char*, int, ...)>("open");
    return Committed(p_Real(c_Path, i_Flags, u_Mode));
}

int open64(const char* c_Path, int i_Flags, ...) {
    mode_t u_Mode = 0;
    READ_MODE(i_Flags, u_Mode);
    static auto p_Real = Real<int (*)(const char*, int, ...)>("open64");
    return Committed(p_Real(c_Path, i_Flags, u_Mode));
}

int openat(int h_Dir, const char* c_Path, int i_Flags, ...) {
    mode_t u_Mode = 0;
    READ_MODE(i_Flags, u_Mode);
    static auto p_Real = Real<int (*)(int, const char*, int, ...)>("openat");
    return Committed(p_Real(h_Dir, c_Path, i_Flags, u_Mode));
}

int openat64(int h_Dir, const char* c_Path, int i_Flags, ...) {
    mode_t u_Mode = 0;
    READ_MODE(i_Flags, u_Mode);
    static auto p_Real = Real<int (*)(int, const char*, int, ...)>("openat64");
    return Committed(p_Real(h_Dir, c_Path, i_Flags, u_Mode));
}

int creat(const char* c_Path, mode_t u_Mode) {
    static auto p_Real = Real<int (*)(const char*, mode_t)>("creat");
    return Committed(p_Real(c_Path, u_Mode));
}

int mkostemp(char* c_Template, int i_Flags) {
    static auto p_Real = Real<int (*)(char*, int)>("mkostemp");
    return Committed(p_Real(c_Template, i_Flags));
}

int mkstemp(char* c_Template) {
    static auto p_Real = Real<int (*)(char*)>("mkstemp");
    return Committed(p_Real(c_Template));
}

ssize_t write(int h_File, const void* p_Data, size_t u_Size) {
    static auto p_Real = Real<ssize_t (*)(int, const void*, size_t)>("write");
    return Committed(p_Real(h_File, p_Data, u_Size));
}

ssize_t writev(int h_File, const struct iovec* a_Iov, int i_Count) {
    static auto p_Real = Real<ssize_t (*)(int, const struct iovec*, int)>("writev");
    return Committed(p_Real(h_File, a_Iov, i_Count));
}

ssize_t pwrite(int h_File, const void* p_Data, size_t u_Size, off_t i_At) {
    static auto p_Real = Real<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite");
    return Committed(p_Real(h_File, p_Data, u_Size, i_At));
}

ssize_t copy_file_range(int h_In, off_t* p_InAt, int h_Out, off_t* p_OutAt, size_t u_Size, unsigned u_Flags) {
    static auto p_Real = Real<ssize_t (*)(int, off_t*, int, off_t*, size_t, unsigned)>("copy_file_range");
    return Committed(p_Real(h_In, p_InAt, h_Out, p_OutAt, u_Size, u_Flags));
}

int ftruncate(int h_File, off_t i_Size) {
    static auto p_Real = Real<int (*)(int, off_t)>("ftruncate");
    return Committed(p_Real(h_File, i_Size));
}

int fallocate(int h_File, int i_Mode, off_t i_At, off_t i_Size) {
    static auto p_Real = Real<int (*)(int, int, off_t, off_t)>("fallocate");
    return Committed(p_Real(h_File, i_Mode, i_At, i_Size));
}

int fsync(int h_File) {
    static auto p_Real = Real<int (*)(int)>("fsync");
    return Committed(p_Real(h_File));
}

int fdatasync(int h_File) {
    static auto p_Real = Real<int (*)(int)>("fdatasync");
    return Committed(p_Real(h_File));
}

int fchmod(int h_File, mode_t u_Mode) {
    static auto p_Real = Real<int (*)(int, mode_t)>("fchmod");
    return Committed(p_Real(h_File, u_Mode));
}

int fchown(int h_File, uid_t u_Owner, gid_t u_Group) {
    static auto p_Real = Real<int (*)(int, uid_t, gid_t)>("fchown");
    return Committed(p_Real(h_File, u_Owner, u_Group));
}

int link(const char* c_From, const char* c_To) {
    static auto p_Real = Real<int (*)(const char*, const char*)>("link");
    return Committed(p_Real(c_From, c_To));
}

int linkat(int h_FromDir, const char* c_From, int h_ToDir, const char* c_To, int i_Flags) {
    static auto p_Real = Real<int (*)(int, const char*, int, const char*, int)>("linkat");
    return Committed(p_Real(h_FromDir, c_From, h_ToDir, c_To, i_Flags));
}

int rename(const char* c_From, const char* c_To) {
    static auto p_Real = Real<int (*)(const char*, const char*)>("rename");
    return Committed(p_Real(c_From, c_To));
}

int renameat(int h_FromDir, const char* c_From, int h_ToDir, const char* c_To) {
    static auto p_Real = Real<int (*)(int, const char*, int, const char*)>("renameat");
    return Committed(p_Real(h_FromDir, c_From, h_ToDir, c_To));
}

int renameat2(int h_FromDir, const char* c_From, int h_ToDir, const char* c_To, unsigned u_Flags) {
    static auto p_Real = Real<int (*)(int, const char*, int, const char*, unsigned)>("renameat2");
    return Committed(p_Real(h_FromDir, c_From, h_ToDir, c_To, u_Flags));
}

int unlink(const char* c_Path) {
    static auto p_Real = Real<int (*)(const char*)>("unlink");
    return Committed(p_Real(c_Path));
}

int unlinkat(int h_Dir, const char* c_Path, int i_Flags) {
    static auto p_Real = Real<int (*)(int, const char*, int)>("unlinkat");
    return Committed(p_Real(h_Dir, c_Path, i_Flags));
}

int close(int h_File) {
    static auto p_Real = Real<int (*)(int)>("close");
    return Committed(p_Real(h_File));
}

}  // extern "C"
