// SPDX-License-Identifier: MIT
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
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "content_buffer.h"
#include "input_file.h"
#include "name_escape.h"
#include "pack_format.h"
#include "pack_save.h"
#include "pack_writer.h"
#include "stack_reserve.h"

namespace {

// Sets the fixed header values and takes a zeroed table for argc - 1 files.
bool StartPack(int argc, Korvel32& str_Pack) {
    StartPack32(str_Pack, static_cast<byte2>(argc - 1));
    str_Pack.FileList = static_cast<FileListElement32*>(std::calloc(str_Pack.FilesCount, sizeof(FileListElement32)));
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
            SayNamed("KVL:\tFile '", argv[i], "' doesn't exist!\n");
            return false;
        }
        if (u8_Size > c_MaxContentSize32) {
            SayNamed("KVL:\tFile '", argv[i], "' is too large, files must be under 4 GiB!\n");
            return false;
        }
        u8_Total += u8_Size;
        if (u8_Total > c_MaxContentSize32) {
            SayNamed("KVL:\tFile '", argv[i], "' makes the pack too large, all files together must be under 4 GiB!\n");
            return false;
        }
        str_Pack.FileList[i - 1].FileSize = static_cast<byte4>(u8_Size);
    }
    return true;
}

// Completes str_Entry, whose FileSize the probe set, for the open str_File
// and reads its bytes onto the end of the content, or prints why it cannot
// and returns false.
bool AddFile(const char* c_FileName, InputFile& str_File, FileListElement32& str_Entry, Korvel32& str_Pack,
             ContentBuffer& str_Content) {
    byte4 u4_Bufor = str_Entry.FileSize;
    str_Entry.Offset = str_Pack.FilesSize;
    str_Pack.FilesSize += u4_Bufor;

    std::string_view s_Bufor(c_FileName);
    if (s_Bufor.size() > c_NameSize) {
        SayNamed("KVL:\tFile '", c_FileName, "' has long name!\n");
        return false;
    }
    std::memcpy(str_Entry.FileName, s_Bufor.data(), s_Bufor.size());

    if (!GrowContent(str_Content, str_Pack.FilesSize)) {
        std::fputs("KVL:\tNot enough memory, aborting!\n", stderr);
        return false;
    }
    str_Pack.FilesContent = str_Content.Data;
    // An empty file is read too: it must be as empty as its size says.
    byte* p_Into = u4_Bufor == 0 ? nullptr : str_Content.Data + str_Entry.Offset;
    switch (ReadInput(str_File, p_Into, u4_Bufor)) {
    case ReadOutcome::Whole:
        return true;
    case ReadOutcome::Short:
        SayNamed("KVL:\tCan not read file '", c_FileName, "' whole, aborting!\n");
        return false;
    case ReadOutcome::Longer:
        SayNamed("KVL:\tFile '", c_FileName, "' changed while it was read, aborting!\n");
        return false;
    }
    return false;
}

// Reads every file named in argv[1..argc-1] into str_Pack, or prints why it
// cannot and returns false.
bool ReadPack(int argc, char** argv, Korvel32& str_Pack, ContentBuffer& str_Content) {
    for (int i = 1; i < argc; ++i) {
        InputFile str_File;
        if (!OpenInput(argv[i], str_File)) {
            SayNamed("KVL:\tCan not open file '", argv[i], "', aborting!\n");
            std::fputs("KVL:\tAll files should be ready for open!\n", stderr);
            return false;
        }
        bool b_Added = AddFile(argv[i], str_File, str_Pack.FileList[i - 1], str_Pack, str_Content);
        CloseInput(str_File);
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
    // The stack first, while nothing else takes memory: a tight limit must
    // end in this line, never in a fault deep in the run.
    if (!ReserveStack() || !StartPack(argc, str_Pack)) {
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
