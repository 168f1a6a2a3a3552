// SPDX-License-Identifier: MIT
// Creating the extracted files below the chosen folder.
//
// The folder is opened once, as the user named it; every path below it comes
// from MapStoredName and is created without ever resolving a symbolic link
// (or, on Windows, a junction or other reparse point): a link where a folder
// of the path is expected refuses the entry, and a link at the file's own
// place counts as an existing file, which is replaced (the link itself, never
// its target) only when asked. Each file is written under a temporary name in
// its own folder and renamed into place only once all its bytes are there;
// on any failure the temporary file is removed, and, once GuardExtractTemps
// has been called, on SIGINT, SIGTERM or SIGHUP (Ctrl+C on Windows) too
// (every worker's), so a file under its real name is always whole.
// SIGKILL or a crash can leave a temporary file beside it: a partial one
// where files are named from the start, and on Linux, where a file replaces
// another, the whole new file, named once whole and then renamed over the
// intact old one (Linux cannot put an unnamed file in another's place in one
// step). Folders need only be written and searched, not read, where the
// system can open them for that alone. Nothing is synced unless asked
// (TargetDir::Sync, SyncExtractFolder).
#ifndef KVL_EXTRACT_FILE_H
#define KVL_EXTRACT_FILE_H

#include <cstddef>
#include <cstdint>

#include "pack_format.h"

// Whether names are held to what Windows can hold (MapStoredName's
// b_WindowsRules): true where the files are created on Windows.
extern const bool c_WindowsNameRules;

// The folder files are extracted into: the platform's own reference to it,
// and whether files can be made unnamed below it and named once whole.
struct TargetDir {
    std::intptr_t Handle = -1;
    bool Unnamed = false;
    bool Sync = false;  // each file on disk before it takes its name (set before any worker starts)
};

// Makes the temporary files of every extraction of this process removed on
// SIGINT, SIGTERM and SIGHUP (POSIX: handlers installed, each worker's file
// recorded for them; a file-size limit then fails a write rather than end
// the process) or on Ctrl+C (Windows), before the process ends as the signal
// would have ended it. For kvlunpack, once, before any extraction: the
// library itself handles no signal. Extractions at once in one process may
// then not use the same worker numbers.
void GuardExtractTemps();

// Opens c_Dir (UTF-8 on Windows), which must be an existing folder; links in
// c_Dir itself are followed, as the user named it. False otherwise. Called
// before any worker starts.
bool OpenTargetDir(const char* c_Dir, TargetDir& str_Dir);

void CloseTargetDir(TargetDir& str_Dir);

enum class ExtractOutcome {
    Done,
    LinkInPath,   // a link where a folder of the path is expected
    FileInPath,   // something other than a folder where a folder is expected
    Exists,       // a file (or a link) is at the place, and replacing was not asked
    FolderThere,  // a folder is at the place; it is never replaced
    Failed,       // anything else: permission, a full disk, a read of the pack
};

// Why an entry failed (ExtractOutcome::Failed, or CopyEntry false), where the
// system's answer is one of these: the same words on every platform.
enum class ExtractFailure {
    Unknown,
    NoPermission,  // the folder (or the file to replace) may not be written
    NoSpace,       // the disk, or the user's quota, is full
    TooLarge,      // larger than the file system or a file-size limit allows
    ReadOnly,      // a read-only file system
    ReadingPack,   // the entry's bytes could not be read from the pack: an input/output error
    PackShrank,    // the pack ended before the entry's bytes: it shrank since it was opened
    TooManyFiles,  // the process (ulimit -n), or the whole system, has as many files open as it may
};

// The most workers that extract at once, each numbered below it.
const std::size_t c_MaxWorkers = 64;

// A file being extracted, under its temporary name until it is committed.
struct ExtractFile {
    std::size_t Worker = 0;               // the worker extracting it
    std::intptr_t Handle = -1;            // the temporary file, open for writing
    std::intptr_t Folder = -1;            // the folder that holds it
    char TempName[32] = {};               // its name in that folder, when it has one
    char FinalName[c_NameSize + 1] = {};  // the last component of the path
    bool Replace = false;
    bool Unnamed = false;                              // the file has no name yet (Linux)
    bool CanBeUnnamed = false;                         // the folder's TargetDir::Unnamed
    bool Sync = false;                                 // the folder's TargetDir::Sync
    bool OwnsFolder = false;                           // Folder is this file's own, to be closed with it
    ExtractFailure Failure = ExtractFailure::Unknown;  // kept after the file is released
};

// Creates the folders of c_Path (a path from MapStoredName) that are missing
// below str_Dir (0777 less the umask), and a new temporary file (0666 less
// the umask) in the last of them, for u8_Size bytes. A folder already at
// c_Path is FolderThere, and with b_Replace false a file or link there may be
// Exists, before anything is created for it (always where u8_Size is large,
// so that no large copy is wasted); CommitExtract decides in any case.
// Workers extract at once, each its own file: u_Worker (below c_MaxWorkers)
// says whose this is, so that the cleanup on a signal finds every one.
ExtractOutcome BeginExtract(TargetDir& str_Dir, const char* c_Path, byte8 u8_Size, bool b_Replace, std::size_t u_Worker,
                            ExtractFile& str_File);

// Copies the bytes of entry u2_Index of str_Pack into the file: from
// p_InMemory, the entry's bytes, where the pack is in memory (null for a
// file); from the file through p_Block of u_BlockSize bytes where the system
// has no faster way.
bool CopyEntry(const PackFile32& str_Pack, byte2 u2_Index, const byte* p_InMemory, ExtractFile& str_File, byte* p_Block,
               std::size_t u_BlockSize);

// Puts the complete file in place under its final name. With Replace false
// it never replaces anything, even what appeared there since BeginExtract;
// with Replace true it replaces a file or a link, never a folder. With Sync,
// the file's bytes are on disk before it takes its name. The temporary file
// is gone afterwards, whatever the outcome.
ExtractOutcome CommitExtract(ExtractFile& str_File);

// Removes the temporary file.
void AbortExtract(ExtractFile& str_File);

// How many files each of u_Workers workers may hold written but not yet
// named when asked to be durable (TargetDir::Sync), so that one flush puts
// them all on disk at once (SyncBatch), bounded by the files the process
// may have open; 1 where the system has no such flush, or where a file held
// so would have a name a signal's cleanup could miss: each file is then
// synced alone as it is committed.
std::size_t SyncBatchSize(const TargetDir& str_Dir, std::size_t u_Workers);

// Starts writing the file's bytes out, without waiting, where the system
// can; its flush later then has less to wait for.
void StartWriteBack(ExtractFile& str_File);

// Puts the bytes of the u_Count files at a_Files on disk, in one flush where
// the system has one, and clears their Sync, so that CommitExtract names
// them at once. False when the system says they could not be; nothing is
// cleared then.
bool SyncBatch(ExtractFile* a_Files, std::size_t u_Count);

// Puts on disk the names of the folder c_Folders below str_Dir ("" for
// str_Dir itself), a path of folders MapStoredName allowed, never through a
// link. False where it could not be opened or synced (a folder this user may
// not read, on POSIX).
bool SyncExtractFolder(TargetDir& str_Dir, const char* c_Folders);

#endif
