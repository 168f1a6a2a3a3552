// SPDX-License-Identifier: MIT
#include "pack_file.h"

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

// Why CreateFileW failed on a_Name, from its error. A folder opened as a
// file is refused with access denied, so its attributes tell it from a file
// this user may not read; a pipe with no free end is not a regular file.
PackFaultKind OpenFault(DWORD u_Error, const wchar_t* a_Name) {
    switch (u_Error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_INVALID_DRIVE:
        return PackFaultKind::Missing;
    case ERROR_ACCESS_DENIED: {
        DWORD u_Attributes = GetFileAttributesW(a_Name);
        bool b_Folder = u_Attributes != INVALID_FILE_ATTRIBUTES && (u_Attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        return b_Folder ? PackFaultKind::Folder : PackFaultKind::NoPermission;
    }
    case ERROR_PIPE_BUSY:
        return PackFaultKind::NotAFile;
    default:
        return PackFaultKind::Open;
    }
}

}  // namespace

bool OpenPackFile(const char* c_PackName, std::intptr_t& h_File, byte8& u8_Size, PackFaultKind& e_Why) {
    wchar_t a_Name[c_WideNameMax];
    // A name that is empty, not UTF-8 or too long names no file there is.
    if (!WidenName(c_PackName, a_Name)) {
        e_Why = PackFaultKind::Missing;
        return false;
    }
    HANDLE h_Open = CreateFileW(a_Name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    if (h_Open == INVALID_HANDLE_VALUE) {
        e_Why = OpenFault(GetLastError(), a_Name);
        return false;
    }
    LARGE_INTEGER str_Size;
    bool b_Disk = GetFileType(h_Open) == FILE_TYPE_DISK;
    if (!b_Disk || GetFileSizeEx(h_Open, &str_Size) == 0) {
        e_Why = b_Disk ? PackFaultKind::Open : PackFaultKind::NotAFile;
        CloseHandle(h_Open);
        return false;
    }
    h_File = reinterpret_cast<std::intptr_t>(h_Open);
    u8_Size = static_cast<byte8>(str_Size.QuadPart);
    return true;
}

bool ReadPackFile(std::intptr_t h_File, byte8 u8_At, byte* p_Into, std::size_t u_Size, PackFaultKind& e_Why) {
    while (u_Size > 0) {
        OVERLAPPED str_At = {};
        str_At.Offset = static_cast<DWORD>(u8_At);
        str_At.OffsetHigh = static_cast<DWORD>(u8_At >> 32);
        DWORD u_Ask = u_Size < c_MaxRead ? static_cast<DWORD>(u_Size) : c_MaxRead;
        DWORD u_Got = 0;
        // A read at the file's end either fails with ERROR_HANDLE_EOF or
        // succeeds with nothing, as the handle is synchronous: the file shrank.
        bool b_Read = ReadFile(AsHandle(h_File), p_Into, u_Ask, &u_Got, &str_At) != 0;
        if (!b_Read || u_Got == 0) {
            e_Why = b_Read || GetLastError() == ERROR_HANDLE_EOF ? PackFaultKind::Shrank : PackFaultKind::Read;
            return false;
        }
        p_Into += u_Got;
        u8_At += u_Got;
        u_Size -= u_Got;
    }
    return true;
}

void ClosePackFile(std::intptr_t h_File) {
    CloseHandle(AsHandle(h_File));
}

bool MapPackFile(std::intptr_t h_File, byte8 u8_Size, const byte*& p_Bytes, std::intptr_t& h_Mapping) {
    // A size that size_t cannot hold (a 32-bit system) cannot be mapped.
    if (u8_Size == 0 || static_cast<byte8>(static_cast<std::size_t>(u8_Size)) != u8_Size)
        return false;
    // Sizes of 0: the mapping and its view cover the whole file.
    HANDLE h_Map = CreateFileMappingW(AsHandle(h_File), nullptr, PAGE_READONLY, 0, 0, nullptr);
    if (h_Map == nullptr)
        return false;
    const void* p_View = MapViewOfFile(h_Map, FILE_MAP_READ, 0, 0, 0);
    if (p_View == nullptr) {
        CloseHandle(h_Map);
        return false;
    }
    p_Bytes = static_cast<const byte*>(p_View);
    h_Mapping = reinterpret_cast<std::intptr_t>(h_Map);
    return true;
}

void UnmapPackFile(const byte* p_Bytes, byte8 /*u8_Size*/, std::intptr_t h_Mapping) {
    UnmapViewOfFile(p_Bytes);
    CloseHandle(AsHandle(h_Mapping));
}
