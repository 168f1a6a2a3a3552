// kvlpack: packs the files named on the command line into "out.kvl".
//
// Every name is probed before anything is read, every input is read whole
// into one pack in memory, and only then is the pack written, so "out.kvl"
// may itself be one of the inputs. Messages go to standard error; the exit
// status is 0 when the pack was saved and 1 on any failure.

// Assertions state what always holds here; they are compiled out.
#ifndef NDEBUG
#define NDEBUG
#endif

#include <cassert>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

#include "content_buffer.h"
#include "pack_format.h"
#include "pack_writer.h"

namespace {

// Reads exactly u4_Size bytes from h_File into p_Into. False on a read error
// or when the file ends first (it shrank after its size was taken).
bool ReadWhole(int h_File, byte* p_Into, byte4 u4_Size) {
    size_t u_Done = 0;
    while (u_Done < u4_Size) {
        ssize_t i_Got = read(h_File, p_Into + u_Done, u4_Size - u_Done);
        if (i_Got < 0 && errno == EINTR)
            continue;
        if (i_Got <= 0)
            return false;
        u_Done += static_cast<size_t>(i_Got);
    }
    return true;
}

}  // namespace

// True when c_FileName names a regular file that we may open for reading;
// its size goes to u8_Size. Nothing is opened or read: the type and the
// permission are checked on the name, so that a directory, a FIFO, a socket
// or a device is refused without ever being opened, and no probe can wait.
bool FileExists(const char* c_FileName, byte8& u8_Size) {
    struct stat str_Stat;
    if (stat(c_FileName, &str_Stat) != 0 || !S_ISREG(str_Stat.st_mode))
        return false;
    if (faccessat(AT_FDCWD, c_FileName, R_OK, AT_EACCESS) != 0)
        return false;
    u8_Size = static_cast<byte8>(str_Stat.st_size);
    return true;
}

namespace {

// Sets the fixed header values and takes a zeroed table for argc - 1 files.
bool StartPack(int argc, Korvel32& str_Pack) {
    str_Pack.Arch = c_Arch32;
    str_Pack.FilesCount = static_cast<byte2>(argc - 1);
    str_Pack.FilesSize = 0;
    str_Pack.FileList = static_cast<FileListElement32*>(std::calloc(str_Pack.FilesCount, sizeof(FileListElement32)));
    str_Pack.FilesDataAddr = c_FilesDataAddr32;
    str_Pack.FilesContentAddr = static_cast<addr32>(PackHeadSize32(str_Pack.FilesCount));
    str_Pack.FileListAddr = c_FileListAddr32;
    str_Pack.FilesContent = nullptr;
    return !isNULL(str_Pack.FileList);
}

// Probes every argument in order and keeps each file's size in its entry, so
// that the limits of the 32-bit fields are checked before any file is read
// or any memory is taken for one. Prints why and returns false at the first
// argument that fails.
bool ProbeAll(int argc, char** argv, Korvel32& str_Pack) {
    byte8 u8_Total = 0;
    for (int i = 1; i < argc; ++i) {
        byte8 u8_Size = 0;
        if (!FileExists(argv[i], u8_Size)) {
            std::fputs("KVL:\tAll files from arguments must exist!\n", stderr);
            std::fprintf(stderr, "KVL:\tFile '%s' doesn't exist!\n", argv[i]);
            return false;
        }
        if (u8_Size > c_MaxContentSize32) {
            std::fprintf(stderr, "KVL:\tFile '%s' is too large, files must be under 4 GiB!\n", argv[i]);
            return false;
        }
        u8_Total += u8_Size;
        if (u8_Total > c_MaxContentSize32) {
            std::fprintf(stderr, "KVL:\tFile '%s' makes the pack too large, all files together must be under 4 GiB!\n",
                         argv[i]);
            return false;
        }
        str_Pack.FileList[i - 1].FileSize = static_cast<byte4>(u8_Size);
    }
    return true;
}

// Completes str_Entry, whose FileSize the probe set, for the open file h_File
// and reads its bytes onto the end of the content, or prints why it cannot
// and returns false.
bool AddFile(const char* c_FileName, int h_File, FileListElement32& str_Entry, Korvel32& str_Pack,
             ContentBuffer& str_Content) {
    byte4 u4_Bufor = str_Entry.FileSize;
    str_Entry.Offset = str_Pack.FilesSize;
    str_Pack.FilesSize += u4_Bufor;

    std::string_view s_Bufor(c_FileName);
    if (s_Bufor.size() > c_NameSize) {
        std::fprintf(stderr, "KVL:\tFile '%s' has long name!\n", c_FileName);
        return false;
    }
    std::memcpy(str_Entry.FileName, s_Bufor.data(), s_Bufor.size());

    if (u4_Bufor == 0)
        return true;
    if (!GrowContent(str_Content, str_Pack.FilesSize)) {
        std::fputs("KVL:\tNot enough memory, aborting!\n", stderr);
        return false;
    }
    str_Pack.FilesContent = str_Content.Data;
    if (!ReadWhole(h_File, str_Content.Data + str_Entry.Offset, u4_Bufor)) {
        std::fprintf(stderr, "KVL:\tCan not read file '%s' whole, aborting!\n", c_FileName);
        return false;
    }
    return true;
}

// Reads every file named in argv[1..argc-1] into str_Pack, or prints why it
// cannot and returns false.
bool ReadPack(int argc, char** argv, Korvel32& str_Pack, ContentBuffer& str_Content) {
    for (int i = 1; i < argc; ++i) {
        // O_NONBLOCK keeps the open from waiting on a FIFO that has taken the
        // file's place since the probe; reading one then fails.
        int h_File = open(argv[i], O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (h_File < 0) {
            std::fprintf(stderr, "KVL:\tCan not open file '%s', aborting!\n", argv[i]);
            std::fputs("KVL:\tAll files should be ready for open!\n", stderr);
            return false;
        }
        bool b_Added = AddFile(argv[i], h_File, str_Pack.FileList[i - 1], str_Pack, str_Content);
        close(h_File);  // an input's failed close changes nothing that was read
        if (!b_Added)
            return false;
    }
    assert(str_Pack.FilesContentAddr == 20 + 136 * str_Pack.FilesCount);
    return true;
}

// The status main returns; the pack and its content are main's, so that they
// are released in one place.
int RunPacker(int argc, char** argv, Korvel32& str_Pack, ContentBuffer& str_Content) {
    if (argc <= 1) {
        std::fputs("KVL:\tProgram needs one argument or more!\n", stderr);
        return 1;
    }
    if (static_cast<byte8>(argc - 1) > c_MaxFilesCount32) {
        std::fputs("KVL:\tToo many files, at most 65535 can be packed!\n", stderr);
        return 1;
    }
    if (!StartPack(argc, str_Pack)) {
        std::fputs("KVL:\tNot enough memory, aborting!\n", stderr);
        return 1;
    }
    if (!ProbeAll(argc, argv, str_Pack) || !ReadPack(argc, argv, str_Pack, str_Content))
        return 1;
    if (!SaveFile32(str_Pack)) {
        std::fputs("KVL:\tCan not save file!\n", stderr);
        std::fputs("KVL:\tFile 'out.kvl' can not be saved!\n", stderr);
        return 1;
    }
    std::fputs("KVL:\tDone!\n", stderr);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Korvel32 str_Pack = {};
    ContentBuffer str_Content;
    int i_Status = RunPacker(argc, argv, str_Pack, str_Content);
    std::free(str_Pack.FileList);
    FreeContent(str_Content);
    return i_Status;
}
