#include "safe_replace.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const int c_MaxLinks = 40;  // as many links as the kernel follows in one path
const int a_CleanupSignals[] = {SIGINT, SIGTERM, SIGHUP};

// A signal handler can reach nothing but static storage, so the name of the
// temporary file is kept here while it exists. It is only written with the
// cleanup signals blocked.
char g_TempPath[PATH_MAX];

extern "C" void RemoveTempAndDie(int i_Signal) {
    if (g_TempPath[0] != '\0')
        unlink(g_TempPath);
    // Installed with SA_RESETHAND: the signal raised again ends the process,
    // as it would have without us, once this handler returns.
    raise(i_Signal);
}

void BlockCleanupSignals(bool b_Block) {
    sigset_t set_Signals;
    sigemptyset(&set_Signals);
    for (int i_Signal : a_CleanupSignals)
        sigaddset(&set_Signals, i_Signal);
    sigprocmask(b_Block ? SIG_BLOCK : SIG_UNBLOCK, &set_Signals, nullptr);
}

void InstallCleanupHandlers() {
    for (int i_Signal : a_CleanupSignals) {
        struct sigaction str_Old;
        // A signal the caller chose to ignore (under nohup, say) stays ignored.
        if (sigaction(i_Signal, nullptr, &str_Old) == 0 && str_Old.sa_handler == SIG_IGN)
            continue;
        struct sigaction str_New;
        std::memset(&str_New, 0, sizeof str_New);
        str_New.sa_handler = RemoveTempAndDie;
        str_New.sa_flags = SA_RESETHAND;
        sigemptyset(&str_New.sa_mask);
        sigaction(i_Signal, &str_New, nullptr);
    }
}

// Copies c_From into a_To of PATH_MAX bytes; false when it does not fit.
bool CopyPath(char* a_To, const char* c_From, size_t u_Len) {
    if (u_Len >= PATH_MAX)
        return false;
    std::memcpy(a_To, c_From, u_Len);
    a_To[u_Len] = '\0';
    return true;
}

// Follows symbolic links from c_Path to the name of the file that opening it
// for writing would reach, which need not exist yet.
bool ResolveLinks(const char* c_Path, char* a_Out) {
    if (!CopyPath(a_Out, c_Path, std::strlen(c_Path)))
        return false;
    for (int i = 0; i < c_MaxLinks; ++i) {
        struct stat str_Stat;
        if (lstat(a_Out, &str_Stat) != 0)
            return errno == ENOENT;
        if (!S_ISLNK(str_Stat.st_mode))
            return true;
        char a_Target[PATH_MAX];
        ssize_t i_Len = readlink(a_Out, a_Target, sizeof a_Target);
        if (i_Len <= 0 || static_cast<size_t>(i_Len) >= sizeof a_Target)
            return false;
        a_Target[i_Len] = '\0';
        // A relative target is relative to the directory holding the link.
        const char* c_Slash = std::strrchr(a_Out, '/');
        size_t u_DirLen = (a_Target[0] == '/' || c_Slash == nullptr) ? 0 : static_cast<size_t>(c_Slash - a_Out) + 1;
        if (u_DirLen + static_cast<size_t>(i_Len) >= PATH_MAX)
            return false;
        std::memcpy(a_Out + u_DirLen, a_Target, static_cast<size_t>(i_Len) + 1);
    }
    errno = ELOOP;
    return false;
}

mode_t NewFileMode() {
    mode_t u_Mask = umask(0);
    umask(u_Mask);
    return 0666 & ~u_Mask;
}

}  // namespace

bool BeginReplace(const char* c_Path, ReplaceFile& str_Out) {
    str_Out = ReplaceFile();
    if (!ResolveLinks(c_Path, str_Out.FinalPath))
        return false;
    // A file-size limit or a FIFO whose reader has gone should fail the
    // write, and with it the save, rather than kill the process.
    signal(SIGXFSZ, SIG_IGN);
    signal(SIGPIPE, SIG_IGN);

    struct stat str_Stat;
    if (stat(str_Out.FinalPath, &str_Stat) == 0) {
        if (S_ISDIR(str_Stat.st_mode))
            return false;
        // A file the user may not write stays as it is, as it would for a plain open.
        if (faccessat(AT_FDCWD, str_Out.FinalPath, W_OK, AT_EACCESS) != 0)
            return false;
        if (!S_ISREG(str_Stat.st_mode)) {
            str_Out.InPlace = true;
            str_Out.Fd = open(str_Out.FinalPath, O_WRONLY | O_TRUNC | O_CLOEXEC);
            return str_Out.Fd >= 0;
        }
        str_Out.Mode = str_Stat.st_mode & 07777;
        str_Out.Replacing = true;
    } else if (errno == ENOENT) {
        str_Out.Mode = NewFileMode();
    } else {
        return false;
    }

    // The temporary file is ".NAME.XXXXXX" in the final file's directory, so
    // that the rename never crosses file systems.
    const char* c_Slash = std::strrchr(str_Out.FinalPath, '/');
    int i_DirLen = c_Slash == nullptr ? 0 : static_cast<int>(c_Slash - str_Out.FinalPath) + 1;
    char a_Temp[PATH_MAX];
    int i_Len = std::snprintf(a_Temp, sizeof a_Temp, "%.*s.%s.XXXXXX", i_DirLen, str_Out.FinalPath,
                              str_Out.FinalPath + i_DirLen);
    if (i_Len < 0 || static_cast<size_t>(i_Len) >= sizeof a_Temp)
        return false;

    InstallCleanupHandlers();
    // The name is recorded for the handler while the signals are held back, so
    // that no signal can leave an unnamed temporary file behind.
    BlockCleanupSignals(true);
    str_Out.Fd = mkostemp(a_Temp, O_CLOEXEC);  // O_EXCL: never through an existing link
    if (str_Out.Fd >= 0) {
        std::memcpy(g_TempPath, a_Temp, static_cast<size_t>(i_Len) + 1);
        std::memcpy(str_Out.TempPath, a_Temp, static_cast<size_t>(i_Len) + 1);
    }
    BlockCleanupSignals(false);
    return str_Out.Fd >= 0;
}

bool WriteReplace(ReplaceFile& str_Out, struct iovec* p_Iov, int i_Count) {
    while (i_Count > 0) {
        if (p_Iov->iov_len == 0) {
            ++p_Iov;
            --i_Count;
            continue;
        }
        ssize_t i_Done = writev(str_Out.Fd, p_Iov, i_Count);
        if (i_Done < 0 && errno == EINTR)
            continue;
        if (i_Done <= 0)
            return false;
        size_t u_Done = static_cast<size_t>(i_Done);
        while (i_Count > 0 && u_Done >= p_Iov->iov_len) {
            u_Done -= p_Iov->iov_len;
            ++p_Iov;
            --i_Count;
        }
        if (i_Count > 0) {
            p_Iov->iov_base = static_cast<char*>(p_Iov->iov_base) + u_Done;
            p_Iov->iov_len -= u_Done;
        }
    }
    return true;
}

bool CommitReplace(ReplaceFile& str_Out) {
    if (str_Out.InPlace) {
        int h_File = str_Out.Fd;
        str_Out.Fd = -1;
        return close(h_File) == 0;
    }
    // When an old file is replaced, the new bytes reach the disk before the
    // rename, so that after a crash the name holds either the whole old file
    // or the whole new one. A new name has nothing to lose: it is not synced,
    // just as a plain copy is not.
    bool b_Ok = fchmod(str_Out.Fd, str_Out.Mode) == 0 && (!str_Out.Replacing || fsync(str_Out.Fd) == 0);
    b_Ok = close(str_Out.Fd) == 0 && b_Ok;
    str_Out.Fd = -1;
    if (b_Ok) {
        BlockCleanupSignals(true);
        b_Ok = rename(str_Out.TempPath, str_Out.FinalPath) == 0;
        if (b_Ok)
            g_TempPath[0] = str_Out.TempPath[0] = '\0';
        BlockCleanupSignals(false);
    }
    if (!b_Ok)
        AbortReplace(str_Out);
    return b_Ok;
}

void AbortReplace(ReplaceFile& str_Out) {
    if (str_Out.Fd >= 0)
        close(str_Out.Fd);
    str_Out.Fd = -1;
    BlockCleanupSignals(true);
    if (str_Out.TempPath[0] != '\0')
        unlink(str_Out.TempPath);
    g_TempPath[0] = str_Out.TempPath[0] = '\0';
    BlockCleanupSignals(false);
}
