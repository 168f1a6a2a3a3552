// SPDX-License-Identifier: MIT
#include "disk_sync.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#if defined(F_FULLFSYNC)

// macOS: fsync hands the bytes to the drive, which may still hold them in its
// cache; F_FULLFSYNC has the drive write them out. A file system that refuses
// it (some network and FAT volumes) gets the plain fsync.
bool SyncToDisk(std::intptr_t i_File) {
    int h_File = static_cast<int>(i_File);
    if (fcntl(h_File, F_FULLFSYNC) == 0)
        return true;
    if (errno != ENOTSUP && errno != ENOTTY && errno != EINVAL)
        return false;
    return fsync(h_File) == 0;
}

#else

bool SyncToDisk(std::intptr_t i_File) {
    return fsync(static_cast<int>(i_File)) == 0;
}

#endif
