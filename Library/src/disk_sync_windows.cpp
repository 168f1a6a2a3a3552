// SPDX-License-Identifier: MIT
#include "disk_sync.h"

#include <windows.h>

bool SyncToDisk(std::intptr_t i_File) {
    // The header keeps the handle as an integer, free of platform types.
    return FlushFileBuffers(reinterpret_cast<HANDLE>(i_File)) != 0;  // NOLINT(performance-no-int-to-ptr)
}
