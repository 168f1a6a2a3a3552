// SPDX-License-Identifier: MIT
#include "pack_file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Why open failed, from its errno. A path through a file (ENOTDIR) names no
// file; a socket or a device without its driver (ENXIO) is not a regular
// file.
PackFaultKind OpenFault(int i_Errno) {
    switch (i_Errno) {
    case ENOENT:
    case ENOTDIR:
        return PackFaultKind::Missing;
    case EACCES:
    case EPERM:
        return PackFaultKind::NoPermission;
    case EISDIR:
        return PackFaultKind::Folder;
    case ENXIO:
    case ENODEV:
        return PackFaultKind::NotAFile;
    default:
        return PackFaultKind::Open;
    }
}

}  // namespace

bool OpenPackFile(const char* c_PackName, std::intptr_t& h_File, byte8& u8_Size, PackFaultKind& e_Why) {
    // O_NONBLOCK keeps the open from waiting on a FIFO, which is then refused.
    int i_File = open(c_PackName, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (i_File < 0) {
        e_Why = OpenFault(errno);
        return false;
    }
    struct stat str_Stat;
    bool b_Stat = fstat(i_File, &str_Stat) == 0;
    if (!b_Stat || !S_ISREG(str_Stat.st_mode)) {
        e_Why = !b_Stat                     ? PackFaultKind::Open
                : S_ISDIR(str_Stat.st_mode) ? PackFaultKind::Folder
                                            : PackFaultKind::NotAFile;
        close(i_File);
        return false;
    }
    h_File = i_File;
    u8_Size = static_cast<byte8>(str_Stat.st_size);
    return true;
}

bool ReadPackFile(std::intptr_t h_File, byte8 u8_At, byte* p_Into, std::size_t u_Size, PackFaultKind& e_Why) {
    // No read asks for more than 1 GiB: some systems refuse reads over 2 GiB.
    const std::size_t c_MaxIo = std::size_t(1) << 30;
    while (u_Size > 0) {
        ssize_t i_Got =
            pread(static_cast<int>(h_File), p_Into, u_Size < c_MaxIo ? u_Size : c_MaxIo, static_cast<off_t>(u8_At));
        if (i_Got < 0 && errno == EINTR)
            continue;
        if (i_Got <= 0) {
            // Nothing at an offset within the length the file had: it shrank.
            e_Why = i_Got == 0 ? PackFaultKind::Shrank : PackFaultKind::Read;
            return false;
        }
        p_Into += i_Got;
        u8_At += static_cast<byte8>(i_Got);
        u_Size -= static_cast<std::size_t>(i_Got);
    }
    return true;
}

void ClosePackFile(std::intptr_t h_File) {
    close(static_cast<int>(h_File));
}

bool MapPackFile(std::intptr_t h_File, byte8 u8_Size, const byte*& p_Bytes, std::intptr_t& h_Mapping) {
    // A size that size_t cannot hold (a 32-bit system) cannot be mapped.
    if (u8_Size == 0 || static_cast<byte8>(static_cast<std::size_t>(u8_Size)) != u8_Size)
        return false;
    // Shared, so that no copy of a page is ever made: the pack is only read.
    void* p_Map = mmap(nullptr, static_cast<std::size_t>(u8_Size), PROT_READ, MAP_SHARED, static_cast<int>(h_File), 0);
    if (p_Map == MAP_FAILED)
        return false;
    p_Bytes = static_cast<const byte*>(p_Map);
    h_Mapping = -1;  // the address and the size are all munmap needs
    return true;
}

void UnmapPackFile(const byte* p_Bytes, byte8 u8_Size, std::intptr_t /*h_Mapping*/) {
    munmap(const_cast<byte*>(p_Bytes), static_cast<std::size_t>(u8_Size));
}
