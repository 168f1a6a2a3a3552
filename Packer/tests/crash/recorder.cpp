// SPDX-License-Identifier: MIT
// The recorder of the crash test: a FUSE file system with one file, "disk",
// whose bytes live in an image file. A loop device is attached to "disk" and a
// file system made on it; every write that reaches the file and every fsync
// (which the loop driver issues for each cache flush and forced write of the
// file system above) is appended to a log in the order it arrived, so that the
// disk can later be rebuilt as it stood at any moment.
//
//   recorder IMAGE LOG MOUNTPOINT
//
// It runs in the foreground, single-threaded, and opens the file for direct
// I/O without a writeback cache: each write arrives when the loop driver sends
// it, and the order is kept. It stops when MOUNTPOINT is unmounted.
//
// The log is a series of records, each a 17-byte head, numbers little-endian:
//   kind (1 byte): 'W' a write, its bytes follow the head;
//                  'Z' a range that now reads as zeros (a discard);
//                  'F' a flush: every record before it is on the disk;
//   offset (8 bytes), length (8 bytes; 0 for 'F').
#define FUSE_USE_VERSION 31
#include <errno.h>
#include <fcntl.h>
#include <fuse3/fuse.h>
#include <linux/falloc.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>

namespace {

const char c_DiskPath[] = "/disk";
const int c_HeadSize = 17;

int g_Image = -1;
FILE* g_Log = nullptr;
off_t g_Size = 0;
bool g_LogFailed = false;

void PutLe64(unsigned char* p_At, std::uint64_t u_Value) {
    for (int i = 0; i < 8; ++i)
        p_At[i] = static_cast<unsigned char>(u_Value >> (8 * i));
}

// Appends one record; a log that cannot be written fails every later call,
// so that a broken recording cannot pass for a good one.
bool LogRecord(char c_Kind, std::uint64_t u_Offset, std::uint64_t u_Length, const char* p_Data) {
    unsigned char a_Head[c_HeadSize];
    a_Head[0] = static_cast<unsigned char>(c_Kind);
    PutLe64(a_Head + 1, u_Offset);
    PutLe64(a_Head + 9, u_Length);
    if (g_LogFailed || fwrite(a_Head, 1, c_HeadSize, g_Log) != c_HeadSize ||
        (p_Data != nullptr && fwrite(p_Data, 1, u_Length, g_Log) != u_Length))
        g_LogFailed = true;
    return !g_LogFailed;
}

void* Init(struct fuse_conn_info* p_Conn, struct fuse_config* p_Config) {
    p_Conn->want &= ~FUSE_CAP_WRITEBACK_CACHE;
    p_Config->direct_io = 1;
    p_Config->kernel_cache = 0;
    p_Config->use_ino = 0;
    return nullptr;
}

int GetAttr(const char* c_Path, struct stat* p_Stat, struct fuse_file_info* /*p_Info*/) {
    memset(p_Stat, 0, sizeof *p_Stat);
    if (strcmp(c_Path, "/") == 0) {
        p_Stat->st_mode = S_IFDIR | 0755;
        p_Stat->st_nlink = 2;
        return 0;
    }
    if (strcmp(c_Path, c_DiskPath) != 0)
        return -ENOENT;
    p_Stat->st_mode = S_IFREG | 0600;
    p_Stat->st_nlink = 1;
    p_Stat->st_size = g_Size;
    return 0;
}

int ReadDir(const char* c_Path, void* p_Buffer, fuse_fill_dir_t p_Fill, off_t /*i_Offset*/,
            struct fuse_file_info* /*p_Info*/, enum fuse_readdir_flags /*e_Flags*/) {
    if (strcmp(c_Path, "/") != 0)
        return -ENOENT;
    p_Fill(p_Buffer, ".", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    p_Fill(p_Buffer, "..", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    p_Fill(p_Buffer, c_DiskPath + 1, nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    return 0;
}

int Open(const char* c_Path, struct fuse_file_info* p_Info) {
    if (strcmp(c_Path, c_DiskPath) != 0)
        return -ENOENT;
    p_Info->direct_io = 1;
    p_Info->keep_cache = 0;
    return 0;
}

int Read(const char* /*c_Path*/, char* p_Buffer, size_t u_Size, off_t i_Offset, struct fuse_file_info* /*p_Info*/) {
    size_t u_Done = 0;
    while (u_Done < u_Size) {
        ssize_t i_Got = pread(g_Image, p_Buffer + u_Done, u_Size - u_Done, i_Offset + static_cast<off_t>(u_Done));
        if (i_Got < 0 && errno == EINTR)
            continue;
        if (i_Got < 0)
            return -errno;
        if (i_Got == 0)
            break;
        u_Done += static_cast<size_t>(i_Got);
    }
    return static_cast<int>(u_Done);
}

int Write(const char* /*c_Path*/, const char* p_Data, size_t u_Size, off_t i_Offset,
          struct fuse_file_info* /*p_Info*/) {
    if (i_Offset < 0 || i_Offset + static_cast<off_t>(u_Size) > g_Size)
        return -ENOSPC;
    size_t u_Done = 0;
    while (u_Done < u_Size) {
        ssize_t i_Put = pwrite(g_Image, p_Data + u_Done, u_Size - u_Done, i_Offset + static_cast<off_t>(u_Done));
        if (i_Put < 0 && errno == EINTR)
            continue;
        if (i_Put <= 0)
            return -EIO;
        u_Done += static_cast<size_t>(i_Put);
    }
    if (!LogRecord('W', static_cast<std::uint64_t>(i_Offset), u_Size, p_Data))
        return -EIO;
    return static_cast<int>(u_Size);
}

int Fsync(const char* /*c_Path*/, int /*i_DataOnly*/, struct fuse_file_info* /*p_Info*/) {
    return LogRecord('F', 0, 0, nullptr) ? 0 : -EIO;
}

// A discard or a range written as zeros: the image's range is zeroed, and the
// log says so. Plain preallocation changes no byte and is not logged.
int Fallocate(const char* /*c_Path*/, int i_Mode, off_t i_Offset, off_t i_Length, struct fuse_file_info* /*p_Info*/) {
    if (i_Offset < 0 || i_Length < 0 || i_Offset + i_Length > g_Size)
        return -EINVAL;
    if ((i_Mode & (FALLOC_FL_PUNCH_HOLE | FALLOC_FL_ZERO_RANGE)) == 0)
        return 0;
    if (fallocate(g_Image, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, i_Offset, i_Length) != 0)
        return -errno;
    return LogRecord('Z', static_cast<std::uint64_t>(i_Offset), static_cast<std::uint64_t>(i_Length), nullptr) ? 0
                                                                                                               : -EIO;
}

void Destroy(void* /*p_Data*/) {
    if (fclose(g_Log) != 0)
        g_LogFailed = true;
    g_Log = nullptr;
}

}  // namespace

int main(int i_Argc, char** a_Argv) {
    if (i_Argc != 4) {
        fprintf(stderr, "usage: recorder IMAGE LOG MOUNTPOINT\n");
        return 2;
    }
    g_Image = open(a_Argv[1], O_RDWR | O_CLOEXEC);
    struct stat str_Stat;
    if (g_Image < 0 || fstat(g_Image, &str_Stat) != 0) {
        perror(a_Argv[1]);
        return 1;
    }
    g_Size = str_Stat.st_size;
    g_Log = fopen(a_Argv[2], "wbxe");
    if (g_Log == nullptr) {
        perror(a_Argv[2]);
        return 1;
    }
    static char a_LogBuffer[1 << 20];
    setvbuf(g_Log, a_LogBuffer, _IOFBF, sizeof a_LogBuffer);

    struct fuse_operations str_Ops;
    memset(&str_Ops, 0, sizeof str_Ops);
    str_Ops.init = Init;
    str_Ops.getattr = GetAttr;
    str_Ops.readdir = ReadDir;
    str_Ops.open = Open;
    str_Ops.read = Read;
    str_Ops.write = Write;
    str_Ops.fsync = Fsync;
    str_Ops.fallocate = Fallocate;
    str_Ops.destroy = Destroy;

    // Foreground, single-threaded: the order of arrival is the order logged.
    char a_Foreground[] = "-f";
    char a_Single[] = "-s";
    char a_Options[] = "-o";
    char a_MountOptions[] = "fsname=kvlrecorder";
    char* a_FuseArgv[] = {a_Argv[0], a_Foreground, a_Single, a_Options, a_MountOptions, a_Argv[3], nullptr};
    int i_Status = fuse_main(6, a_FuseArgv, &str_Ops, nullptr);
    if (g_LogFailed) {
        fprintf(stderr, "recorder: the log could not be written\n");
        return 1;
    }
    return i_Status;
}
