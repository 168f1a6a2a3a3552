// SPDX-License-Identifier: MIT
// Putting a file's bytes, or a folder's names, on the disk itself, as far as
// the system can: for the safe replacement of a pack, and for extraction
// when asked to be durable.
#ifndef KVL_DISK_SYNC_H
#define KVL_DISK_SYNC_H

#include <cstdint>

// Waits until the bytes of the open file (or folder) i_File, as the
// platform names it, are on the disk, its drive's cache included where the
// system can say so. False when the system says they could not be.
bool SyncToDisk(std::intptr_t i_File);

#endif
