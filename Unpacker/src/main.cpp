// SPDX-License-Identifier: MIT
// kvlunpack: lists, checks and prints the files of a pack that kvlpack wrote.
//
// Every command opens the pack and checks its header and table first, so that
// nothing reaches standard output from a pack that is not valid. Standard
// output carries only the listing or the files' bytes; messages go to standard
// error; the exit status is 0 when everything asked was done and 1 otherwise.
#include <getopt.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "name_escape.h"
#include "pack_format.h"

namespace {

const char* const c_Usage =
    "Usage: kvlunpack -l [-v] PACK\n"
    "       kvlunpack -t PACK\n"
    "       kvlunpack -p PACK NAME...\n"
    "List, test or print the files of a pack that kvlpack wrote.\n"
    "\n"
    "  -l, --list     print the name of each file, in the pack's order\n"
    "  -v, --verbose  with -l, print each file's size in bytes, a tab, then its name\n"
    "  -t, --test     check that the pack is valid\n"
    "  -p, --print    write the bytes of each file named NAME to standard output\n"
    "      --help     print this help and exit\n"
    "      --version  print the version and exit\n";

// The content goes out a block at a time: peak memory does not depend on the
// size of what is printed.
const std::size_t c_BlockSize = std::size_t(1) << 20;

enum class Command { None, List, Test, Print };

struct Options {
    Command Mode = Command::None;
    bool Verbose = false;
    const char* PackName = nullptr;
    char** Names = nullptr;  // the NAME operands of -p
    int NameCount = 0;
};

void UsageFailure(const char* c_Line) {
    std::fputs(c_Line, stderr);
    std::fputs(c_Usage, stderr);
}

// Says why str_Fault stopped the pack c_PackName from opening.
void SayFault(const char* c_PackName, const PackFault& str_Fault) {
    const char* c_Head = "KVL:\tPack '";
    switch (str_Fault.Kind) {
    case PackFaultKind::Open:
        SayNamed("KVL:\tCan not open pack '", c_PackName, "'!\n");
        return;
    case PackFaultKind::Read:
        SayNamed("KVL:\tCan not read pack '", c_PackName, "'!\n");
        return;
    case PackFaultKind::Memory:
        std::fputs("KVL:\tNot enough memory, aborting!\n", stderr);
        return;
    case PackFaultKind::Invalid:
    case PackFaultKind::None:
        break;
    }
    char a_Tail[sizeof str_Fault.Text + 32];
    std::snprintf(a_Tail, sizeof a_Tail, "' is not valid: %s!\n", str_Fault.Text);
    SayNamed(c_Head, c_PackName, a_Tail);
}

// True when standard output took every byte written to it.
bool OutputWritten() {
    if (std::fflush(stdout) == 0 && std::ferror(stdout) == 0)
        return true;
    std::fputs("KVL:\tCan not write to standard output!\n", stderr);
    return false;
}

// Fills str_Options from the command line, or says what is wrong with it and
// returns false. i_Exit is set when the run ends here (--help, --version).
bool ParseOptions(int argc, char** argv, Options& str_Options, int& i_Exit) {
    const option a_Long[] = {{"list", no_argument, nullptr, 'l'},
                             {"test", no_argument, nullptr, 't'},
                             {"print", no_argument, nullptr, 'p'},
                             {"verbose", no_argument, nullptr, 'v'},
                             {"help", no_argument, nullptr, 'h'},
                             {"version", no_argument, nullptr, 'V'},
                             {nullptr, 0, nullptr, 0}};
    // getopt's own messages are not KVL: lines; ours are printed instead.
    opterr = 0;
    i_Exit = -1;
    int i_Option = 0;
    // "+": options stop at the first operand, as POSIX has it on every system,
    // so that a NAME that starts with a dash is taken as a name.
    // c_Next is the argument getopt_long reads from: with "+" it takes them
    // in order, and one that starts with "--" is a long option.
    for (const char* c_Next = optind < argc ? argv[optind] : "";
         (i_Option = getopt_long(argc, argv, "+ltpv", a_Long, nullptr)) != -1;
         c_Next = optind < argc ? argv[optind] : "") {
        Command e_Mode = Command::None;
        switch (i_Option) {
        case 'l':
            e_Mode = Command::List;
            break;
        case 't':
            e_Mode = Command::Test;
            break;
        case 'p':
            e_Mode = Command::Print;
            break;
        case 'v':
            str_Options.Verbose = true;
            continue;
        case 'h':
            std::fputs(c_Usage, stdout);
            i_Exit = OutputWritten() ? 0 : 1;
            return false;
        case 'V':
            std::fputs("kvlunpack " KVL_VERSION "\n", stdout);
            i_Exit = OutputWritten() ? 0 : 1;
            return false;
        default: {
            // A short option is named by its letter, which may stand in a
            // group (-lx); a long one by the whole argument, as given: for
            // --list=x getopt_long sets optopt to 'l', a letter not typed.
            char a_Short[3] = {'-', static_cast<char>(optopt), '\0'};
            bool b_Long = std::strncmp(c_Next, "--", 2) == 0;
            SayNamed("KVL:\tUnknown option '", b_Long ? c_Next : a_Short, "'!\n");
            std::fputs(c_Usage, stderr);
            return false;
        }
        }
        if (str_Options.Mode != Command::None && str_Options.Mode != e_Mode) {
            UsageFailure("KVL:\tOnly one of -l, -t and -p can be given!\n");
            return false;
        }
        str_Options.Mode = e_Mode;
    }
    if (str_Options.Mode == Command::None) {
        UsageFailure("KVL:\tOne of -l, -t and -p must be given!\n");
        return false;
    }
    if (optind >= argc) {
        UsageFailure("KVL:\tA pack must be named!\n");
        return false;
    }
    str_Options.PackName = argv[optind];
    str_Options.Names = argv + optind + 1;
    str_Options.NameCount = argc - optind - 1;
    if (str_Options.Mode == Command::Print && str_Options.NameCount == 0) {
        UsageFailure("KVL:\tThe files to print must be named!\n");
        return false;
    }
    if (str_Options.Mode != Command::Print && str_Options.NameCount > 0) {
        SayNamed("KVL:\tUnexpected operand '", str_Options.Names[0], "'!\n");
        std::fputs(c_Usage, stderr);
        return false;
    }
    return true;
}

bool List(const PackFile32& str_File, bool b_Verbose) {
    for (byte2 i = 0; i < str_File.Pack.FilesCount; ++i) {
        const FileListElement32& str_Entry = str_File.Pack.FileList[i];
        char a_Size[16] = "";
        if (b_Verbose)
            std::snprintf(a_Size, sizeof a_Size, "%lu\t", static_cast<unsigned long>(str_Entry.FileSize));
        PutNamed(stdout, a_Size, reinterpret_cast<const char*>(str_Entry.FileName), EntryNameSize32(str_Entry), "\n");
    }
    return OutputWritten();
}

// True when the stored name of str_Entry is c_Name, byte for byte.
bool NameIs(const FileListElement32& str_Entry, const char* c_Name) {
    std::size_t u_Size = std::strlen(c_Name);
    return u_Size == EntryNameSize32(str_Entry) && std::memcmp(str_Entry.FileName, c_Name, u_Size) == 0;
}

// Writes the bytes of entry u2_Index to standard output through p_Block.
bool PrintEntry(const PackFile32& str_File, byte2 u2_Index, byte* p_Block, const char* c_PackName) {
    byte8 u8_Size = str_File.Pack.FileList[u2_Index].FileSize;
    for (byte8 u8_Done = 0; u8_Done < u8_Size;) {
        std::size_t u_Step =
            u8_Size - u8_Done < c_BlockSize ? static_cast<std::size_t>(u8_Size - u8_Done) : c_BlockSize;
        if (!ReadEntry32(str_File, u2_Index, u8_Done, p_Block, u_Step)) {
            SayNamed("KVL:\tCan not read pack '", c_PackName, "'!\n");
            return false;
        }
        if (std::fwrite(p_Block, 1, u_Step, stdout) != u_Step)
            return OutputWritten();
        u8_Done += u_Step;
    }
    return true;
}

bool Print(const PackFile32& str_File, const Options& str_Options) {
    byte* p_Block = static_cast<byte*>(std::malloc(c_BlockSize));
    if (isNULL(p_Block)) {
        std::fputs("KVL:\tNot enough memory, aborting!\n", stderr);
        return false;
    }
    bool b_Ok = true;
    for (int n = 0; n < str_Options.NameCount; ++n) {
        const char* c_Name = str_Options.Names[n];
        bool b_Found = false;
        for (byte2 i = 0; i < str_File.Pack.FilesCount; ++i) {
            if (!NameIs(str_File.Pack.FileList[i], c_Name))
                continue;
            b_Found = true;
            if (!PrintEntry(str_File, i, p_Block, str_Options.PackName)) {
                std::free(p_Block);
                return false;
            }
        }
        if (!b_Found) {
            // What was printed for the names before goes out before the
            // message, in the order things happened.
            std::fflush(stdout);
            SayNamed("KVL:\tFile '", c_Name, "' is not in the pack!\n");
            b_Ok = false;
        }
    }
    std::free(p_Block);
    return OutputWritten() && b_Ok;
}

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
    bool b_Ok = false;
    switch (str_Options.Mode) {
    case Command::List:
        b_Ok = List(str_File, str_Options.Verbose);
        break;
    case Command::Test: {
        char a_Tail[96];
        std::snprintf(a_Tail, sizeof a_Tail, "' is valid: %u files, %lu bytes!\n",
                      static_cast<unsigned>(str_File.Pack.FilesCount),
                      static_cast<unsigned long>(str_File.Pack.FilesSize));
        SayNamed("KVL:\tPack '", str_Options.PackName, a_Tail);
        b_Ok = true;
        break;
    }
    case Command::Print:
        b_Ok = Print(str_File, str_Options);
        break;
    case Command::None:
        break;
    }
    ClosePack32(str_File);
    return b_Ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    return RunUnpacker(argc, argv);
}
