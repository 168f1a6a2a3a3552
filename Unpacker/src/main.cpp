// SPDX-License-Identifier: MIT
// kvlunpack: lists, checks, prints and extracts the files of a pack that
// kvlpack wrote.
//
// Every command opens the pack and checks its header and table first, so that
// nothing reaches standard output, and no file is created, from a pack that is
// not valid. Standard output carries only the listing or the files' bytes;
// messages go to standard error; the exit status is 0 when everything asked
// was done and 1 otherwise.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "extract_print.h"
#include "list_print.h"
#include "name_index.h"
#include "pack_format.h"
#include "unpack_messages.h"
#include "unpack_options.h"

namespace {

// Reads standard input to its end into *p_Bytes (malloc'd, the caller's to
// free), since a pipe can be read neither twice nor at an offset. False with
// str_Fault filled (Memory, or Read) otherwise.
bool ReadStandardInput(byte*& p_Bytes, byte8& u8_Size, PackFault& str_Fault) {
    const std::size_t c_Block = std::size_t{1} << 20;
    std::size_t u_Room = 0;
    u8_Size = 0;
    for (;;) {
        if (u8_Size == u_Room) {
            byte* p_More = static_cast<byte*>(std::realloc(p_Bytes, u_Room + c_Block));
            if (isNULL(p_More)) {
                str_Fault.Kind = PackFaultKind::Memory;
                return false;
            }
            p_Bytes = p_More;
            u_Room += c_Block;
        }
        std::size_t u_Got = std::fread(p_Bytes + u8_Size, 1, u_Room - static_cast<std::size_t>(u8_Size), stdin);
        u8_Size += u_Got;
        if (u_Got == 0 || std::feof(stdin) != 0)
            break;
    }
    if (std::ferror(stdin) == 0)
        return true;
    str_Fault.Kind = PackFaultKind::Read;
    std::snprintf(str_Fault.Text, sizeof str_Fault.Text, "%s", "input/output error");
    return false;
}

// Opens the pack the command line names: the file, or, for "-", the bytes
// of standard input, read into *p_Input (the caller's to free), with the
// same checks.
bool OpenNamedPack(const char* c_PackName, PackFile32& str_File, byte*& p_Input, PackFault& str_Fault) {
    if (std::strcmp(c_PackName, "-") != 0)
        return OpenPack32(c_PackName, str_File, str_Fault);
    byte8 u8_Size = 0;
    return ReadStandardInput(p_Input, u8_Size, str_Fault) && OpenPackMemory32(p_Input, u8_Size, str_File, str_Fault);
}

int RunUnpacker(int argc, char** argv) {
    Options str_Options;
    int i_Exit = -1;
    if (!ParseOptions(argc, argv, str_Options, i_Exit))
        return i_Exit >= 0 ? i_Exit : 1;
    PackFile32 str_File;
    PackFault str_Fault;
    byte* p_Input = nullptr;
    if (!OpenNamedPack(str_Options.PackName, str_File, p_Input, str_Fault)) {
        SayFault(str_Options.PackName, str_Fault);
        std::free(p_Input);
        return 1;
    }
    // Extraction is the library's, which takes the pack over (but not the
    // bytes of standard input, which stay this function's to free).
    if (str_Options.Mode == Command::Extract) {
        bool b_Extracted = ExtractPack(str_File, str_Options);
        std::free(p_Input);
        return b_Extracted ? 0 : 1;
    }
    // Names are looked up through an index of the pack's names, built only
    // where names are given.
    NameIndex32 str_Index;
    if (str_Options.NameCount > 0 && !BuildNameIndex32(str_File.Pack, str_Index)) {
        std::fputs("KVL:\tNot enough memory, aborting!\n", stderr);
        ClosePack32(str_File);
        std::free(p_Input);
        return 1;
    }
    bool b_Ok = false;
    switch (str_Options.Mode) {
    case Command::List:
        b_Ok = List(str_File, str_Options);
        break;
    case Command::Test:
        SayPackChecked(str_Options.PackName, str_File.Pack);
        b_Ok = true;
        break;
    case Command::Print:
        b_Ok = Print(str_File, str_Index, str_Options);
        break;
    case Command::Extract:
        break;
    }
    FreeNameIndex32(str_Index);
    ClosePack32(str_File);
    std::free(p_Input);
    return b_Ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    return RunUnpacker(argc, argv);
}
