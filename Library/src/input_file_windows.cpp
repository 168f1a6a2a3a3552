// SPDX-License-Identifier: MIT
#include "input_file.h"

#include <cwchar>
#include <windows.h>

#include "wide_name.h"

namespace {

// Reads larger than this are split: a single very large read can fail on a
// network share for want of system resources.
const DWORD c_MaxRead = DWORD(64) << 20;

HANDLE AsHandle(std::intptr_t i_Handle) {
    // The header keeps the handle as an integer, free of platform types.
    return reinterpret_cast<HANDLE>(i_Handle);  // NOLINT(performance-no-int-to-ptr)
}

// True when w_Name names a device (NUL, CON, COM1, aux, nul.txt and the like,
// wherever they stand, or a path in the \\.\ namespace): its full path is
// then \\.\NAME. The name alone tells, so no device is ever opened to find out;
// the attributes of such a name are those of a plain file.
bool IsDeviceName(const wchar_t* w_Name) {
    wchar_t a_Full[c_WideNameMax];
    DWORD u_Len = GetFullPathNameW(w_Name, c_WideNameMax, a_Full, nullptr);
    return u_Len == 0 || u_Len >= c_WideNameMax || std::wcsncmp(a_Full, L"\\\\.\\", 4) == 0;
}

byte8 Size64(DWORD u_High, DWORD u_Low) {
    return (static_cast<byte8>(u_High) << 32) | u_Low;
}

// The attributes of a symbolic link are its own; those of the file it leads
// to are asked of a handle opened for no access at all, which reads nothing.
bool LinkedFile(const wchar_t* w_Name, byte8& u8_Size) {
    HANDLE h_File = CreateFileW(w_Name, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    if (h_File == INVALID_HANDLE_VALUE)
        return false;
    BY_HANDLE_FILE_INFORMATION str_Info;
    bool b_Ok = GetFileType(h_File) == FILE_TYPE_DISK && GetFileInformationByHandle(h_File, &str_Info) != 0 &&
                (str_Info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
    if (b_Ok)
        u8_Size = Size64(str_Info.nFileSizeHigh, str_Info.nFileSizeLow);
    CloseHandle(h_File);
    return b_Ok;
}

}  // namespace

bool FileExists(const char* c_FileName, byte8& u8_Size) {
    wchar_t a_Name[c_WideNameMax];
    WIN32_FILE_ATTRIBUTE_DATA str_Data;
    if (!WidenName(c_FileName, a_Name) || IsDeviceName(a_Name) ||
        GetFileAttributesExW(a_Name, GetFileExInfoStandard, &str_Data) == 0 ||
        (str_Data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return false;
    if ((str_Data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
        return LinkedFile(a_Name, u8_Size);
    u8_Size = Size64(str_Data.nFileSizeHigh, str_Data.nFileSizeLow);
    return true;
}

bool OpenInput(const char* c_FileName, InputFile& str_File) {
    wchar_t a_Name[c_WideNameMax];
    str_File.Handle = reinterpret_cast<std::intptr_t>(INVALID_HANDLE_VALUE);
    if (!WidenName(c_FileName, a_Name))
        return false;
    // Others may go on reading, writing, renaming or deleting the file while
    // it is read, as they may on other systems.
    HANDLE h_File = CreateFileW(a_Name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (h_File == INVALID_HANDLE_VALUE)
        return false;
    str_File.Handle = reinterpret_cast<std::intptr_t>(h_File);
    // A name that has become a pipe since the probe is not read: a read could wait.
    return GetFileType(h_File) == FILE_TYPE_DISK;
}

ReadOutcome ReadInput(InputFile& str_File, byte* p_Into, byte4 u4_Size) {
    HANDLE h_File = AsHandle(str_File.Handle);
    byte4 u4_Done = 0;
    while (u4_Done < u4_Size) {
        DWORD u_Ask = u4_Size - u4_Done < c_MaxRead ? u4_Size - u4_Done : c_MaxRead;
        DWORD u_Got = 0;
        if (ReadFile(h_File, p_Into + u4_Done, u_Ask, &u_Got, nullptr) == 0 || u_Got == 0)
            return ReadOutcome::Short;
        u4_Done += u_Got;
    }
    // One byte asked for past the size shows whether the file ends there.
    byte b_Past = 0;
    DWORD u_Got = 0;
    if (ReadFile(h_File, &b_Past, 1, &u_Got, nullptr) == 0)
        return ReadOutcome::Short;
    return u_Got == 0 ? ReadOutcome::Whole : ReadOutcome::Longer;
}

bool ReadInputPart(InputFile& str_File, byte* p_Into, std::size_t u_Size) {
    HANDLE h_File = AsHandle(str_File.Handle);
    std::size_t u_Done = 0;
    while (u_Done < u_Size) {
        DWORD u_Ask = u_Size - u_Done < c_MaxRead ? static_cast<DWORD>(u_Size - u_Done) : c_MaxRead;
        DWORD u_Got = 0;
        if (ReadFile(h_File, p_Into + u_Done, u_Ask, &u_Got, nullptr) == 0 || u_Got == 0)
            return false;
        u_Done += u_Got;
    }
    return true;
}

void CloseInput(InputFile& str_File) {
    HANDLE h_File = AsHandle(str_File.Handle);
    if (h_File != INVALID_HANDLE_VALUE)
        CloseHandle(h_File);
    str_File.Handle = reinterpret_cast<std::intptr_t>(INVALID_HANDLE_VALUE);
}
