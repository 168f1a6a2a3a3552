// SPDX-License-Identifier: MIT
// A FUSE file system for the tests that matches names as ext4 does in a
// folder with casefold: two names are one file when their canonical
// decompositions (NFD), fully case-folded, are equal, so that "ſ", "s" and
// "S" are one file, and so are "ß", "ss" and "ẞ", or "é" written whole and
// "e" with its accent apart. A name that is not UTF-8 is only itself.
//
//   kvl_casefold_fs BACKING MOUNTPOINT
//
// Everything lives in the folder BACKING, passed through. Names keep the
// spelling they were created with; any spelling that folds alike finds them,
// and creating one finds what is there: O_EXCL and mkdir fail with EEXIST, a
// link too, a rename onto it replaces it and keeps the stored name. It makes
// no unnamed files (O_TMPFILE), and no links to follow.
//
// It runs in the foreground and prints "mounted" on standard output once
// the kernel has started it; it stops when MOUNTPOINT is unmounted, and
// unmounts it itself if it is killed.
#define FUSE_USE_VERSION 31
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <fuse3/fuse.h>
#include <sys/stat.h>
#include <unicode/uclean.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

namespace {

// The backing folder, which every path is relative to.
int g_Root = -1;

// A name has at most 255 bytes, so at most 255 UTF-16 units; the canonical
// decomposition and the full case folding each make at most three times as
// many.
const int32_t c_NameUnits = 256;
const int32_t c_KeyUnits = 9 * c_NameUnits;

// What two names share when they are one file: "1" and the name's NFD,
// fully case-folded; "0" and the name's bytes where it is not UTF-8.
std::u16string Key(const std::string& s_Name) {
    UChar a_Utf16[c_NameUnits];
    UChar a_Nfd[c_KeyUnits];
    UChar a_Folded[c_KeyUnits];
    // Each ICU call does nothing once one before it has failed.
    UErrorCode e_Error = U_ZERO_ERROR;
    int32_t i_Utf16 = 0;
    u_strFromUTF8(a_Utf16, c_NameUnits, &i_Utf16, s_Name.data(), static_cast<int32_t>(s_Name.size()), &e_Error);
    const UNormalizer2* p_Nfd = unorm2_getNFDInstance(&e_Error);
    int32_t i_Nfd = unorm2_normalize(p_Nfd, a_Utf16, i_Utf16, a_Nfd, c_KeyUnits, &e_Error);
    int32_t i_Folded = u_strFoldCase(a_Folded, c_KeyUnits, a_Nfd, i_Nfd, U_FOLD_CASE_DEFAULT, &e_Error);
    if (U_SUCCESS(e_Error) != 0)
        return u"1" + std::u16string(a_Folded, static_cast<std::size_t>(i_Folded));
    std::u16string s_Raw = u"0";
    for (char c : s_Name)
        s_Raw.push_back(static_cast<char16_t>(static_cast<unsigned char>(c)));
    return s_Raw;
}

std::string Join(const std::string& s_Folder, const std::string& s_Name) {
    return s_Folder == "." ? s_Name : s_Folder + "/" + s_Name;
}

// Calls f_Each with each name in the backing folder s_Folder until it
// returns true. 0, or the error that kept the folder from being read.
int EachName(const std::string& s_Folder, const std::function<bool(const char*)>& f_Each) {
    int h_Folder = openat(g_Root, s_Folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* p_Dir = h_Folder < 0 ? nullptr : fdopendir(h_Folder);
    if (p_Dir == nullptr) {
        int i_Error = errno;
        if (h_Folder >= 0)
            close(h_Folder);
        return -i_Error;
    }
    while (const dirent* p_Entry = readdir(p_Dir)) {
        if (f_Each(p_Entry->d_name))
            break;
    }
    closedir(p_Dir);
    return 0;
}

// The name stored in the backing folder s_Folder that folds like s_Name, in
// s_Stored. -ENOENT where there is none.
int Match(const std::string& s_Folder, const std::string& s_Name, std::string& s_Stored) {
    // The name as spelled, where it is stored so, is the one: no other name
    // there folds like it.
    struct stat str_Stat;
    if (fstatat(g_Root, Join(s_Folder, s_Name).c_str(), &str_Stat, AT_SYMLINK_NOFOLLOW) == 0) {
        s_Stored = s_Name;
        return 0;
    }
    if (errno != ENOENT)
        return -errno;
    const std::u16string s_Key = Key(s_Name);
    bool b_Found = false;
    int i_Error = EachName(s_Folder, [&](const char* c_Name) {
        b_Found = Key(c_Name) == s_Key;
        if (b_Found)
            s_Stored = c_Name;
        return b_Found;
    });
    return i_Error != 0 ? i_Error : b_Found ? 0 : -ENOENT;
}

// Where c_Path ("/a/b") is in the backing folder: s_Real, each component as
// stored, the last as spelled where no name folds like it (b_Exists false).
int Resolve(const char* c_Path, std::string& s_Real, bool& b_Exists) {
    const std::string s_Path = c_Path;
    b_Exists = true;
    // Most paths come as stored: one look finds them, where each call to the
    // system costs.
    struct stat str_Stat;
    if (s_Path.size() > 1 && fstatat(g_Root, c_Path + 1, &str_Stat, AT_SYMLINK_NOFOLLOW) == 0) {
        s_Real = c_Path + 1;
        return 0;
    }
    s_Real = ".";
    for (std::size_t u_At = 1; u_At < s_Path.size();) {
        std::size_t u_End = s_Path.find('/', u_At);
        if (u_End == std::string::npos)
            u_End = s_Path.size();
        std::string s_Stored;
        const std::string s_Name = s_Path.substr(u_At, u_End - u_At);
        int i_Error = Match(s_Real, s_Name, s_Stored);
        if (i_Error == -ENOENT && u_End == s_Path.size()) {
            s_Stored = s_Name;
            b_Exists = false;
        } else if (i_Error != 0) {
            return i_Error;
        }
        s_Real = Join(s_Real, s_Stored);
        u_At = u_End + 1;
    }
    return 0;
}

// c_Path resolved to what is stored there; -ENOENT where nothing is.
int Existing(const char* c_Path, std::string& s_Real) {
    bool b_Exists = false;
    int i_Error = Resolve(c_Path, s_Real, b_Exists);
    return i_Error != 0 ? i_Error : b_Exists ? 0 : -ENOENT;
}

// c_Path resolved for a new name; -EEXIST where a name that folds like it is
// stored.
int Fresh(const char* c_Path, std::string& s_Real) {
    bool b_Exists = false;
    int i_Error = Resolve(c_Path, s_Real, b_Exists);
    return i_Error != 0 ? i_Error : b_Exists ? -EEXIST : 0;
}

// The answer to the kernel for a call that returned i_Result.
int Answer(long i_Result) {
    return i_Result < 0 ? -errno : 0;
}

void* Init(struct fuse_conn_info* /*p_Conn*/, struct fuse_config* p_Config) {
    // Every name is looked up here each time: the kernel would otherwise
    // answer for one spelling from what it learned of another.
    p_Config->entry_timeout = 0;
    p_Config->negative_timeout = 0;
    p_Config->attr_timeout = 0;
    // A file's bytes are the backing file's, whichever spelling opened it.
    p_Config->direct_io = 1;
    // Open files are read and written through their descriptors: a removed
    // one needs no hidden name.
    p_Config->hard_remove = 1;
    std::puts("mounted");
    std::fflush(stdout);
    return nullptr;
}

int GetAttr(const char* c_Path, struct stat* p_Stat, struct fuse_file_info* p_Info) {
    if (p_Info != nullptr)
        return Answer(fstat(static_cast<int>(p_Info->fh), p_Stat));
    std::string s_Real;
    int i_Error = Existing(c_Path, s_Real);
    return i_Error != 0 ? i_Error : Answer(fstatat(g_Root, s_Real.c_str(), p_Stat, AT_SYMLINK_NOFOLLOW));
}

int ReadDir(const char* c_Path, void* p_Buffer, fuse_fill_dir_t f_Fill, off_t /*i_Offset*/,
            struct fuse_file_info* /*p_Info*/, enum fuse_readdir_flags /*e_Flags*/) {
    std::string s_Real;
    int i_Error = Existing(c_Path, s_Real);
    if (i_Error != 0)
        return i_Error;
    return EachName(s_Real, [&](const char* c_Name) {
        return f_Fill(p_Buffer, c_Name, nullptr, 0, static_cast<fuse_fill_dir_flags>(0)) != 0;
    });
}

int Mkdir(const char* c_Path, mode_t u_Mode) {
    std::string s_Real;
    int i_Error = Fresh(c_Path, s_Real);
    return i_Error != 0 ? i_Error : Answer(mkdirat(g_Root, s_Real.c_str(), u_Mode));
}

// Opens the stored file, or creates it under the name as spelled; O_EXCL
// then fails with EEXIST by itself where a name that folds alike is stored.
int Create(const char* c_Path, mode_t u_Mode, struct fuse_file_info* p_Info) {
    std::string s_Real;
    bool b_Exists = false;
    int i_Error = Resolve(c_Path, s_Real, b_Exists);
    if (i_Error != 0)
        return i_Error;
    int h_File = openat(g_Root, s_Real.c_str(), p_Info->flags | O_CREAT | O_CLOEXEC, u_Mode);
    if (h_File < 0)
        return -errno;
    p_Info->fh = static_cast<std::uint64_t>(h_File);
    return 0;
}

int Open(const char* c_Path, struct fuse_file_info* p_Info) {
    std::string s_Real;
    int i_Error = Existing(c_Path, s_Real);
    if (i_Error != 0)
        return i_Error;
    int h_File = openat(g_Root, s_Real.c_str(), p_Info->flags | O_CLOEXEC);
    if (h_File < 0)
        return -errno;
    p_Info->fh = static_cast<std::uint64_t>(h_File);
    return 0;
}

int Read(const char* /*c_Path*/, char* p_Buffer, size_t u_Size, off_t i_Offset, struct fuse_file_info* p_Info) {
    ssize_t i_Got = pread(static_cast<int>(p_Info->fh), p_Buffer, u_Size, i_Offset);
    return i_Got < 0 ? -errno : static_cast<int>(i_Got);
}

int Write(const char* /*c_Path*/, const char* p_Data, size_t u_Size, off_t i_Offset, struct fuse_file_info* p_Info) {
    ssize_t i_Put = pwrite(static_cast<int>(p_Info->fh), p_Data, u_Size, i_Offset);
    return i_Put < 0 ? -errno : static_cast<int>(i_Put);
}

int Release(const char* /*c_Path*/, struct fuse_file_info* p_Info) {
    return Answer(close(static_cast<int>(p_Info->fh)));
}

int Unlink(const char* c_Path) {
    std::string s_Real;
    int i_Error = Existing(c_Path, s_Real);
    return i_Error != 0 ? i_Error : Answer(unlinkat(g_Root, s_Real.c_str(), 0));
}

int Rmdir(const char* c_Path) {
    std::string s_Real;
    int i_Error = Existing(c_Path, s_Real);
    return i_Error != 0 ? i_Error : Answer(unlinkat(g_Root, s_Real.c_str(), AT_REMOVEDIR));
}

int Link(const char* c_From, const char* c_To) {
    std::string s_From;
    std::string s_To;
    int i_Error = Existing(c_From, s_From);
    if (i_Error == 0)
        i_Error = Fresh(c_To, s_To);
    return i_Error != 0 ? i_Error : Answer(linkat(g_Root, s_From.c_str(), g_Root, s_To.c_str(), 0));
}

// Replaces what is stored under a name that folds like c_To, which keeps its
// stored name; RENAME_NOREPLACE refuses it. Only one request is served at a
// time, so nothing can come between the look and the rename.
int Rename(const char* c_From, const char* c_To, unsigned int u_Flags) {
    if ((u_Flags & ~static_cast<unsigned int>(RENAME_NOREPLACE)) != 0)
        return -EINVAL;
    std::string s_From;
    std::string s_To;
    bool b_There = false;
    int i_Error = Existing(c_From, s_From);
    if (i_Error == 0)
        i_Error = Resolve(c_To, s_To, b_There);
    if (i_Error == 0 && b_There && (u_Flags & RENAME_NOREPLACE) != 0)
        i_Error = -EEXIST;
    return i_Error != 0 ? i_Error : Answer(renameat(g_Root, s_From.c_str(), g_Root, s_To.c_str()));
}

}  // namespace

int main(int i_Argc, char** a_Argv) {
    if (i_Argc != 3) {
        std::fprintf(stderr, "usage: kvl_casefold_fs BACKING MOUNTPOINT\n");
        return 2;
    }
    g_Root = open(a_Argv[1], O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (g_Root < 0) {
        std::perror(a_Argv[1]);
        return 1;
    }
    struct fuse_operations str_Ops = {};
    str_Ops.init = Init;
    str_Ops.getattr = GetAttr;
    str_Ops.readdir = ReadDir;
    str_Ops.mkdir = Mkdir;
    str_Ops.create = Create;
    str_Ops.open = Open;
    str_Ops.read = Read;
    str_Ops.write = Write;
    str_Ops.release = Release;
    str_Ops.unlink = Unlink;
    str_Ops.rmdir = Rmdir;
    str_Ops.link = Link;
    str_Ops.rename = Rename;

    // Foreground, one request at a time: a lookup and the creation that
    // follows it are one step, as where a folder is locked while it changes.
    // auto_unmount leaves no dead mount behind if this process is killed.
    // Permissions are not checked by the kernel, which would otherwise ask
    // for the attributes of every folder on every path: the tests run as
    // root, whom they do not stop.
    char a_Foreground[] = "-f";
    char a_Single[] = "-s";
    char a_Options[] = "-o";
    char a_MountOptions[] = "auto_unmount,fsname=kvlcasefold,subtype=kvlcasefold";
    char* a_FuseArgv[] = {a_Argv[0], a_Foreground, a_Single, a_Options, a_MountOptions, a_Argv[2], nullptr};
    int i_Status = fuse_main(6, a_FuseArgv, &str_Ops, nullptr);
    close(g_Root);
    // ICU's caches freed, so that a leak check sees only leaks.
    u_cleanup();
    return i_Status;
}
