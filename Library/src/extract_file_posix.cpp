// SPDX-License-Identifier: MIT
#include "extract_file.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cleanup_signals.h"
#include "disk_sync.h"
#include "extract_path.h"

#include <sys/resource.h>

#if defined(__linux__) && !defined(KVL_PORTABLE_ONLY)
#include <linux/openat2.h>
#include <sys/syscall.h>
#endif

const bool c_WindowsNameRules = false;

namespace {

// No write asks for more than this in one call: some systems refuse a call
// of more than 2 GiB outright.
const std::size_t c_MaxIo = std::size_t(1) << 30;

// Files at least this large are looked for before their bytes are copied,
// and copied through the block unless the kernel can share them.
const byte8 c_LookFirstSize = byte8(1) << 20;

// The block of the file systems that share blocks between files.
const byte8 c_FileBlock = 4096;

// A signal handler can reach nothing but static storage, so each worker's
// temporary file in progress is kept here: its folder and its name.
struct TempSlot {
    std::atomic<int> Folder{-1};
    char Name[32];
};
TempSlot g_Temps[c_MaxWorkers];

// A temporary file is created and recorded, or removed and forgotten, as one
// step: a worker counts itself in g_Changing for the step, with the cleanup
// signals held back on its own thread, so the handler never runs in the
// middle of its own thread's step. The handler, on whichever thread the
// signal reaches, first sets g_Ending, so that no step starts after it, then
// waits for the steps under way to end, and removes what is recorded then.
// Both are lock-free, as a handler needs.
std::atomic<int> g_Changing{0};
std::atomic<bool> g_Ending{false};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
              "the signal handler needs lock-free atomics");

// Whether the temporary files are recorded for the cleanup handlers: set
// once by GuardExtractTemps, for kvlunpack, before any worker starts.
std::atomic<bool> g_Guarded{false};

extern "C" void RemoveExtractTempAndDie(int i_Signal) {
    g_Ending = true;
    while (g_Changing > 0) {
    }
    for (TempSlot& str_Slot : g_Temps) {
        int h_Folder = str_Slot.Folder;
        if (h_Folder >= 0)
            unlinkat(h_Folder, str_Slot.Name, 0);
    }
    // The handler served one delivery: the signal raised again ends the
    // process, as it would have without us, once this handler returns.
    raise(i_Signal);
}

// Begins a step that creates or removes a temporary file; once the process
// is ending, the step never starts, and the thread waits for its end.
void BeginTempChange() {
    if (!g_Guarded)
        return;
    BlockCleanupSignals(true);
    ++g_Changing;
    while (g_Ending) {
        --g_Changing;
        for (;;)
            pause();
    }
}

void EndTempChange() {
    if (!g_Guarded)
        return;
    --g_Changing;
    BlockCleanupSignals(false);
}

// The reason a failed call's i_Error gives, in the words of every platform.
ExtractFailure FailureOf(int i_Error) {
    switch (i_Error) {
    case EACCES:
    case EPERM:
        return ExtractFailure::NoPermission;
    case ENOSPC:
    case EDQUOT:
        return ExtractFailure::NoSpace;
    case EFBIG:
        return ExtractFailure::TooLarge;
    case EROFS:
        return ExtractFailure::ReadOnly;
    case EMFILE:
    case ENFILE:
        return ExtractFailure::TooManyFiles;
    default:
        return ExtractFailure::Unknown;
    }
}

// What stands at c_Name in the folder h_Folder, its links not followed.
ExtractOutcome InTheWay(int h_Folder, const char* c_Name) {
    struct stat str_Stat;
    if (fstatat(h_Folder, c_Name, &str_Stat, AT_SYMLINK_NOFOLLOW) != 0)
        return ExtractOutcome::Failed;
    if (S_ISLNK(str_Stat.st_mode))
        return ExtractOutcome::LinkInPath;
    if (!S_ISDIR(str_Stat.st_mode))
        return ExtractOutcome::FileInPath;
    return ExtractOutcome::Failed;
}

// The flags that open a folder only as the place the *at calls start from,
// none of which lists it: a folder one may write in but not read (mode 0333,
// a drop box) is then extracted into. Linux has O_PATH, macOS and the BSDs
// O_SEARCH where they are recent enough; elsewhere the folder is opened for
// reading, which needs the permission to read it. The choice follows what
// the system defines, not KVL_PORTABLE_ONLY: it is no fast path.
#if defined(O_PATH)
int FolderFlags() {
    return O_PATH | O_DIRECTORY | O_CLOEXEC;
}
#elif defined(O_SEARCH)
int FolderFlags() {
    return O_SEARCH | O_DIRECTORY | O_CLOEXEC;
}
#else
int FolderFlags() {
    return O_RDONLY | O_DIRECTORY | O_CLOEXEC;
}
#endif

// Opens the folder c_Part below h_Folder, creating it when it is missing,
// never through a link.
ExtractOutcome OpenOrMakeFolder(int h_Folder, const char* c_Part, int& h_Opened) {
    const int i_Flags = FolderFlags() | O_NOFOLLOW;
    h_Opened = openat(h_Folder, c_Part, i_Flags);
    if (h_Opened < 0 && errno == ENOENT && (mkdirat(h_Folder, c_Part, 0777) == 0 || errno == EEXIST))
        h_Opened = openat(h_Folder, c_Part, i_Flags);
    if (h_Opened >= 0)
        return ExtractOutcome::Done;
    // The error of the failed call is what the caller reports, not the look.
    int i_Error = errno;
    ExtractOutcome e_Outcome = InTheWay(h_Folder, c_Part);
    errno = i_Error;
    return e_Outcome;
}

// Walks c_Folders ("a/b") from h_Root one component at a time, creating
// what is missing; h_Out is the last folder, newly opened.
ExtractOutcome WalkFolders(int h_Root, const char* c_Folders, int& h_Out) {
    h_Out = h_Root;
    char a_Part[c_ExtractPathSize];
    for (const char* p = c_Folders; *p != '\0';) {
        const char* p_End = std::strchr(p, '/');
        std::size_t u_Part = p_End == nullptr ? std::strlen(p) : static_cast<std::size_t>(p_End - p);
        std::memcpy(a_Part, p, u_Part);
        a_Part[u_Part] = '\0';
        int h_Opened = -1;
        ExtractOutcome e_Step = OpenOrMakeFolder(h_Out, a_Part, h_Opened);
        if (h_Out != h_Root)
            close(h_Out);
        h_Out = h_Opened;
        if (e_Step != ExtractOutcome::Done)
            return e_Step;
        p += u_Part + (p_End == nullptr ? 0 : 1);
    }
    return ExtractOutcome::Done;
}

#if defined(__linux__) && defined(SYS_openat2) && !defined(KVL_PORTABLE_ONLY)

// Opens the folders c_Folders below h_Root in one call, the kernel refusing
// any link and anything outside h_Root. False, with nothing open, where the
// kernel cannot (before Linux 5.6, or under a filter that refuses the call)
// or when a folder is missing: the walk then does it.
bool OpenBeneath(int h_Root, const char* c_Folders, int& h_Out) {
    struct open_how str_How;
    std::memset(&str_How, 0, sizeof str_How);
    str_How.flags = static_cast<byte8>(FolderFlags());
    str_How.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    long l_Fd = syscall(SYS_openat2, h_Root, c_Folders, &str_How, sizeof str_How);
    h_Out = static_cast<int>(l_Fd);
    return l_Fd >= 0;
}

// Copies u8_Size bytes at u8_At in the pack h_Pack to h_Out in the kernel,
// which on btrfs and xfs shares the blocks instead of copying them. False,
// having copied u8_Done bytes, where it cannot (across file systems before
// Linux 5.3, on some special file systems): the caller copies the rest.
bool CopyInKernel(int h_Pack, byte8 u8_At, byte8 u8_Size, int h_Out, byte8& u8_Done) {
    u8_Done = 0;
    while (u8_Done < u8_Size) {
        off64_t i_At = static_cast<off64_t>(u8_At + u8_Done);
        byte8 u8_Left = u8_Size - u8_Done;
        ssize_t i_Got = copy_file_range(h_Pack, &i_At, h_Out, nullptr, u8_Left < c_MaxIo ? u8_Left : c_MaxIo, 0);
        if (i_Got < 0 && errno == EINTR)
            continue;
        if (i_Got <= 0)
            return false;
        u8_Done += static_cast<byte8>(i_Got);
    }
    return true;
}

// Renames c_From to c_To in h_Folder unless c_To exists, in one step.
// False with errno EINVAL or ENOSYS where the file system or the kernel
// cannot; the caller then links.
bool RenameNoReplace(int h_Folder, const char* c_From, const char* c_To) {
    return renameat2(h_Folder, c_From, h_Folder, c_To, RENAME_NOREPLACE) == 0;
}

// True when this process can name an unnamed file later, through /proc.
bool CanNameUnnamed() {
    return access("/proc/self/fd", X_OK) == 0;
}

// Opens a new unnamed file in h_Folder, where the file system has them: a
// kill leaves nothing behind, and nothing names it until it is whole. -1
// otherwise.
int OpenUnnamed(int h_Folder) {
    return openat(h_Folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
}

// Whether an unnamed file can be named by its descriptor alone, which needs
// CAP_DAC_READ_SEARCH; once refused, it is named through /proc, which any
// process may, at the cost of a longer lookup.
std::atomic<bool> g_LinkByDescriptor{true};

// Gives the unnamed file h_File the name c_Name in h_Folder, which must not
// exist yet (EEXIST otherwise).
bool LinkUnnamed(int h_File, int h_Folder, const char* c_Name) {
    if (g_LinkByDescriptor) {
        if (linkat(h_File, "", h_Folder, c_Name, AT_EMPTY_PATH) == 0)
            return true;
        if (errno != ENOENT)
            return false;
        g_LinkByDescriptor = false;
    }
    char a_Proc[64];
    std::snprintf(a_Proc, sizeof a_Proc, "/proc/self/fd/%d", h_File);
    return linkat(AT_FDCWD, a_Proc, h_Folder, c_Name, AT_SYMLINK_FOLLOW) == 0;
}

#else

// Elsewhere every file is named from the start.
bool CanNameUnnamed() {
    return false;
}

int OpenUnnamed(int /*h_Folder*/) {
    return -1;
}

bool LinkUnnamed(int /*h_File*/, int /*h_Folder*/, const char* /*c_Name*/) {
    errno = ENOSYS;
    return false;
}

bool OpenBeneath(int /*h_Root*/, const char* /*c_Folders*/, int& h_Out) {
    h_Out = -1;
    return false;
}

bool CopyInKernel(int /*h_Pack*/, byte8 /*u8_At*/, byte8 /*u8_Size*/, int /*h_Out*/, byte8& u8_Done) {
    u8_Done = 0;
    return false;
}

bool RenameNoReplace(int /*h_Folder*/, const char* /*c_From*/, const char* /*c_To*/) {
    errno = ENOSYS;
    return false;
}

#endif

#if defined(__linux__) && !defined(KVL_PORTABLE_ONLY)

// Linux flushes a whole file system in one call (syncfs), which costs about
// what one file's fsync costs: files written under no name yet are flushed
// in batches. Files named from the start are not held: a signal's cleanup
// knows one temporary name for each worker.
bool CanBatchSyncs(const TargetDir& str_Dir) {
    return str_Dir.Unnamed;
}

void BeginWriteBack(int h_File) {
    sync_file_range(h_File, 0, 0, SYNC_FILE_RANGE_WRITE);
}

bool FlushFiles(ExtractFile* a_Files, std::size_t /*u_Count*/) {
    // The files of one extraction are below one folder, on one file system
    // but where a mount lies below it: each file system is flushed once.
    return syncfs(static_cast<int>(a_Files[0].Handle)) == 0;
}

#else

bool CanBatchSyncs(const TargetDir& /*str_Dir*/) {
    return false;
}

void BeginWriteBack(int /*h_File*/) {}

bool FlushFiles(ExtractFile* a_Files, std::size_t u_Count) {
    for (std::size_t i = 0; i < u_Count; ++i)
        if (!SyncToDisk(a_Files[i].Handle))
            return false;
    return true;
}

#endif

bool WriteAll(int h_File, const byte* p_Data, std::size_t u_Size) {
    while (u_Size > 0) {
        ssize_t i_Put = write(h_File, p_Data, u_Size < c_MaxIo ? u_Size : c_MaxIo);
        if (i_Put < 0 && errno == EINTR)
            continue;
        if (i_Put <= 0)
            return false;
        p_Data += i_Put;
        u_Size -= static_cast<std::size_t>(i_Put);
    }
    return true;
}

// Writes a new random temporary name into a_Name.
bool RandomTempName(char* a_Name, std::size_t u_Size) {
    unsigned char a_Random[8];
    if (getentropy(a_Random, sizeof a_Random) != 0)
        return false;
    int i_Len = std::snprintf(a_Name, u_Size, ".kvlunpack.%02x%02x%02x%02x%02x%02x%02x%02x", a_Random[0], a_Random[1],
                              a_Random[2], a_Random[3], a_Random[4], a_Random[5], a_Random[6], a_Random[7]);
    return i_Len > 0 && static_cast<std::size_t>(i_Len) < u_Size;
}

// Records the temporary file c_Name in h_Folder as worker u_Worker's, where
// the cleanup handlers are installed.
void Record(std::size_t u_Worker, int h_Folder, const char* c_Name) {
    if (!g_Guarded)
        return;
    TempSlot& str_Slot = g_Temps[u_Worker];
    std::memcpy(str_Slot.Name, c_Name, sizeof str_Slot.Name);
    str_Slot.Folder = h_Folder;
}

// Creates a new temporary file in str_File.Folder and records its name for
// the cleanup handlers before any signal can come between.
bool CreateTemp(ExtractFile& str_File) {
    for (int i_Try = 0; i_Try < 100; ++i_Try) {
        if (!RandomTempName(str_File.TempName, sizeof str_File.TempName))
            return false;
        BeginTempChange();
        int h_File = openat(static_cast<int>(str_File.Folder), str_File.TempName,
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (h_File >= 0)
            Record(str_File.Worker, static_cast<int>(str_File.Folder), str_File.TempName);
        EndTempChange();
        if (h_File >= 0) {
            str_File.Handle = h_File;
            return true;
        }
        if (errno != EEXIST)
            return false;
    }
    return false;
}

// Removes the temporary file, forgets it, and closes what str_File holds.
void Release(ExtractFile& str_File, bool b_RemoveTemp) {
    // An unnamed file needs none of this: it never had a name to remove.
    TempSlot& str_Slot = g_Temps[str_File.Worker];
    if (str_File.TempName[0] != '\0' || (g_Guarded && str_Slot.Folder >= 0)) {
        BeginTempChange();
        if (b_RemoveTemp && str_File.Folder >= 0 && str_File.TempName[0] != '\0')
            unlinkat(static_cast<int>(str_File.Folder), str_File.TempName, 0);
        if (g_Guarded)
            str_Slot.Folder = -1;
        EndTempChange();
    }
    if (str_File.Handle >= 0)
        close(static_cast<int>(str_File.Handle));
    if (str_File.OwnsFolder)
        close(static_cast<int>(str_File.Folder));
    ExtractFailure e_Failure = str_File.Failure;
    std::size_t u_Worker = str_File.Worker;
    bool b_CanBeUnnamed = str_File.CanBeUnnamed;
    bool b_Sync = str_File.Sync;
    str_File = ExtractFile{};
    str_File.Failure = e_Failure;
    str_File.Worker = u_Worker;
    str_File.CanBeUnnamed = b_CanBeUnnamed;
    str_File.Sync = b_Sync;
}

// Links the temporary file to its final name, which must not exist, and
// removes the temporary name.
// Whether i_Error says the file system has no hard links: EPERM on Linux,
// ENOTSUP or EOPNOTSUPP elsewhere (one value on Linux, two on macOS).
bool CannotLink(int i_Error) {
    const int a_Errors[] = {EPERM, ENOTSUP, EOPNOTSUPP};
    return std::find(std::begin(a_Errors), std::end(a_Errors), i_Error) != std::end(a_Errors);
}

ExtractOutcome LinkNoReplace(ExtractFile& str_File) {
    int h_Folder = static_cast<int>(str_File.Folder);
    if (linkat(h_Folder, str_File.TempName, h_Folder, str_File.FinalName, 0) == 0)
        return ExtractOutcome::Done;
    if (errno == EEXIST)
        return ExtractOutcome::Exists;
    if (!CannotLink(errno)) {
        str_File.Failure = FailureOf(errno);
        return ExtractOutcome::Failed;
    }
    // A file system without hard links: the name is checked, then taken; only
    // what appears in between could be replaced.
    struct stat str_Stat;
    if (fstatat(h_Folder, str_File.FinalName, &str_Stat, AT_SYMLINK_NOFOLLOW) == 0)
        return ExtractOutcome::Exists;
    if (errno == ENOENT && renameat(h_Folder, str_File.TempName, h_Folder, str_File.FinalName) == 0) {
        str_File.TempName[0] = '\0';
        return ExtractOutcome::Done;
    }
    str_File.Failure = FailureOf(errno);
    return ExtractOutcome::Failed;
}

// Names the complete unnamed file h_File: under its final name, where
// nothing is; else, when replacing, under a temporary name for the rename
// that follows. False, with e_Outcome saying why, when it cannot be named.
bool NameUnnamed(ExtractFile& str_File, int h_File, ExtractOutcome& e_Outcome) {
    int h_Folder = static_cast<int>(str_File.Folder);
    if (LinkUnnamed(h_File, h_Folder, str_File.FinalName)) {
        e_Outcome = ExtractOutcome::Done;
        return true;
    }
    str_File.Failure = FailureOf(errno);
    struct stat str_Stat;
    bool b_Folder = errno == EEXIST && fstatat(h_Folder, str_File.FinalName, &str_Stat, AT_SYMLINK_NOFOLLOW) == 0 &&
                    S_ISDIR(str_Stat.st_mode);
    e_Outcome = errno != EEXIST ? ExtractOutcome::Failed
                : b_Folder      ? ExtractOutcome::FolderThere
                                : ExtractOutcome::Exists;
    if (e_Outcome != ExtractOutcome::Exists || !str_File.Replace)
        return false;
    for (int i_Try = 0; i_Try < 100; ++i_Try) {
        if (!RandomTempName(str_File.TempName, sizeof str_File.TempName))
            break;
        BeginTempChange();
        bool b_Named = LinkUnnamed(h_File, h_Folder, str_File.TempName);
        if (b_Named)
            Record(str_File.Worker, h_Folder, str_File.TempName);
        EndTempChange();
        if (b_Named) {
            e_Outcome = ExtractOutcome::Done;
            return true;
        }
        if (errno != EEXIST)
            break;
    }
    str_File.Failure = FailureOf(errno);
    str_File.TempName[0] = '\0';
    e_Outcome = ExtractOutcome::Failed;
    return false;
}

}  // namespace

void GuardExtractTemps() {
    g_Guarded = true;
    InstallCleanupHandlers(RemoveExtractTempAndDie);
    // A file past a file-size limit fails its write, so that it is reported,
    // its temporary file removed and the next entry extracted, rather than
    // ending the whole run.
    signal(SIGXFSZ, SIG_IGN);
}

bool OpenTargetDir(const char* c_Dir, TargetDir& str_Dir) {
    int h_Dir = open(c_Dir, FolderFlags());
    if (h_Dir < 0)
        return false;
    str_Dir.Handle = h_Dir;
    str_Dir.Unnamed = CanNameUnnamed();
    return true;
}

void CloseTargetDir(TargetDir& str_Dir) {
    if (str_Dir.Handle >= 0)
        close(static_cast<int>(str_Dir.Handle));
    str_Dir.Handle = -1;
}

ExtractOutcome BeginExtract(TargetDir& str_Dir, const char* c_Path, byte8 u8_Size, bool b_Replace, std::size_t u_Worker,
                            ExtractFile& str_File) {
    str_File = ExtractFile{};
    str_File.Worker = u_Worker;
    str_File.Replace = b_Replace;
    str_File.CanBeUnnamed = str_Dir.Unnamed;
    str_File.Sync = str_Dir.Sync;
    const char* c_Slash = std::strrchr(c_Path, '/');
    char a_Folders[c_ExtractPathSize] = {};
    const char* c_Final = c_Path;
    if (c_Slash != nullptr) {
        std::memcpy(a_Folders, c_Path, static_cast<std::size_t>(c_Slash - c_Path));
        c_Final = c_Slash + 1;
    }
    std::snprintf(str_File.FinalName, sizeof str_File.FinalName, "%s", c_Final);

    // A file at the top goes straight into the folder; one below it into
    // the last of its folders, opened without following any link.
    int h_Root = static_cast<int>(str_Dir.Handle);
    int h_Folder = h_Root;
    if (a_Folders[0] != '\0') {
        if (!OpenBeneath(h_Root, a_Folders, h_Folder)) {
            ExtractOutcome e_Walk = WalkFolders(h_Root, a_Folders, h_Folder);
            if (e_Walk != ExtractOutcome::Done) {
                str_File.Failure = FailureOf(errno);
                if (h_Folder >= 0 && h_Folder != h_Root)
                    close(h_Folder);
                return e_Walk;
            }
        }
        str_File.OwnsFolder = true;
    }
    str_File.Folder = h_Folder;

    // What is already there is found out before a large copy, and before
    // a replace: the commit decides again, in one step, whatever appears in
    // between. A small file is not worth the lookup, which costs as much as
    // its copy: the commit alone refuses it.
    struct stat str_Stat;
    if ((b_Replace || u8_Size >= c_LookFirstSize) && fstatat(h_Folder, c_Final, &str_Stat, AT_SYMLINK_NOFOLLOW) == 0) {
        ExtractOutcome e_There = S_ISDIR(str_Stat.st_mode) ? ExtractOutcome::FolderThere
                                 : b_Replace               ? ExtractOutcome::Done
                                                           : ExtractOutcome::Exists;
        if (e_There != ExtractOutcome::Done) {
            Release(str_File, false);
            return e_There;
        }
    }
    int h_File = str_File.CanBeUnnamed ? OpenUnnamed(h_Folder) : -1;
    if (h_File >= 0) {
        str_File.Handle = h_File;
        str_File.Unnamed = true;
        return ExtractOutcome::Done;
    }
    if (!CreateTemp(str_File)) {
        str_File.Failure = FailureOf(errno);
        Release(str_File, false);
        return ExtractOutcome::Failed;
    }
    return ExtractOutcome::Done;
}

bool CopyEntry(const PackFile32& str_Pack, byte2 u2_Index, const byte* p_InMemory, ExtractFile& str_File, byte* p_Block,
               std::size_t u_BlockSize) {
    const FileListElement32& str_Entry = str_Pack.Pack.FileList[u2_Index];
    int h_Out = static_cast<int>(str_File.Handle);
    if (!isNULL(p_InMemory)) {
        if (WriteAll(h_Out, p_InMemory, str_Entry.FileSize))
            return true;
        str_File.Failure = FailureOf(errno);
        return false;
    }
    byte8 u8_Done = 0;
    byte8 u8_At = static_cast<byte8>(str_Pack.Pack.FilesContentAddr) + str_Entry.Offset;
    // The kernel's copy takes one call, and shares the blocks on btrfs and XFS
    // where the range starts on a block boundary; a large range it cannot
    // share goes faster through the block (the kernel's copy moves 64 KiB at
    // a time).
    bool b_InKernel = u8_At % c_FileBlock == 0 || str_Entry.FileSize < c_LookFirstSize;
    if (b_InKernel && CopyInKernel(static_cast<int>(str_Pack.Handle), u8_At, str_Entry.FileSize, h_Out, u8_Done))
        return true;
    while (u8_Done < str_Entry.FileSize) {
        byte8 u8_Left = str_Entry.FileSize - u8_Done;
        std::size_t u_Step = u8_Left < u_BlockSize ? static_cast<std::size_t>(u8_Left) : u_BlockSize;
        PackFault str_Fault;
        if (!ReadEntry32(str_Pack, u2_Index, u8_Done, p_Block, u_Step, &str_Fault)) {
            str_File.Failure =
                str_Fault.Kind == PackFaultKind::Shrank ? ExtractFailure::PackShrank : ExtractFailure::ReadingPack;
            return false;
        }
        if (!WriteAll(h_Out, p_Block, u_Step)) {
            str_File.Failure = FailureOf(errno);
            return false;
        }
        u8_Done += u_Step;
    }
    return true;
}

ExtractOutcome CommitExtract(ExtractFile& str_File) {
    int h_Folder = static_cast<int>(str_File.Folder);
    int h_File = static_cast<int>(str_File.Handle);
    str_File.Handle = -1;
    ExtractOutcome e_Outcome = ExtractOutcome::Done;
    struct stat str_Stat;
    // Asked to be durable, the bytes are on disk before any name is given.
    if (str_File.Sync && !SyncToDisk(h_File)) {
        str_File.Failure = FailureOf(errno);
        close(h_File);
        Release(str_File, true);
        return ExtractOutcome::Failed;
    }
    // An unnamed file is named through its descriptor, so it is closed
    // after; a failed close is a failed write (a full disk on NFS is reported
    // there), and takes back the name it got.
    bool b_Named = !str_File.Unnamed || NameUnnamed(str_File, h_File, e_Outcome);
    bool b_InPlace = str_File.Unnamed && b_Named && str_File.TempName[0] == '\0';
    if (close(h_File) != 0 && b_Named) {
        str_File.Failure = FailureOf(errno);
        if (b_InPlace)
            unlinkat(h_Folder, str_File.FinalName, 0);
        b_Named = false;
        e_Outcome = ExtractOutcome::Failed;
    }
    if (!b_Named || b_InPlace) {
        Release(str_File, !b_InPlace);
        return e_Outcome;
    }
    if (str_File.Replace) {
        if (fstatat(h_Folder, str_File.FinalName, &str_Stat, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(str_Stat.st_mode)) {
            e_Outcome = ExtractOutcome::FolderThere;
        } else if (renameat(h_Folder, str_File.TempName, h_Folder, str_File.FinalName) == 0) {
            str_File.TempName[0] = '\0';
        } else {
            str_File.Failure = FailureOf(errno);
            e_Outcome = ExtractOutcome::Failed;
        }
    } else if (RenameNoReplace(h_Folder, str_File.TempName, str_File.FinalName)) {
        str_File.TempName[0] = '\0';
    } else if (errno == EEXIST) {
        e_Outcome = ExtractOutcome::Exists;
    } else {
        e_Outcome = LinkNoReplace(str_File);
    }
    if (e_Outcome == ExtractOutcome::Exists &&
        fstatat(h_Folder, str_File.FinalName, &str_Stat, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(str_Stat.st_mode))
        e_Outcome = ExtractOutcome::FolderThere;
    Release(str_File, true);
    return e_Outcome;
}

void AbortExtract(ExtractFile& str_File) {
    Release(str_File, true);
}

bool SyncExtractFolder(TargetDir& str_Dir, const char* c_Folders) {
    int h_Root = static_cast<int>(str_Dir.Handle);
    int h_Folder = h_Root;
    if (c_Folders[0] != '\0' && !OpenBeneath(h_Root, c_Folders, h_Folder) &&
        WalkFolders(h_Root, c_Folders, h_Folder) != ExtractOutcome::Done) {
        if (h_Folder >= 0 && h_Folder != h_Root)
            close(h_Folder);
        return false;
    }
    // The folder's own descriptor may be only a place to start from (O_PATH),
    // which cannot be synced: it is opened again for reading.
    int h_Read = openat(h_Folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (h_Folder != h_Root)
        close(h_Folder);
    if (h_Read < 0)
        return false;
    bool b_Synced = SyncToDisk(h_Read);
    close(h_Read);
    return b_Synced;
}

void StartWriteBack(ExtractFile& str_File) {
    BeginWriteBack(static_cast<int>(str_File.Handle));
}

std::size_t SyncBatchSize(const TargetDir& str_Dir, std::size_t u_Workers) {
    if (!CanBatchSyncs(str_Dir))
        return 1;
    // A held file keeps its own descriptor and its folder's: half the
    // process's limit is shared out, the rest left for the pack, the folders
    // being walked and the caller.
    struct rlimit str_Limit;
    if (getrlimit(RLIMIT_NOFILE, &str_Limit) != 0)
        return 1;
    const std::size_t c_MostHeld = 1000;
    rlim_t u_Open = str_Limit.rlim_cur == RLIM_INFINITY ? rlim_t(c_MostHeld * 4 * u_Workers) : str_Limit.rlim_cur;
    std::size_t u_Each = static_cast<std::size_t>(u_Open) / 4 / (u_Workers == 0 ? 1 : u_Workers);
    return std::max<std::size_t>(1, std::min(u_Each, c_MostHeld));
}

bool SyncBatch(ExtractFile* a_Files, std::size_t u_Count) {
    if (u_Count == 0)
        return true;
    if (!FlushFiles(a_Files, u_Count)) {
        // Where the flush of the whole file system fails, each file is
        // flushed alone, so that the failure is that file's.
        for (std::size_t i = 0; i < u_Count; ++i)
            if (!SyncToDisk(a_Files[i].Handle))
                return false;
    }
    for (std::size_t i = 0; i < u_Count; ++i)
        a_Files[i].Sync = false;
    return true;
}
