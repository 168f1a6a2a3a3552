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
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdbool.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

enum CommitMode { ModeNone, ModeGrow, ModeSyncfs };

static enum CommitMode g_Mode = ModeNone;
static int g_Tick = -1;
static bool g_Ready = false;
static __thread bool g_InCommit = false;

typedef ssize_t (*WriteFn)(int, const void*, size_t);
typedef int (*FdFn)(int);
typedef int (*OpenFn)(const char*, int, ...);

// The next definition of a libc function; a missing one stops the program.
static void* Real(const char* c_Name) {
    void* p_Found = dlsym(RTLD_NEXT, c_Name);
    if (p_Found == NULL)
        abort();
    return p_Found;
}

// The real function NAME, with the type its header declares, looked up once
// into p_Real.
#define REAL(NAME)                          \
    static __typeof__(&NAME) p_Real = NULL; \
    if (p_Real == NULL)                     \
    p_Real = (__typeof__(&NAME))Real(#NAME)

static void Stop(const char* c_Line) {
    WriteFn p_Write = (WriteFn)Real("write");
    (void)!p_Write(2, c_Line, strlen(c_Line));
    abort();
}

// Reads the settings and opens the tick file once; an unusable setting stops
// the program at once, so that a test never runs without the commits it
// asked for.
static void Setup(void) {
    if (g_Ready)
        return;
    g_Ready = true;
    const char* c_Mode = getenv("KVL_CRASH_COMMIT");
    if (c_Mode == NULL || c_Mode[0] == '\0' || strcmp(c_Mode, "none") == 0)
        return;
    if (strcmp(c_Mode, "grow") == 0)
        g_Mode = ModeGrow;
    else if (strcmp(c_Mode, "syncfs") == 0)
        g_Mode = ModeSyncfs;
    else
        Stop("commit shim: KVL_CRASH_COMMIT is none, grow or syncfs\n");
    const char* c_Tick = getenv("KVL_CRASH_TICK");
    OpenFn p_Open = (OpenFn)Real("open");
    g_Tick = c_Tick == NULL ? -1 : p_Open(c_Tick, O_WRONLY | O_APPEND | O_CLOEXEC);
    if (g_Tick < 0)
        Stop("commit shim: KVL_CRASH_TICK names no writable file\n");
}

// Forces the commit; errno is the caller's again afterwards.
static void Commit(void) {
    Setup();
    if (g_Mode == ModeNone || g_InCommit)
        return;
    g_InCommit = true;
    int i_Saved = errno;
    bool b_Ok;
    if (g_Mode == ModeGrow) {
        WriteFn p_Write = (WriteFn)Real("write");
        FdFn p_Fsync = (FdFn)Real("fsync");
        b_Ok = p_Write(g_Tick, "t", 1) == 1 && p_Fsync(g_Tick) == 0;
    } else {
        FdFn p_Syncfs = (FdFn)Real("syncfs");
        b_Ok = p_Syncfs(g_Tick) == 0;
    }
    if (!b_Ok)
        Stop("commit shim: the forced commit failed\n");
    errno = i_Saved;
    g_InCommit = false;
}

static int CommittedInt(int i_Result) {
    Commit();
    return i_Result;
}

static ssize_t CommittedSize(ssize_t i_Result) {
    Commit();
    return i_Result;
}

// The mode argument, which open and openat take only with O_CREAT or O_TMPFILE.
#define READ_MODE(FLAGS, MODE)                                            \
    do {                                                                  \
        if (((FLAGS)&O_CREAT) != 0 || ((FLAGS)&O_TMPFILE) == O_TMPFILE) { \
            va_list v_Args;                                               \
            va_start(v_Args, FLAGS);                                      \
            (MODE) = va_arg(v_Args, mode_t);                              \
            va_end(v_Args);                                               \
        }                                                                 \
    } while (0)

// The calls passed through, each followed by a commit.

int open(const char* c_Path, int i_Flags, ...) {
    mode_t u_Mode = 0;
    READ_MODE(i_Flags, u_Mode);
    REAL(open);
    return CommittedInt(p_Real(c_Path, i_Flags, u_Mode));
}

int open64(const char* c_Path, int i_Flags, ...) {
    mode_t u_Mode = 0;
    READ_MODE(i_Flags, u_Mode);
    REAL(open64);
    return CommittedInt(p_Real(c_Path, i_Flags, u_Mode));
}

int openat(int h_Dir, const char* c_Path, int i_Flags, ...) {
    mode_t u_Mode = 0;
    READ_MODE(i_Flags, u_Mode);
    REAL(openat);
    return CommittedInt(p_Real(h_Dir, c_Path, i_Flags, u_Mode));
}

int openat64(int h_Dir, const char* c_Path, int i_Flags, ...) {
    mode_t u_Mode = 0;
    READ_MODE(i_Flags, u_Mode);
    REAL(openat64);
    return CommittedInt(p_Real(h_Dir, c_Path, i_Flags, u_Mode));
}

int creat(const char* c_Path, mode_t u_Mode) {
    REAL(creat);
    return CommittedInt(p_Real(c_Path, u_Mode));
}

int mkostemp(char* c_Template, int i_Flags) {
    REAL(mkostemp);
    return CommittedInt(p_Real(c_Template, i_Flags));
}

int mkstemp(char* c_Template) {
    REAL(mkstemp);
    return CommittedInt(p_Real(c_Template));
}

ssize_t write(int h_File, const void* p_Data, size_t u_Size) {
    REAL(write);
    return CommittedSize(p_Real(h_File, p_Data, u_Size));
}

ssize_t writev(int h_File, const struct iovec* a_Iov, int i_Count) {
    REAL(writev);
    return CommittedSize(p_Real(h_File, a_Iov, i_Count));
}

ssize_t pwrite(int h_File, const void* p_Data, size_t u_Size, off_t i_At) {
    REAL(pwrite);
    return CommittedSize(p_Real(h_File, p_Data, u_Size, i_At));
}

ssize_t copy_file_range(int h_In, off_t* p_InAt, int h_Out, off_t* p_OutAt, size_t u_Size, unsigned u_Flags) {
    REAL(copy_file_range);
    return CommittedSize(p_Real(h_In, p_InAt, h_Out, p_OutAt, u_Size, u_Flags));
}

int ftruncate(int h_File, off_t i_Size) {
    REAL(ftruncate);
    return CommittedInt(p_Real(h_File, i_Size));
}

int fallocate(int h_File, int i_Mode, off_t i_At, off_t i_Size) {
    REAL(fallocate);
    return CommittedInt(p_Real(h_File, i_Mode, i_At, i_Size));
}

int fsync(int h_File) {
    REAL(fsync);
    return CommittedInt(p_Real(h_File));
}

int fdatasync(int h_File) {
    REAL(fdatasync);
    return CommittedInt(p_Real(h_File));
}

int fchmod(int h_File, mode_t u_Mode) {
    REAL(fchmod);
    return CommittedInt(p_Real(h_File, u_Mode));
}

int fchown(int h_File, uid_t u_Owner, gid_t u_Group) {
    REAL(fchown);
    return CommittedInt(p_Real(h_File, u_Owner, u_Group));
}

int link(const char* c_From, const char* c_To) {
    REAL(link);
    return CommittedInt(p_Real(c_From, c_To));
}

int linkat(int h_FromDir, const char* c_From, int h_ToDir, const char* c_To, int i_Flags) {
    REAL(linkat);
    return CommittedInt(p_Real(h_FromDir, c_From, h_ToDir, c_To, i_Flags));
}

int rename(const char* c_From, const char* c_To) {
    REAL(rename);
    return CommittedInt(p_Real(c_From, c_To));
}

int renameat(int h_FromDir, const char* c_From, int h_ToDir, const char* c_To) {
    REAL(renameat);
    return CommittedInt(p_Real(h_FromDir, c_From, h_ToDir, c_To));
}

int renameat2(int h_FromDir, const char* c_From, int h_ToDir, const char* c_To, unsigned u_Flags) {
    REAL(renameat2);
    return CommittedInt(p_Real(h_FromDir, c_From, h_ToDir, c_To, u_Flags));
}

int unlink(const char* c_Path) {
    REAL(unlink);
    return CommittedInt(p_Real(c_Path));
}

int unlinkat(int h_Dir, const char* c_Path, int i_Flags) {
    REAL(unlinkat);
    return CommittedInt(p_Real(h_Dir, c_Path, i_Flags));
}

int close(int h_File) {
    REAL(close);
    return CommittedInt(p_Real(h_File));
}
