// SPDX-License-Identifier: MIT
#include "input_file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

bool FileExists(const char* c_FileName, byte8& u8_Size) {
    // The type and the permission are checked on the name, so that no probe
    // can wait on a FIFO or a device.
    struct stat str_Stat;
    if (stat(c_FileName, &str_Stat) != 0 || !S_ISREG(str_Stat.st_mode))
        return false;
    if (faccessat(AT_FDCWD, c_FileName, R_OK, AT_EACCESS) != 0)
        return false;
    u8_Size = static_cast<byte8>(str_Stat.st_size);
    return true;
}

bool OpenInput(const char* c_FileName, InputFile& str_File) {
    // O_NONBLOCK keeps the open from waiting on a FIFO that has taken the
    // file's place since the probe; reading one then fails.
    int h_File = open(c_FileName, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    str_File.Handle = h_File;
    return h_File >= 0;
}

ReadOutcome ReadInput(InputFile& str_File, byte* p_Into, byte4 u4_Size) {
    int h_File = static_cast<int>(str_File.Handle);
    // The last read asks for one byte past the size, into b_Past. A regular
    // file gives less than is asked only at its end, so when that read comes
    // back exactly one byte short the file has ended where it should, and
    // making sure of that costs no extra call. No read asks for more than
    // c_MaxIo: some systems refuse a read of more than 2 GiB outright.
    const size_t c_MaxIo = size_t(1) << 30;
    byte b_Past = 0;
    size_t u_Done = 0;
    for (;;) {
        size_t u_Left = u4_Size - u_Done;
        bool b_Last = u_Left < c_MaxIo;
        struct iovec a_Iov[2] = {{p_Into + u_Done, b_Last ? u_Left : c_MaxIo}, {&b_Past, 1}};
        int i_First = u_Left > 0 ? 0 : 1;
        int i_Count = b_Last ? 2 - i_First : 1;
        ssize_t i_Got = readv(h_File, a_Iov + i_First, i_Count);
        if (i_Got < 0 && errno == EINTR)
            continue;
        if (i_Got < 0)
            return ReadOutcome::Short;
        if (i_Got == 0)
            return u_Done == u4_Size ? ReadOutcome::Whole : ReadOutcome::Short;
        bool b_Ended = b_Last && static_cast<size_t>(i_Got) < u_Left + 1;
        u_Done += static_cast<size_t>(i_Got);
        if (u_Done > u4_Size)
            return ReadOutcome::Longer;
        if (u_Done == u4_Size && b_Ended)
            return ReadOutcome::Whole;
    }
}

bool ReadInputPart(InputFile& str_File, byte* p_Into, std::size_t u_Size) {
    int h_File = static_cast<int>(str_File.Handle);
    std::size_t u_Done = 0;
    while (u_Done < u_Size) {
        ssize_t i_Got = read(h_File, p_Into + u_Done, u_Size - u_Done);
        if (i_Got < 0 && errno == EINTR)
            continue;
        if (i_Got <= 0)
            return false;
        u_Done += static_cast<std::size_t>(i_Got);
    }
    return true;
}

void CloseInput(InputFile& str_File) {
    if (str_File.Handle >= 0)
        close(static_cast<int>(str_File.Handle));
    str_File.Handle = -1;
}
