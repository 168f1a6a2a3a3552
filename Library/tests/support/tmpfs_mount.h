// SPDX-License-Identifier: MIT
// A small tmpfs mounted on a folder for one test, unmounted on every way out:
// for the Linux tests that need a full or a read-only file system (and root).
#ifndef KVL_TESTS_TMPFS_MOUNT_H
#define KVL_TESTS_TMPFS_MOUNT_H

#include <sys/mount.h>

#include <string>

namespace kvltest {

struct TmpfsMount {
    std::string Path;
    bool Mounted = false;
    TmpfsMount(const std::string& s_Path, unsigned long u_Flags, const char* c_Options = "size=1m,mode=755")
        : Path(s_Path) {
        Mounted = mount("tmpfs", Path.c_str(), "tmpfs", u_Flags, c_Options) == 0;
    }
    TmpfsMount(const TmpfsMount&) = delete;
    TmpfsMount& operator=(const TmpfsMount&) = delete;
    ~TmpfsMount() {
        if (Mounted)
            umount2(Path.c_str(), MNT_DETACH);
    }
};

}  // namespace kvltest

#endif
