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

#include "extract_print.h"
#include "list_print.h"
#include "name_index.h"
#include "pack_format.h"
#include "unpack_messages.h"
#include "unpack_options.h"

namespace {

int RunUnpacker(int argc, char** argv) {
    Options str_Options;
    int i_Exit = -1;
    if (!ParseOptions(argc, argv, str_Options, i_Exit))
        return i_Exit >= 0 ? i_Exit : 1;
    PackFile32 str_File;
    PackFault str_Fault;
    if (!OpenPack32(str_Options.PackName, str_File, str_Fault)) {
        SayFault(str_Options.PackName, str_Fault);
        return 1;
    }
    // Extraction is the library's, which takes the pack over.
    if (str_Options.Mode == Command::Extract)
        return ExtractPack(str_File, str_Options) ? 0 : 1;
    // Names are looked up through an index of the pack's names, built only
    // where names are given.
    NameIndex32 str_Index;
    if (str_Options.NameCount > 0 && !BuildNameIndex32(str_File.Pack, str_Index)) {
        std::fputs("KVL:\tNot enough memory, aborting!\n", stderr);
        ClosePack32(str_File);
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
    return b_Ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    return RunUnpacker(argc, argv);
}
