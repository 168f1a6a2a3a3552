// SPDX-License-Identifier: MIT
#include "safe_replace.h"

#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <new>
#include <cstdio>
#include <windows.h>
#include <bcrypt.h>

#include "wide_name.h"

namespace {

// Writes larger than this are split: a single very large write can fail on a
// network share for want of system resources.
const DWORD c_MaxWrite = DWORD(64) << 20;
const int c_RandomLetters = 6;
// The attributes that a replaced file passes on to the new one; the rest
// describe how a file is stored, not what its owner chose for it.
const DWORD c_KeptAttributes =
    FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

}  // namespace

// The replacement in progress. The new bytes go to a new hidden file beside
// the final one, marked for deletion from the moment it exists, so that it
// disappears however the process ends; the mark is lifted only for the
// rename that puts it in the final file's place.
struct Replacement {
    ReplaceGuard Guard = ReplaceGuard::None;
    HANDLE Temp = INVALID_HANDLE_VALUE;
    bool Replacing = false;                 // an old file is there to be kept safe
    DWORD Attributes = 0;                   // what the final file ends with
    wchar_t FinalPath[c_WideNameMax] = {};  // full path
    wchar_t TempPath[c_WideNameMax] = {};
};

namespace {

// The guarded replacement, which the console control handler removes. The
// handler runs on a thread of its own; this lock keeps it from finding the
// temporary file half way through a step that changes it.
Replacement* g_Guarded = nullptr;
SRWLOCK g_Lock = SRWLOCK_INIT;

// Takes the handler's lock for a guarded replacement; others need none.
void Hold(const Replacement& str_State) {
    if (str_State.Guard == ReplaceGuard::Process)
        AcquireSRWLockExclusive(&g_Lock);
}

void Release(const Replacement& str_State) {
    if (str_State.Guard == ReplaceGuard::Process)
        ReleaseSRWLockExclusive(&g_Lock);
}

bool MarkForDeletion(HANDLE h_File, bool b_Delete) {
    FILE_DISPOSITION_INFO str_Disposition = {};
    str_Disposition.DeleteFile = b_Delete ? TRUE : FALSE;
    return SetFileInformationByHandle(h_File, FileDispositionInfo, &str_Disposition, sizeof str_Disposition) != 0;
}

// Closes the temporary file, which removes it. Called with g_Lock held.
void DropTemp(Replacement& str_State) {
    if (str_State.Temp == INVALID_HANDLE_VALUE)
        return;
    bool b_Marked = MarkForDeletion(str_State.Temp, true);
    CloseHandle(str_State.Temp);
    str_State.Temp = INVALID_HANDLE_VALUE;
    if (!b_Marked)
        DeleteFileW(str_State.TempPath);
}

// Ctrl+C, Ctrl+Break, a closed console, a logoff or a shutdown: the
// temporary file goes, and the process ends at once with the status that
// Ctrl+C gives, without running the C runtime's exit code, whose locks the
// main thread may hold. The lock is never released: nothing runs after.
BOOL WINAPI RemoveTempAndExit(DWORD /*u_Event*/) {
    AcquireSRWLockExclusive(&g_Lock);
    if (!isNULL(g_Guarded))
        DropTemp(*g_Guarded);
    TerminateProcess(GetCurrentProcess(), STATUS_CONTROL_C_EXIT);
    return TRUE;
}

// False when another program holds c_Path open without letting it be
// deleted, which would make the rename fail; asking for delete access, as the
// rename does, finds that out before anything is written.
bool MayReplace(const wchar_t* w_Path) {
    HANDLE h_File = CreateFileW(w_Path, DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h_File == INVALID_HANDLE_VALUE)
        return false;
    CloseHandle(h_File);
    return true;
}

// Creates a new hidden file ".NAME.XXXXXX" beside the final file, never an
// existing one, and marks it for deletion before anyone could see it kept.
bool OpenTemp(Replacement& str_State) {
    const wchar_t* w_Base = std::wcsrchr(str_State.FinalPath, L'\\');
    std::size_t u_Dir = w_Base == nullptr ? 0 : static_cast<std::size_t>(w_Base - str_State.FinalPath) + 1;
    std::size_t u_Base = std::wcslen(str_State.FinalPath + u_Dir);
    std::size_t u_Len = u_Dir + 1 + u_Base + 1 + c_RandomLetters;
    if (u_Len >= c_WideNameMax)
        return false;
    wchar_t* w_Temp = str_State.TempPath;
    std::wmemcpy(w_Temp, str_State.FinalPath, u_Dir);
    w_Temp[u_Dir] = L'.';
    std::wmemcpy(w_Temp + u_Dir + 1, str_State.FinalPath + u_Dir, u_Base);
    w_Temp[u_Dir + 1 + u_Base] = L'.';
    w_Temp[u_Len] = L'\0';
    wchar_t* w_Letters = w_Temp + u_Len - c_RandomLetters;

    const wchar_t c_Letters[] = L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    for (int i_Try = 0; i_Try < 100; ++i_Try) {
        UCHAR a_Random[c_RandomLetters];
        if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, a_Random, sizeof a_Random, BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
            return false;
        for (int i = 0; i < c_RandomLetters; ++i)
            w_Letters[i] = c_Letters[a_Random[i] % (sizeof c_Letters / sizeof c_Letters[0] - 1)];
        Hold(str_State);
        HANDLE h_File =
            CreateFileW(w_Temp, GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_HIDDEN, nullptr);
        DWORD u_Error = GetLastError();
        bool b_Ok = h_File != INVALID_HANDLE_VALUE;
        if (b_Ok) {
            str_State.Temp = h_File;
            if (!MarkForDeletion(h_File, true)) {
                DropTemp(str_State);
                b_Ok = false;
            }
        }
        Release(str_State);
        if (b_Ok || h_File != INVALID_HANDLE_VALUE)
            return b_Ok;
        if (u_Error != ERROR_FILE_EXISTS && u_Error != ERROR_ALREADY_EXISTS)
            return false;
    }
    return false;
}

// Puts the temporary file in the final file's place in one step, replacing
// any old one. Called with g_Lock held.
bool RenameOver(const Replacement& str_State) {
    std::size_t u_NameBytes = std::wcslen(str_State.FinalPath) * sizeof(wchar_t);
    std::size_t u_Size = sizeof(FILE_RENAME_INFO) + u_NameBytes;
    FILE_RENAME_INFO* p_Rename = static_cast<FILE_RENAME_INFO*>(std::calloc(1, u_Size));
    if (isNULL(p_Rename))
        return false;
    p_Rename->ReplaceIfExists = TRUE;
    p_Rename->RootDirectory = nullptr;
    p_Rename->FileNameLength = static_cast<DWORD>(u_NameBytes);
    std::memcpy(p_Rename->FileName, str_State.FinalPath, u_NameBytes);
    bool b_Ok = SetFileInformationByHandle(str_State.Temp, FileRenameInfo, p_Rename, static_cast<DWORD>(u_Size)) != 0;
    std::free(p_Rename);
    return b_Ok;
}

// Prepares str_State to replace c_Path and opens what the bytes go to.
bool Begin(Replacement& str_State, const char* c_Path) {
    wchar_t a_Name[c_WideNameMax];
    if (!WidenName(c_Path, a_Name)) {
        SetLastError(ERROR_INVALID_NAME);
        return false;
    }
    DWORD u_Len = GetFullPathNameW(a_Name, c_WideNameMax, str_State.FinalPath, nullptr);
    if (u_Len == 0 || u_Len >= c_WideNameMax)
        return false;

    DWORD u_Attributes = GetFileAttributesW(str_State.FinalPath);
    if (u_Attributes == INVALID_FILE_ATTRIBUTES) {
        if (GetLastError() != ERROR_FILE_NOT_FOUND)
            return false;
        // As any file this program makes.
        str_State.Attributes = FILE_ATTRIBUTE_ARCHIVE;
    } else {
        if ((u_Attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            SetLastError(ERROR_ACCESS_DENIED);
            return false;
        }
        // A read-only file is not replaced. The attribute is checked here, not
        // left to the rename, so that it holds even where the file system
        // does not enforce it for this user.
        if ((u_Attributes & FILE_ATTRIBUTE_READONLY) != 0) {
            SetLastError(ERROR_ACCESS_DENIED);
            return false;
        }
        if (!MayReplace(str_State.FinalPath))
            return false;
        str_State.Attributes = u_Attributes & c_KeptAttributes;
        if (str_State.Attributes == 0)
            str_State.Attributes = FILE_ATTRIBUTE_NORMAL;
        str_State.Replacing = true;
    }

    if (str_State.Guard == ReplaceGuard::Process) {
        AcquireSRWLockExclusive(&g_Lock);
        g_Guarded = &str_State;
        ReleaseSRWLockExclusive(&g_Lock);
        SetConsoleCtrlHandler(RemoveTempAndExit, TRUE);
    }
    return OpenTemp(str_State);
}

}  // namespace

Replacement* BeginReplace(const char* c_Path, ReplaceGuard e_Guard) {
    Replacement* p_State = new (std::nothrow) Replacement();
    if (isNULL(p_State)) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    p_State->Guard = e_Guard;
    if (Begin(*p_State, c_Path))
        return p_State;
    AbortReplace(p_State);
    return nullptr;
}

bool WriteReplace(Replacement& str_Replace, const ByteSpan* a_Spans, int i_Count) {
    for (int i = 0; i < i_Count; ++i) {
        const byte* p_Data = a_Spans[i].Data;
        std::size_t u_Left = a_Spans[i].Size;
        while (u_Left > 0) {
            DWORD u_Ask = u_Left < c_MaxWrite ? static_cast<DWORD>(u_Left) : c_MaxWrite;
            DWORD u_Done = 0;
            if (WriteFile(str_Replace.Temp, p_Data, u_Ask, &u_Done, nullptr) == 0 || u_Done == 0)
                return false;
            p_Data += u_Done;
            u_Left -= u_Done;
        }
    }
    return true;
}

bool WriteReplaceAt(Replacement& str_Replace, byte8 u8_Offset, const ByteSpan* a_Spans, int i_Count) {
    LARGE_INTEGER u_At = {};
    u_At.QuadPart = static_cast<LONGLONG>(u8_Offset);
    LARGE_INTEGER u_None = {};
    // Back to the offset, then on to the end again for what follows.
    return SetFilePointerEx(str_Replace.Temp, u_At, nullptr, FILE_BEGIN) != 0 &&
           WriteReplace(str_Replace, a_Spans, i_Count) &&
           SetFilePointerEx(str_Replace.Temp, u_None, nullptr, FILE_END) != 0;
}

bool CommitReplace(Replacement* p_Replace) {
    Replacement& str_State = *p_Replace;
    // The new file takes the attributes the final one should have, not the
    // temporary file's: a hidden temporary file must not make a hidden pack.
    // Where an old file is replaced, the new bytes reach the disk before the
    // rename, so that after a crash the name holds either the whole old file
    // or the whole new one.
    FILE_BASIC_INFO str_Basic = {};  // times of zero are left as they are
    str_Basic.FileAttributes = str_State.Attributes;
    bool b_Ok = SetFileInformationByHandle(str_State.Temp, FileBasicInfo, &str_Basic, sizeof str_Basic) != 0 &&
                (!str_State.Replacing || FlushFileBuffers(str_State.Temp) != 0);
    Hold(str_State);
    // The deletion mark is lifted for the rename alone, and set again if the
    // rename fails.
    if (b_Ok && MarkForDeletion(str_State.Temp, false)) {
        b_Ok = RenameOver(str_State);
        if (b_Ok) {
            CloseHandle(str_State.Temp);
            str_State.Temp = INVALID_HANDLE_VALUE;
        }
    } else {
        b_Ok = false;
    }
    DWORD u_Error = GetLastError();
    DropTemp(str_State);
    Release(str_State);
    AbortReplace(p_Replace);
    SetLastError(u_Error);
    return b_Ok;
}

void AbortReplace(Replacement* p_Replace) {
    if (isNULL(p_Replace))
        return;
    DWORD u_Error = GetLastError();
    Hold(*p_Replace);
    DropTemp(*p_Replace);
    if (g_Guarded == p_Replace)
        g_Guarded = nullptr;
    Release(*p_Replace);
    delete p_Replace;
    SetLastError(u_Error);
}

void DescribeReplaceFailure(char* a_Text, std::size_t u_Size) {
    DWORD u_Error = GetLastError();
    DWORD u_Length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, u_Error, 0,
                                    a_Text, static_cast<DWORD>(u_Size), nullptr);
    // The system's text ends in a full stop and a line break.
    while (u_Length > 0 &&
           (a_Text[u_Length - 1] == '\n' || a_Text[u_Length - 1] == '\r' || a_Text[u_Length - 1] == '.'))
        a_Text[--u_Length] = '\0';
    if (u_Length == 0)
        std::snprintf(a_Text, u_Size, "system error %lu", static_cast<unsigned long>(u_Error));
}
