// Replacing the output file so that a failed save never costs the old one.
//
// A new pack is written to a fresh hidden file beside the final one and renamed
// over it only when every byte was written (and, where it replaces an old
// file, synced to disk first). A symbolic link is followed, so the
// file it points to is replaced and the link stays a link. A device or a FIFO
// cannot be renamed over; it is written in place, as a plain stream would.
#ifndef KVL_SAFE_REPLACE_H
#define KVL_SAFE_REPLACE_H

#include <climits>
#include <sys/types.h>
#include <sys/uio.h>

struct ReplaceFile {
    int Fd = -1;
    bool InPlace = false;   // a device or FIFO, written directly
    bool Replacing = false; // an old file is there to be kept safe
    char FinalPath[PATH_MAX] = {};  // the file that receives the bytes, links resolved
    char TempPath[PATH_MAX] = {};   // the hidden file beside it; empty when in place
    mode_t Mode = 0;        // permission bits the final file ends with
};

// Prepares to replace c_Path and opens what the bytes go to. From here until
// CommitReplace or AbortReplace, SIGINT, SIGTERM and SIGHUP remove the
// temporary file before the process ends, and SIGXFSZ and SIGPIPE are
// ignored so that a file-size limit or a vanished reader is a failed write. False when c_Path is a directory,
// cannot be written, or no temporary file can be made; nothing is left behind.
bool BeginReplace(const char* c_Path, ReplaceFile& str_Out);

// Writes every byte described by p_Iov (which it consumes) to str_Out.
// False on any failed or stalled write; the caller then calls AbortReplace.
bool WriteReplace(ReplaceFile& str_Out, struct iovec* p_Iov, int i_Count);

// Puts the written bytes in place of the final file, with its permission
// bits; where an old file is replaced, only once the new bytes are on disk.
// False when any step fails; the temporary file is then removed and the old
// file is exactly as it was.
bool CommitReplace(ReplaceFile& str_Out);

// Closes and removes the temporary file; the old file stays as it was.
void AbortReplace(ReplaceFile& str_Out);

#endif
