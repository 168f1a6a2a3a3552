// SPDX-License-Identifier: MIT
#include "safe_replace.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <fcntl.h>
#include <sys/param.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include "cleanup_signals.h"
#include "disk_sync.h"

namespace {

// No read or write asks for more than this in one call: some systems refuse
// a call of more than 2 GiB outright, where Linux writes part of it.
const std::size_t c_MaxIo = std::size_t(1) << 30;

// As many links in a row as the kernel follows in one path, where the system
// does not say. Linux follows 40; its C library's MAXSYMLINKS (20) is not the
// kernel's figure, while on the BSDs and macOS it is.
#if defined(__linux__) || !defined(MAXSYMLINKS)
const long c_KernelLinks = 40;
#else
const long c_KernelLinks = MAXSYMLINKS;
#endif

long MaxLinks() {
    long l_Links = sysconf(_SC_SYMLOOP_MAX);
    return l_Links > 0 ? l_Links : c_KernelLinks;
}

}  // namespace

// The replacement in progress. On Linux the new bytes go to an unnamed file
// in the final file's directory where the file system allows one, so that a
// kill leaves nothing behind; it is named only when complete, just before the
// rename. Elsewhere they go to a hidden named file from the start, which the
// cleanup handlers of a guarded replacement remove on an interrupt.
struct Replacement {
    ReplaceGuard Guard = ReplaceGuard::None;
    int Fd = -1;
    bool InPlace = false;           // a device or FIFO, written directly
    bool Replacing = false;         // an old file is there to be kept safe
    bool Unnamed = false;           // Fd has no name yet
    char FinalPath[PATH_MAX] = {};  // the file that receives the bytes, links resolved
    char DirPath[PATH_MAX] = {};    // the directory that holds it
    char TempPath[PATH_MAX] = {};   // the temporary name, once there is one
    mode_t Mode = 0;                // permission bits the final file ends with
    uid_t Owner = 0;                // the old file's owner and group, kept where allowed
    gid_t Group = 0;
};

namespace {

// A signal handler can reach nothing but static storage, so the temporary
// name of the guarded replacement is kept here while it exists. It is only
// written with the cleanup signals blocked.
char g_TempPath[PATH_MAX];

// Holds the cleanup signals back while a guarded replacement changes its
// temporary name, or lets them through again; other replacements leave the
// signals alone.
void HoldSignals(const Replacement& str_State, bool b_Hold) {
    if (str_State.Guard == ReplaceGuard::Process)
        BlockCleanupSignals(b_Hold);
}

extern "C" void RemoveTempAndDie(int i_Signal) {
    if (g_TempPath[0] != '\0')
        unlink(g_TempPath);
    // The handler served one delivery: the signal raised again ends the
    // process, as it would have without us, once this handler returns.
    raise(i_Signal);
}

// Copies the u_Len bytes at c_From into a_To of PATH_MAX bytes and ends them
// with a zero; false when they do not fit.
bool CopyPath(char* a_To, const char* c_From, size_t u_Len) {
    if (u_Len >= PATH_MAX)
        return false;
    std::memmove(a_To, c_From, u_Len);
    a_To[u_Len] = '\0';
    return true;
}

// The length of the directory part of c_Path, its last slash included; 0
// when it has none.
size_t DirPartLength(const char* c_Path) {
    const char* c_Slash = std::strrchr(c_Path, '/');
    return c_Slash == nullptr ? 0 : static_cast<size_t>(c_Slash - c_Path) + 1;
}

// Writes the directory that holds c_Path into a_Dir.
bool DirectoryOf(const char* c_Path, char* a_Dir) {
    size_t u_Len = DirPartLength(c_Path);
    if (u_Len == 0)
        return CopyPath(a_Dir, ".", 1);
    return CopyPath(a_Dir, c_Path, u_Len == 1 ? 1 : u_Len - 1);
}

// The rule by which the kernel protects the users of a shared directory: a
// link in a sticky, world-writable directory (such as /tmp) is followed only
// when it belongs to the user who follows it or to the directory's owner, so
// that nobody can plant a link there that sends another user's writes to a
// file of that user's. It holds here whether or not the kernel enforces it.
bool MayFollow(const char* c_Link, const struct stat& str_Link) {
    char a_Dir[PATH_MAX];
    struct stat str_Dir;
    if (!DirectoryOf(c_Link, a_Dir) || stat(a_Dir, &str_Dir) != 0)
        return false;
    bool b_Shared = (str_Dir.st_mode & S_ISVTX) != 0 && (str_Dir.st_mode & S_IWOTH) != 0;
    return !b_Shared || str_Link.st_uid == geteuid() || str_Link.st_uid == str_Dir.st_uid;
}

// Follows symbolic links from c_Path to the name of the file that opening it
// for writing would reach, which need not exist yet. False, with errno as the
// kernel would set it, where opening would fail on the way: a folder of the
// path that is a file (ENOTDIR) or may not be searched (EACCES), too many
// links or a link that may not be followed (ELOOP), a path too long.
bool ResolveLinks(const char* c_Path, char* a_Out) {
    if (!CopyPath(a_Out, c_Path, std::strlen(c_Path))) {
        errno = ENAMETOOLONG;
        return false;
    }
    const long l_MaxLinks = MaxLinks();
    for (long l_Followed = 0;; ++l_Followed) {
        struct stat str_Stat;
        if (lstat(a_Out, &str_Stat) != 0)
            return errno == ENOENT;
        if (!S_ISLNK(str_Stat.st_mode))
            return true;
        if (l_Followed == l_MaxLinks || !MayFollow(a_Out, str_Stat)) {
            errno = ELOOP;
            return false;
        }
        char a_Target[PATH_MAX];
        ssize_t i_Len = readlink(a_Out, a_Target, sizeof a_Target);
        if (i_Len <= 0 || static_cast<size_t>(i_Len) >= sizeof a_Target) {
            errno = i_Len < 0 ? errno : ENAMETOOLONG;
            return false;
        }
        // A relative target is relative to the directory holding the link.
        size_t u_DirLen = a_Target[0] == '/' ? 0 : DirPartLength(a_Out);
        if (u_DirLen + static_cast<size_t>(i_Len) >= PATH_MAX) {
            errno = ENAMETOOLONG;
            return false;
        }
        std::memcpy(a_Out + u_DirLen, a_Target, static_cast<size_t>(i_Len));
        a_Out[u_DirLen + static_cast<size_t>(i_Len)] = '\0';
    }
}

// Writes ".NAME.XXXXXX" beside the final file into a_Temp, with the X's left
// for the caller to fill. False when it does not fit.
bool TempPattern(const Replacement& str_State, char* a_Temp) {
    size_t u_DirLen = DirPartLength(str_State.FinalPath);
    int i_Len = std::snprintf(a_Temp, PATH_MAX, "%.*s.%s.XXXXXX", static_cast<int>(u_DirLen), str_State.FinalPath,
                              str_State.FinalPath + u_DirLen);
    return i_Len > 0 && i_Len < PATH_MAX;
}

// Records a_Temp as the temporary name, for the cleanup handler too. Called
// with the cleanup signals blocked.
void RecordTemp(Replacement& str_State, const char* a_Temp) {
    size_t u_Len = std::strlen(a_Temp);
    if (str_State.Guard == ReplaceGuard::Process)
        std::memcpy(g_TempPath, a_Temp, u_Len + 1);
    std::memcpy(str_State.TempPath, a_Temp, u_Len + 1);
}

void ForgetTemp(Replacement& str_State) {
    if (str_State.Guard == ReplaceGuard::Process)
        g_TempPath[0] = '\0';
    str_State.TempPath[0] = '\0';
}

// Fills the six X's at p_Xs with random letters.
bool RandomLetters(char* p_Xs) {
    const char c_Letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char a_Random[6];
    if (getentropy(a_Random, sizeof a_Random) != 0)
        return false;
    for (int i = 0; i < 6; ++i)
        p_Xs[i] = c_Letters[a_Random[i] % (sizeof c_Letters - 1)];
    return true;
}

// The permission bits the new bytes are written with: none for others where
// an old file is replaced (the old file's own bits are set at the end), and
// otherwise those of any new file, which the system takes from the umask as
// it creates the file. The umask is never read: reading it means setting it,
// which would race with every other thread that makes a file.
mode_t TempMode(const Replacement& str_State) {
    return str_State.Replacing ? 0600 : 0666;
}

// Keeps the bits the system gave a new file as the ones it ends with.
bool TakeNewMode(Replacement& str_State) {
    struct stat str_Stat;
    if (str_State.Replacing)
        return true;
    if (fstat(str_State.Fd, &str_Stat) != 0)
        return false;
    str_State.Mode = str_Stat.st_mode & 07777;
    return true;
}

// Tries new hidden names ".NAME.XXXXXX" beside the final file until Claim
// makes one its own. False when Claim fails for another reason than a name
// that is taken.
template <typename ClaimName>
bool ClaimTempName(const Replacement& str_State, ClaimName&& Claim) {
    char a_Temp[PATH_MAX];
    if (!TempPattern(str_State, a_Temp))
        return false;
    char* p_Xs = a_Temp + std::strlen(a_Temp) - 6;
    for (int i_Try = 0; i_Try < 100; ++i_Try) {
        if (!RandomLetters(p_Xs))
            return false;
        if (Claim(a_Temp))
            return true;
        if (errno != EEXIST)
            return false;
    }
    return false;
}

// Opens a new hidden file beside the final one, never an existing one.
bool OpenNamed(Replacement& str_State) {
    return ClaimTempName(str_State,
                         [&str_State](const char* a_Temp) {
                             // The name is recorded for the handler while the
                             // signals are held back, so that no signal can
                             // leave a temporary file behind.
                             HoldSignals(str_State, true);
                             str_State.Fd = open(a_Temp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, TempMode(str_State));
                             if (str_State.Fd >= 0)
                                 RecordTemp(str_State, a_Temp);
                             HoldSignals(str_State, false);
                             return str_State.Fd >= 0;
                         }) &&
           TakeNewMode(str_State);
}

#if defined(O_TMPFILE) && !defined(KVL_PORTABLE_ONLY)

// Linux: an unnamed file in the final file's directory, where the file system
// has them and this process can name one later through /proc.
bool OpenUnnamed(Replacement& str_State) {
    int h_File = open(str_State.DirPath, O_TMPFILE | O_WRONLY | O_CLOEXEC, TempMode(str_State));
    if (h_File < 0)
        return false;
    char a_Proc[64];
    std::snprintf(a_Proc, sizeof a_Proc, "/proc/self/fd/%d", h_File);
    if (access(a_Proc, F_OK) != 0) {
        close(h_File);
        return false;
    }
    str_State.Fd = h_File;
    str_State.Unnamed = true;
    if (TakeNewMode(str_State))
        return true;
    close(h_File);
    str_State.Fd = -1;
    str_State.Unnamed = false;
    return false;
}

// Gives the unnamed file the name c_Path, which must not exist yet.
bool LinkUnnamed(const Replacement& str_State, const char* c_Path) {
    char a_Proc[64];
    std::snprintf(a_Proc, sizeof a_Proc, "/proc/self/fd/%d", str_State.Fd);
    return linkat(AT_FDCWD, a_Proc, AT_FDCWD, c_Path, AT_SYMLINK_FOLLOW) == 0;
}

// Gives the complete unnamed file a new hidden name beside the final one.
// Called with the cleanup signals blocked.
bool NameUnnamed(Replacement& str_State) {
    return ClaimTempName(str_State, [&str_State](const char* a_Temp) {
        if (!LinkUnnamed(str_State, a_Temp))
            return false;
        RecordTemp(str_State, a_Temp);
        str_State.Unnamed = false;
        return true;
    });
}

#else

// Elsewhere there is no unnamed file: the new bytes go to a named one from
// the start.
bool OpenUnnamed(Replacement& /*str_State*/) {
    return false;
}

bool LinkUnnamed(const Replacement& /*str_State*/, const char* /*c_Path*/) {
    return false;
}

bool NameUnnamed(Replacement& /*str_State*/) {
    return false;
}

#endif

// Opens a device or FIFO to be written directly. The program (a guarded
// replacement) waits for a FIFO's reader, as a shell's redirection does; the
// library must never block its caller without end, so there a FIFO that no
// reader has open is refused at once (ENXIO). Once open, writes wait for the
// reader as any write to a FIFO does.
bool OpenInPlace(Replacement& str_State) {
    int i_Wait = str_State.Guard == ReplaceGuard::Process ? 0 : O_NONBLOCK;
    str_State.Fd = open(str_State.FinalPath, O_WRONLY | O_TRUNC | O_CLOEXEC | i_Wait);
    if (str_State.Fd < 0 || i_Wait == 0)
        return str_State.Fd >= 0;
    int i_Flags = fcntl(str_State.Fd, F_GETFL);
    return i_Flags != -1 && fcntl(str_State.Fd, F_SETFL, i_Flags & ~O_NONBLOCK) == 0;
}

// Gives the new file the old one's owner and group where this user may: root
// keeps both, a member of the old group keeps the group. Where neither is
// allowed the new file stays this user's, as any file this user makes.
void KeepOwner(const Replacement& str_State) {
    if (fchown(str_State.Fd, str_State.Owner, str_State.Group) != 0 &&
        fchown(str_State.Fd, static_cast<uid_t>(-1), str_State.Group) != 0)
        return;  // neither is allowed: the new file stays this user's
}

}  // namespace

namespace {

// Prepares str_State to replace c_Path and opens what the bytes go to.
bool Begin(Replacement& str_State, const char* c_Path) {
    if (!ResolveLinks(c_Path, str_State.FinalPath))
        return false;
    if (!DirectoryOf(str_State.FinalPath, str_State.DirPath)) {
        errno = ENAMETOOLONG;
        return false;
    }
    if (str_State.Guard == ReplaceGuard::Process) {
        // A file-size limit or a FIFO whose reader has gone should fail the
        // write, and with it the save, rather than kill the process.
        signal(SIGXFSZ, SIG_IGN);
        signal(SIGPIPE, SIG_IGN);
    }

    struct stat str_Stat;
    if (stat(str_State.FinalPath, &str_Stat) == 0) {
        if (S_ISDIR(str_Stat.st_mode)) {
            errno = EISDIR;
            return false;
        }
        // A file the user may not write stays as it is, as it would for a plain open.
        if (faccessat(AT_FDCWD, str_State.FinalPath, W_OK, AT_EACCESS) != 0)
            return false;
        if (!S_ISREG(str_Stat.st_mode)) {
            str_State.InPlace = true;
            return OpenInPlace(str_State);
        }
        str_State.Mode = str_Stat.st_mode & 07777;
        str_State.Owner = str_Stat.st_uid;
        str_State.Group = str_Stat.st_gid;
        str_State.Replacing = true;
    } else if (errno != ENOENT) {
        return false;
    }

    if (str_State.Guard == ReplaceGuard::Process)
        InstallCleanupHandlers(RemoveTempAndDie);
    return OpenUnnamed(str_State) || OpenNamed(str_State);
}

// Removes what was written; errno stays as the failure left it.
void Drop(Replacement& str_State) {
    int i_Error = errno;
    if (str_State.Fd >= 0)
        close(str_State.Fd);
    str_State.Fd = -1;
    HoldSignals(str_State, true);
    if (str_State.TempPath[0] != '\0')
        unlink(str_State.TempPath);
    ForgetTemp(str_State);
    HoldSignals(str_State, false);
    errno = i_Error;
}

// Puts the written bytes in place of the final file.
bool Place(Replacement& str_State) {
    if (str_State.InPlace) {
        int h_File = str_State.Fd;
        str_State.Fd = -1;
        return close(h_File) == 0;
    }
    // The owner goes first: changing it clears the set-id bits, which the
    // mode then restores. Where an old file is replaced, the new bytes reach
    // the disk before the rename, so that after a crash the name holds either
    // the whole old file or the whole new one. A new name has nothing to lose:
    // it is not synced, just as a plain copy is not.
    if (str_State.Replacing)
        KeepOwner(str_State);
    bool b_Ok = fchmod(str_State.Fd, str_State.Mode) == 0 && (!str_State.Replacing || SyncToDisk(str_State.Fd));
    HoldSignals(str_State, true);
    // Where there was no old file, the unnamed file takes the final name
    // itself, so that no temporary name ever exists; until the end it counts
    // as the temporary file, to be removed on a failure. A link never
    // replaces: if a file took the name meanwhile, it is replaced the usual
    // way, through a temporary name and a rename.
    bool b_Placed = b_Ok && str_State.Unnamed && !str_State.Replacing && LinkUnnamed(str_State, str_State.FinalPath);
    if (b_Placed)
        RecordTemp(str_State, str_State.FinalPath);
    else if (b_Ok && str_State.Unnamed)
        b_Ok = NameUnnamed(str_State);
    b_Ok = close(str_State.Fd) == 0 && b_Ok;
    str_State.Fd = -1;
    if (b_Ok && !b_Placed)
        b_Ok = rename(str_State.TempPath, str_State.FinalPath) == 0;
    if (b_Ok)
        ForgetTemp(str_State);
    HoldSignals(str_State, false);
    return b_Ok;
}

// Whether the result i_Done of a write call lets the writing go on: an
// interrupted call is made again (as if it wrote 0 bytes), and a call that
// wrote nothing says the disk is full.
bool WriteWent(ssize_t& i_Done) {
    if (i_Done < 0 && errno == EINTR) {
        i_Done = 0;
        return true;
    }
    if (i_Done == 0)
        errno = ENOSPC;
    return i_Done > 0;
}

// The XSI and the GNU strerror_r: the one gives a status, the other the
// text; whichever the C library has is used.
[[maybe_unused]] const char* ErrorText(int i_Status, const char* a_Buffer) {
    return i_Status == 0 ? a_Buffer : "unknown error";
}

[[maybe_unused]] const char* ErrorText(const char* c_Text, const char* /*a_Buffer*/) {
    return c_Text;
}

}  // namespace

Replacement* BeginReplace(const char* c_Path, ReplaceGuard e_Guard) {
    Replacement* p_State = new (std::nothrow) Replacement();
    if (isNULL(p_State)) {
        errno = ENOMEM;
        return nullptr;
    }
    p_State->Guard = e_Guard;
    if (Begin(*p_State, c_Path))
        return p_State;
    AbortReplace(p_State);
    return nullptr;
}

bool WriteReplace(Replacement& str_Replace, const ByteSpan* a_Spans, int i_Count) {
    // The spans go out in gathered writes of at most c_MaxIo bytes each.
    const int c_MaxIov = 64;
    std::size_t u_Skip = 0;  // bytes of a_Spans[0] already written
    while (i_Count > 0) {
        struct iovec a_Iov[c_MaxIov];
        int i_Used = 0;
        std::size_t u_Ask = 0;
        for (int i = 0; i < i_Count && i_Used < c_MaxIov && u_Ask < c_MaxIo; ++i) {
            std::size_t u_From = i == 0 ? u_Skip : 0;
            std::size_t u_Len = std::min(a_Spans[i].Size - u_From, c_MaxIo - u_Ask);
            if (u_Len == 0)
                continue;
            a_Iov[i_Used++] = {const_cast<byte*>(a_Spans[i].Data) + u_From, u_Len};
            u_Ask += u_Len;
        }
        ssize_t i_Done = 0;
        if (i_Used > 0) {
            i_Done = writev(str_Replace.Fd, a_Iov, i_Used);
            if (!WriteWent(i_Done))
                return false;
        }
        // Steps past what was written, and past empty spans.
        std::size_t u_Done = static_cast<std::size_t>(i_Done);
        while (i_Count > 0 && u_Done >= a_Spans[0].Size - u_Skip) {
            u_Done -= a_Spans[0].Size - u_Skip;
            u_Skip = 0;
            ++a_Spans;
            --i_Count;
        }
        u_Skip += u_Done;
    }
    return true;
}

bool WriteReplaceAt(Replacement& str_Replace, byte8 u8_Offset, const ByteSpan* a_Spans, int i_Count) {
    if (str_Replace.InPlace) {
        errno = ESPIPE;
        return false;
    }
    for (int i = 0; i < i_Count; ++i) {
        const byte* p_Data = a_Spans[i].Data;
        std::size_t u_Left = a_Spans[i].Size;
        while (u_Left > 0) {
            ssize_t i_Done = pwrite(str_Replace.Fd, p_Data, std::min(u_Left, c_MaxIo), static_cast<off_t>(u8_Offset));
            if (!WriteWent(i_Done))
                return false;
            p_Data += i_Done;
            u_Left -= static_cast<std::size_t>(i_Done);
            u8_Offset += static_cast<byte8>(i_Done);
        }
    }
    return true;
}

bool CommitReplace(Replacement* p_Replace) {
    bool b_Ok = Place(*p_Replace);
    AbortReplace(p_Replace);
    return b_Ok;
}

void AbortReplace(Replacement* p_Replace) {
    if (isNULL(p_Replace))
        return;
    Drop(*p_Replace);
    delete p_Replace;
}

void DescribeReplaceFailure(char* a_Text, std::size_t u_Size) {
    char a_Buffer[256] = "unknown error";
    // ENXIO is what opening a FIFO without a reader gives; its words ("No
    // such device or address") would not say so.
    const char* c_Text = errno == ENXIO ? "it is a FIFO that no reader has open"
                                        : ErrorText(strerror_r(errno, a_Buffer, sizeof a_Buffer), a_Buffer);
    std::snprintf(a_Text, u_Size, "%s", c_Text);
}
