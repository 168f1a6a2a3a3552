// SPDX-License-Identifier: MIT
// Extraction on Windows.
//
// Only the chosen folder is opened by its path. Every name below it is opened
// or created by NtCreateFile relative to the handle of the folder that holds
// it (the system's "open at"), one component at a time, with
// FILE_OPEN_REPARSE_POINT, so no link, junction or other reparse point is
// ever followed, no path is resolved twice and no path length limit applies.
// Each folder handle is held without FILE_SHARE_DELETE, so while it is open
// the folder cannot be renamed or removed, nor (on NTFS) any folder above it.
//
// What remains open: a reparse point can be set on an empty folder by anyone
// allowed to write its attributes, even while this process holds it open.
// Each folder is checked right after it is opened, so only a reparse point set
// between that check and the opening of the next name below it is not seen
// here (what the file system then does with a name relative to that handle is
// its own affair). A folder made here inherits its parent's ACL, so only those
// that ACL lets write it can do this. And the temporary file is marked for
// deletion in a second step after it is created: a process killed between
// the two leaves it behind.
#include "extract_file.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <windows.h>
#include <winternl.h>
#include <bcrypt.h>

#include "disk_sync.h"
#include "wide_name.h"

// Windows cannot hold some names, and reads others as devices.
const bool c_WindowsNameRules = true;

namespace {

// Writes larger than this are split: a single very large write can fail on a
// network share for want of system resources.
const std::size_t c_MaxWrite = std::size_t(64) << 20;

// The status values this file tells apart; ntstatus.h cannot be included
// beside windows.h without redefinitions.
const NTSTATUS c_NameNotFound = static_cast<NTSTATUS>(0xC0000034UL);
const NTSTATUS c_NameCollision = static_cast<NTSTATUS>(0xC0000035UL);
const NTSTATUS c_AccessDenied = static_cast<NTSTATUS>(0xC0000022UL);
const NTSTATUS c_NotADirectory = static_cast<NTSTATUS>(0xC0000103UL);

// ERROR_DISK_QUOTA_EXCEEDED, which not every set of headers defines.
const DWORD c_DiskQuotaExceeded = 1295;

// DELETE and SYNCHRONIZE, spelled out: the system headers build them by
// pasting on a lower-case suffix, which clang-tidy reports as if written here.
const ACCESS_MASK c_Delete = 0x00010000U;
const ACCESS_MASK c_Synchronize = 0x00100000U;

// Handles held as folders: they may not be renamed or removed meanwhile.
const ULONG c_FolderShare = FILE_SHARE_READ | FILE_SHARE_WRITE;
const ACCESS_MASK c_FolderAccess = FILE_TRAVERSE | FILE_READ_ATTRIBUTES | c_Synchronize;

// The console control handler runs on a thread of its own; this lock keeps it
// from ending the process while a temporary file is not marked for deletion
// (just created, or unmarked for its rename). The workers each hold it
// shared for such a step, so that they never wait for one another; the
// handler takes it whole, once every step under way has ended.
SRWLOCK g_Lock = SRWLOCK_INIT;

HANDLE AsHandle(std::intptr_t i_Handle) {
    // The header keeps the handle as an integer, free of platform types.
    return reinterpret_cast<HANDLE>(i_Handle);  // NOLINT(performance-no-int-to-ptr)
}

std::intptr_t FromHandle(HANDLE h_Handle) {
    return reinterpret_cast<std::intptr_t>(h_Handle);
}

// Ctrl+C, Ctrl+Break, a closed console, a logoff or a shutdown: once no
// temporary file is unmarked, the process ends at once with the status that
// Ctrl+C gives, and closing its handles removes the temporary file. The lock
// is never released: nothing runs after.
BOOL WINAPI EndWhenMarked(DWORD /*u_Event*/) {
    AcquireSRWLockExclusive(&g_Lock);
    TerminateProcess(GetCurrentProcess(), STATUS_CONTROL_C_EXIT);
    return TRUE;
}

// Opens or creates the name w_Name of u_Length units in the folder h_Folder,
// without following a reparse point at that name.
NTSTATUS OpenBelow(HANDLE h_Folder, const wchar_t* w_Name, std::size_t u_Length, ACCESS_MASK u_Access, ULONG u_Share,
                   ULONG u_Disposition, ULONG u_Options, HANDLE& h_Out) {
    UNICODE_STRING str_Name;
    str_Name.Buffer = const_cast<wchar_t*>(w_Name);  // NOLINT(cppcoreguidelines-pro-type-const-cast): only read
    str_Name.Length = static_cast<USHORT>(u_Length * sizeof(wchar_t));
    str_Name.MaximumLength = str_Name.Length;
    OBJECT_ATTRIBUTES str_Attributes;
    InitializeObjectAttributes(&str_Attributes, &str_Name, OBJ_CASE_INSENSITIVE, h_Folder, nullptr);
    IO_STATUS_BLOCK str_Io = {};
    HANDLE h_File = INVALID_HANDLE_VALUE;
    NTSTATUS i_Status =
        NtCreateFile(&h_File, u_Access, &str_Attributes, &str_Io, nullptr, FILE_ATTRIBUTE_NORMAL, u_Share,
                     u_Disposition, u_Options | FILE_OPEN_REPARSE_POINT | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
    if (NT_SUCCESS(i_Status))
        h_Out = h_File;
    return i_Status;
}

// The reason a failed call's system error code gives, in the words of every
// platform.
ExtractFailure FailureOf(DWORD u_Error) {
    switch (u_Error) {
    case ERROR_ACCESS_DENIED:
        return ExtractFailure::NoPermission;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
    case c_DiskQuotaExceeded:
        return ExtractFailure::NoSpace;
    case ERROR_FILE_TOO_LARGE:
        return ExtractFailure::TooLarge;
    case ERROR_WRITE_PROTECT:
        return ExtractFailure::ReadOnly;
    case ERROR_TOO_MANY_OPEN_FILES:
        return ExtractFailure::TooManyFiles;
    default:
        return ExtractFailure::Unknown;
    }
}

ExtractFailure FailureOfStatus(NTSTATUS i_Status) {
    return FailureOf(RtlNtStatusToDosError(i_Status));
}

bool IsLink(const BY_HANDLE_FILE_INFORMATION& str_Info) {
    return (str_Info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

bool IsFolder(const BY_HANDLE_FILE_INFORMATION& str_Info) {
    return (str_Info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// What is at w_Name in h_Folder, the name itself, not what a link there
// points to. False when nothing is there (or it cannot be looked at, with
// b_Missing false).
bool LookAt(HANDLE h_Folder, const wchar_t* w_Name, std::size_t u_Length, BY_HANDLE_FILE_INFORMATION& str_Info,
            bool& b_Missing) {
    HANDLE h_File = INVALID_HANDLE_VALUE;
    NTSTATUS i_Status = OpenBelow(h_Folder, w_Name, u_Length, FILE_READ_ATTRIBUTES | c_Synchronize,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, FILE_OPEN, 0, h_File);
    b_Missing = i_Status == c_NameNotFound;
    if (!NT_SUCCESS(i_Status))
        return false;
    bool b_Ok = GetFileInformationByHandle(h_File, &str_Info) != 0;
    CloseHandle(h_File);
    return b_Ok;
}

// Opens the folder w_Name in h_Folder, creating it when it is missing, and
// makes sure it is a real folder; e_Failure says why when it fails.
ExtractOutcome EnterFolder(HANDLE h_Folder, const wchar_t* w_Name, std::size_t u_Length, HANDLE& h_Out,
                           ExtractFailure& e_Failure) {
    HANDLE h_Next = INVALID_HANDLE_VALUE;
    NTSTATUS i_Status =
        OpenBelow(h_Folder, w_Name, u_Length, c_FolderAccess, c_FolderShare, FILE_OPEN_IF, FILE_DIRECTORY_FILE, h_Next);
    if (i_Status == c_NotADirectory) {
        // A file, or a link to one.
        BY_HANDLE_FILE_INFORMATION str_Info;
        bool b_Missing = false;
        return LookAt(h_Folder, w_Name, u_Length, str_Info, b_Missing) && IsLink(str_Info) ? ExtractOutcome::LinkInPath
                                                                                           : ExtractOutcome::FileInPath;
    }
    if (!NT_SUCCESS(i_Status)) {
        e_Failure = FailureOfStatus(i_Status);
        return ExtractOutcome::Failed;
    }
    // A link to a folder, or a junction, opens as a folder: only its
    // attributes tell.
    BY_HANDLE_FILE_INFORMATION str_Info;
    ExtractOutcome e_Outcome = ExtractOutcome::Done;
    if (GetFileInformationByHandle(h_Next, &str_Info) == 0)
        e_Outcome = ExtractOutcome::Failed;
    else if (IsLink(str_Info))
        e_Outcome = ExtractOutcome::LinkInPath;
    else if (!IsFolder(str_Info))
        e_Outcome = ExtractOutcome::FileInPath;
    if (e_Outcome == ExtractOutcome::Done)
        h_Out = h_Next;
    else
        CloseHandle(h_Next);
    return e_Outcome;
}

bool MarkForDeletion(HANDLE h_File, bool b_Delete) {
    FILE_DISPOSITION_INFO str_Disposition = {};
    str_Disposition.DeleteFile = b_Delete ? TRUE : FALSE;
    return SetFileInformationByHandle(h_File, FileDispositionInfo, &str_Disposition, sizeof str_Disposition) != 0;
}

// Closes the temporary file, which removes it.
void DropTemp(ExtractFile& str_File) {
    if (str_File.Handle == -1)
        return;
    HANDLE h_Temp = AsHandle(str_File.Handle);
    bool b_Marked = MarkForDeletion(h_Temp, true);
    CloseHandle(h_Temp);
    str_File.Handle = -1;
    if (b_Marked)
        return;
    // Opened anew for deletion alone.
    wchar_t a_Name[sizeof str_File.TempName];
    std::size_t u_Length = std::strlen(str_File.TempName);
    for (std::size_t i = 0; i <= u_Length; ++i)
        a_Name[i] = static_cast<wchar_t>(str_File.TempName[i]);
    HANDLE h_Again = INVALID_HANDLE_VALUE;
    if (NT_SUCCESS(OpenBelow(AsHandle(str_File.Folder), a_Name, u_Length, c_Delete | c_Synchronize, 0, FILE_OPEN,
                             FILE_NON_DIRECTORY_FILE | FILE_DELETE_ON_CLOSE, h_Again)))
        CloseHandle(h_Again);
}

void CloseFolder(ExtractFile& str_File) {
    if (str_File.Folder != -1)
        CloseHandle(AsHandle(str_File.Folder));
    str_File.Folder = -1;
}

// Creates a new temporary file ".kvlunpack." and 16 hexadecimal digits in
// the file's folder, as elsewhere, never an existing one, and marks it for
// deletion before anyone could see it kept.
bool CreateTemp(ExtractFile& str_File) {
    const char c_Hex[] = "0123456789abcdef";
    const std::size_t c_Prefix = 11;  // ".kvlunpack."
    const std::size_t c_Length = c_Prefix + 16;
    for (int i_Try = 0; i_Try < 100; ++i_Try) {
        UCHAR a_Random[8];
        if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, a_Random, sizeof a_Random, BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
            return false;
        char* c_Name = str_File.TempName;
        std::memcpy(c_Name, ".kvlunpack.", c_Prefix);
        for (std::size_t i = 0; i < sizeof a_Random; ++i) {
            c_Name[c_Prefix + 2 * i] = c_Hex[a_Random[i] >> 4];
            c_Name[c_Prefix + 1 + 2 * i] = c_Hex[a_Random[i] & 15];
        }
        c_Name[c_Length] = '\0';
        wchar_t a_Name[c_Length + 1];
        for (std::size_t i = 0; i <= c_Length; ++i)
            a_Name[i] = static_cast<wchar_t>(c_Name[i]);

        AcquireSRWLockShared(&g_Lock);
        HANDLE h_Temp = INVALID_HANDLE_VALUE;
        NTSTATUS i_Status =
            OpenBelow(AsHandle(str_File.Folder), a_Name, c_Length, GENERIC_WRITE | c_Delete | c_Synchronize, 0,
                      FILE_CREATE, FILE_NON_DIRECTORY_FILE, h_Temp);
        bool b_Ok = NT_SUCCESS(i_Status);
        if (b_Ok) {
            str_File.Handle = FromHandle(h_Temp);
            if (!MarkForDeletion(h_Temp, true)) {
                str_File.Failure = FailureOf(GetLastError());
                DropTemp(str_File);
                b_Ok = false;
            }
        } else {
            str_File.Failure = FailureOfStatus(i_Status);
        }
        ReleaseSRWLockShared(&g_Lock);
        if (b_Ok || i_Status != c_NameCollision)
            return b_Ok;
    }
    return false;
}

// Widens a name of at most c_NameSize bytes into w_Out of c_NameSize + 1
// units, which always suffices.
std::size_t WidenShort(const char* c_Name, wchar_t* w_Out) {
    int i_Length =
        MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, c_Name, -1, w_Out, static_cast<int>(c_NameSize + 1));
    return i_Length > 1 ? static_cast<std::size_t>(i_Length) - 1 : 0;
}

// Renames the temporary file to its final name in the same folder, by handle.
NTSTATUS RenameTemp(const ExtractFile& str_File, const wchar_t* w_Name, std::size_t u_Length) {
    const std::size_t u_Head = offsetof(FILE_RENAME_INFORMATION, FileName);
    const std::size_t u_Bytes = u_Length * sizeof(wchar_t);
    alignas(FILE_RENAME_INFORMATION) byte a_Buffer[u_Head + sizeof(wchar_t) * (c_NameSize + 1)] = {};
    FILE_RENAME_INFORMATION str_Rename = {};
    str_Rename.ReplaceIfExists = str_File.Replace ? TRUE : FALSE;
    str_Rename.RootDirectory = AsHandle(str_File.Folder);
    str_Rename.FileNameLength = static_cast<ULONG>(u_Bytes);
    std::memcpy(a_Buffer, &str_Rename, u_Head);
    std::memcpy(a_Buffer + u_Head, w_Name, u_Bytes);
    // The system takes no less than the whole structure, whose one name unit
    // and padding a name of one unit does not fill.
    const std::size_t u_Size = u_Head + u_Bytes < sizeof str_Rename ? sizeof str_Rename : u_Head + u_Bytes;
    IO_STATUS_BLOCK str_Io = {};
    return NtSetInformationFile(AsHandle(str_File.Handle), &str_Io, a_Buffer, static_cast<ULONG>(u_Size),
                                FileRenameInformation);
}

// Removes the link (a link to a folder, or a junction) at w_Name itself, so
// that a file can take its place; a rename cannot replace a folder entry.
bool RemoveFolderLink(HANDLE h_Folder, const wchar_t* w_Name, std::size_t u_Length) {
    HANDLE h_Link = INVALID_HANDLE_VALUE;
    if (!NT_SUCCESS(OpenBelow(h_Folder, w_Name, u_Length, c_Delete | FILE_READ_ATTRIBUTES | c_Synchronize,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, FILE_OPEN, 0, h_Link)))
        return false;
    BY_HANDLE_FILE_INFORMATION str_Info;
    bool b_Ok = GetFileInformationByHandle(h_Link, &str_Info) != 0 && IsLink(str_Info) && MarkForDeletion(h_Link, true);
    CloseHandle(h_Link);
    return b_Ok;
}

}  // namespace

void GuardExtractTemps() {
    SetConsoleCtrlHandler(EndWhenMarked, TRUE);
}

bool OpenTargetDir(const char* c_Dir, TargetDir& str_Dir) {
    str_Dir.Handle = -1;
    // The name as given, its full form, and that form with the prefix that
    // lifts the path length limit.
    const std::size_t u_Prefix = 8;  // "\\?\UNC\"
    auto* w_Buffers = static_cast<wchar_t*>(std::malloc(sizeof(wchar_t) * (2 * c_WideNameMax + u_Prefix)));
    if (isNULL(w_Buffers))
        return false;
    wchar_t* w_Name = w_Buffers;
    wchar_t* w_Long = w_Buffers + c_WideNameMax;
    wchar_t* w_Full = w_Long + u_Prefix;
    DWORD u_Length = WidenName(c_Dir, w_Name) ? GetFullPathNameW(w_Name, c_WideNameMax, w_Full, nullptr) : 0;
    HANDLE h_Dir = INVALID_HANDLE_VALUE;
    if (u_Length > 0 && u_Length < c_WideNameMax) {
        const wchar_t* w_Open = w_Full;
        if (std::wcsncmp(w_Full, L"\\\\?\\", 4) != 0 && std::wcsncmp(w_Full, L"\\\\.\\", 4) != 0) {
            if (std::wcsncmp(w_Full, L"\\\\", 2) == 0) {
                // \\server\share\dir becomes \\?\UNC\server\share\dir.
                std::copy_n(L"\\\\?\\UNC", 7, w_Long + 2);
                w_Open = w_Long + 2;
            } else {
                std::copy_n(L"\\\\?\\", 4, w_Long + 4);
                w_Open = w_Long + 4;
            }
        }
        h_Dir = CreateFileW(w_Open, c_FolderAccess, c_FolderShare, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                            nullptr);
    }
    std::free(w_Buffers);
    if (h_Dir == INVALID_HANDLE_VALUE)
        return false;
    BY_HANDLE_FILE_INFORMATION str_Info;
    if (GetFileInformationByHandle(h_Dir, &str_Info) == 0 || !IsFolder(str_Info)) {
        CloseHandle(h_Dir);
        return false;
    }
    str_Dir.Handle = FromHandle(h_Dir);
    return true;
}

void CloseTargetDir(TargetDir& str_Dir) {
    if (str_Dir.Handle == -1)
        return;
    CloseHandle(AsHandle(str_Dir.Handle));
    str_Dir.Handle = -1;
}

ExtractOutcome BeginExtract(TargetDir& str_Dir, const char* c_Path, byte8 /*u8_Size*/, bool b_Replace,
                            std::size_t /*u_Worker*/, ExtractFile& str_File) {
    str_File.Handle = -1;
    str_File.Folder = -1;
    str_File.TempName[0] = '\0';
    str_File.FinalName[0] = '\0';
    str_File.Replace = b_Replace;
    str_File.Sync = str_Dir.Sync;
    str_File.Failure = ExtractFailure::Unknown;
    wchar_t a_Path[c_NameSize + 1];
    std::size_t u_Length = WidenShort(c_Path, a_Path);
    const char* c_Last = std::strrchr(c_Path, '/');
    c_Last = c_Last == nullptr ? c_Path : c_Last + 1;
    if (u_Length == 0 || std::strlen(c_Last) > c_NameSize)
        return ExtractOutcome::Failed;
    std::memcpy(str_File.FinalName, c_Last, std::strlen(c_Last) + 1);
    // Each component is one name in its folder: a '\' would make the system
    // walk several at once, a ':' would name a stream of a file, and an empty
    // one the folder itself. MapStoredName allows none of them.
    for (std::size_t i = 0; i < u_Length; ++i)
        if (a_Path[i] == L'\\' || a_Path[i] == L':' ||
            (a_Path[i] == L'/' && (i == 0 || i + 1 == u_Length || a_Path[i - 1] == L'/')))
            return ExtractOutcome::Failed;

    // Down the folders, holding only the one being entered and its parent.
    HANDLE h_Folder = INVALID_HANDLE_VALUE;
    if (DuplicateHandle(GetCurrentProcess(), AsHandle(str_Dir.Handle), GetCurrentProcess(), &h_Folder, 0, FALSE,
                        DUPLICATE_SAME_ACCESS) == 0) {
        str_File.Failure = FailureOf(GetLastError());
        return ExtractOutcome::Failed;
    }
    std::size_t u_Start = 0;
    for (std::size_t i = 0; i < u_Length; ++i) {
        if (a_Path[i] != L'/')
            continue;
        HANDLE h_Next = INVALID_HANDLE_VALUE;
        ExtractOutcome e_Step = EnterFolder(h_Folder, a_Path + u_Start, i - u_Start, h_Next, str_File.Failure);
        CloseHandle(h_Folder);
        if (e_Step != ExtractOutcome::Done)
            return e_Step;
        h_Folder = h_Next;
        u_Start = i + 1;
    }
    str_File.Folder = FromHandle(h_Folder);

    // The place itself: a folder is never replaced; a file or a link only
    // when asked.
    BY_HANDLE_FILE_INFORMATION str_Info;
    bool b_Missing = false;
    if (LookAt(h_Folder, a_Path + u_Start, u_Length - u_Start, str_Info, b_Missing)) {
        ExtractOutcome e_There = ExtractOutcome::Done;
        if (IsFolder(str_Info) && !IsLink(str_Info))
            e_There = ExtractOutcome::FolderThere;
        else if (!b_Replace)
            e_There = ExtractOutcome::Exists;
        if (e_There != ExtractOutcome::Done) {
            CloseFolder(str_File);
            return e_There;
        }
    } else if (!b_Missing) {
        CloseFolder(str_File);
        return ExtractOutcome::Failed;
    }

    if (!CreateTemp(str_File)) {
        CloseFolder(str_File);
        return ExtractOutcome::Failed;
    }
    return ExtractOutcome::Done;
}

bool CopyEntry(const PackFile32& str_Pack, byte2 u2_Index, const byte* p_InMemory, ExtractFile& str_File, byte* p_Block,
               std::size_t u_BlockSize) {
    if (u2_Index >= str_Pack.Pack.FilesCount || u_BlockSize == 0)
        return false;
    const byte8 u8_Size = str_Pack.Pack.FileList[u2_Index].FileSize;
    const std::size_t u_Step = u_BlockSize < c_MaxWrite ? u_BlockSize : c_MaxWrite;
    for (byte8 u8_At = 0; u8_At < u8_Size;) {
        std::size_t u_Ask = u8_Size - u8_At < u_Step ? static_cast<std::size_t>(u8_Size - u8_At) : u_Step;
        PackFault str_Fault;
        // A pack in memory is written from where it lies.
        const byte* p_Data = isNULL(p_InMemory) ? p_Block : p_InMemory + u8_At;
        if (isNULL(p_InMemory) && !ReadEntry32(str_Pack, u2_Index, u8_At, p_Block, u_Ask, &str_Fault)) {
            str_File.Failure =
                str_Fault.Kind == PackFaultKind::Shrank ? ExtractFailure::PackShrank : ExtractFailure::ReadingPack;
            return false;
        }
        std::size_t u_Left = u_Ask;
        while (u_Left > 0) {
            DWORD u_Done = 0;
            if (WriteFile(AsHandle(str_File.Handle), p_Data, static_cast<DWORD>(u_Left), &u_Done, nullptr) == 0 ||
                u_Done == 0) {
                str_File.Failure = FailureOf(GetLastError());
                return false;
            }
            p_Data += u_Done;
            u_Left -= u_Done;
        }
        u8_At += u_Ask;
    }
    return true;
}

ExtractOutcome CommitExtract(ExtractFile& str_File) {
    if (str_File.Handle == -1) {
        CloseFolder(str_File);
        return ExtractOutcome::Failed;
    }
    HANDLE h_Folder = AsHandle(str_File.Folder);
    wchar_t a_Name[c_NameSize + 1];
    std::size_t u_Length = WidenShort(str_File.FinalName, a_Name);
    // Without replacing, the rename alone decides: it fails on any name
    // there. Replacing, a folder is kept, and a link to a folder (which a
    // rename cannot replace) is removed first.
    BY_HANDLE_FILE_INFORMATION str_Info;
    bool b_Missing = false;
    bool b_There = u_Length > 0 && str_File.Replace && LookAt(h_Folder, a_Name, u_Length, str_Info, b_Missing);
    ExtractOutcome e_Outcome = u_Length == 0 ? ExtractOutcome::Failed : ExtractOutcome::Done;
    if (b_There && IsFolder(str_Info) && !IsLink(str_Info))
        e_Outcome = ExtractOutcome::FolderThere;
    else if (b_There && IsFolder(str_Info) && !RemoveFolderLink(h_Folder, a_Name, u_Length))
        e_Outcome = ExtractOutcome::Failed;

    // Asked to be durable, the bytes are on disk before the name is given.
    if (e_Outcome == ExtractOutcome::Done && str_File.Sync && !SyncToDisk(str_File.Handle)) {
        str_File.Failure = FailureOf(GetLastError());
        e_Outcome = ExtractOutcome::Failed;
    }
    if (e_Outcome == ExtractOutcome::Done) {
        AcquireSRWLockShared(&g_Lock);
        // The deletion mark is lifted for the rename alone; if the rename
        // fails, DropTemp sets it again.
        NTSTATUS i_Status = c_AccessDenied;
        if (MarkForDeletion(AsHandle(str_File.Handle), false))
            i_Status = RenameTemp(str_File, a_Name, u_Length);
        if (NT_SUCCESS(i_Status)) {
            CloseHandle(AsHandle(str_File.Handle));
            str_File.Handle = -1;
        } else if (i_Status == c_NameCollision) {
            // Something appeared there since it was looked at.
            e_Outcome =
                LookAt(h_Folder, a_Name, u_Length, str_Info, b_Missing) && IsFolder(str_Info) && !IsLink(str_Info)
                    ? ExtractOutcome::FolderThere
                    : ExtractOutcome::Exists;
        } else {
            str_File.Failure = FailureOfStatus(i_Status);
            e_Outcome =
                LookAt(h_Folder, a_Name, u_Length, str_Info, b_Missing) && IsFolder(str_Info) && !IsLink(str_Info)
                    ? ExtractOutcome::FolderThere
                    : ExtractOutcome::Failed;
        }
        DropTemp(str_File);
        ReleaseSRWLockShared(&g_Lock);
    } else {
        DropTemp(str_File);
    }
    CloseFolder(str_File);
    return e_Outcome;
}

void AbortExtract(ExtractFile& str_File) {
    AcquireSRWLockShared(&g_Lock);
    DropTemp(str_File);
    ReleaseSRWLockShared(&g_Lock);
    CloseFolder(str_File);
}

bool SyncExtractFolder(TargetDir& /*str_Dir*/, const char* /*c_Folders*/) {
    // A folder is flushed only through a handle that may write it, which a
    // folder one may only add to does not give. Each file is flushed before
    // its rename, so that a rename NTFS's log keeps through a power cut
    // names a whole file, and one it loses leaves the temporary file.
    return true;
}

std::size_t SyncBatchSize(const TargetDir& /*str_Dir*/, std::size_t /*u_Workers*/) {
    // Windows has no flush of many files at once: each is flushed alone.
    return 1;
}

void StartWriteBack(ExtractFile& /*str_File*/) {}

bool SyncBatch(ExtractFile* a_Files, std::size_t u_Count) {
    for (std::size_t i = 0; i < u_Count; ++i)
        if (!SyncToDisk(a_Files[i].Handle))
            return false;
    for (std::size_t i = 0; i < u_Count; ++i)
        a_Files[i].Sync = false;
    return true;
}
