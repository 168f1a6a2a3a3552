// SPDX-License-Identifier: MIT
#include "unpack_options.h"

#include <getopt.h>

#include <cstdio>
#include <cstring>

#include "extract_file.h"
#include "name_escape.h"
#include "unpack_messages.h"

namespace {

const char* const c_Usage =
    "Usage: kvlunpack [-o] [-S] [-v [-0]] [-C DIR] [-j N] PACK [NAME...]\n"
    "       kvlunpack -l [-v] [-0] PACK [FOLDER]\n"
    "       kvlunpack -t PACK\n"
    "       kvlunpack -p PACK NAME...\n"
    "Extract, list, test or print the files of a pack that kvlpack wrote.\n"
    "\n"
    "  -C, --directory=DIR  extract into DIR, an existing folder, not the current one\n"
    "  -o, --overwrite      replace files that are already there (never a folder)\n"
    "  -j, --jobs=N         extract with N workers (default: one per processor, at most 8)\n"
    "  -S, --sync           put each file on disk before it takes its name, and its folder\n"
    "                       after, so that a power cut leaves no file under its name unwhole\n"
    "  -l, --list           print the name of each file, in the pack's order, or with FOLDER only\n"
    "                       those directly in it, and each folder directly below it as 'PATH/'\n"
    "  -v, --verbose        with -l, print each file's size in bytes ('-' for a folder), a tab,\n"
    "                       then its name; when extracting, print each file's path below DIR\n"
    "  -0, --null           with -l or -v, print each name as stored, ended by a zero byte\n"
    "  -t, --test           check that the pack's header and table are whole\n"
    "  -p, --print          write the bytes of each file named NAME to standard output\n"
    "  -h, --help           print this help and exit\n"
    "      --version        print the version and exit\n";

// A misuse is said in one line, with where to find the usage.
const char* const c_SeeHelp = "KVL:\tSee 'kvlunpack --help' for the usage!\n";

void UsageFailure(const char* c_Line) {
    std::fputs(c_Line, stderr);
    std::fputs(c_SeeHelp, stderr);
}

const char* const c_WorkersWanted = "KVL:\tOption -j needs a number of workers from 1 to 64!\n";
static_assert(c_MaxWorkers == 64, "the message above gives the most workers");

// Reads the number of workers c_Text gives, from 1 to c_MaxWorkers, in
// decimal digits alone.
bool ParseWorkers(const char* c_Text, std::size_t& u_Workers) {
    std::size_t u_Value = 0;
    for (const char* p = c_Text; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9' || u_Value > c_MaxWorkers)
            return false;
        u_Value = u_Value * 10 + static_cast<std::size_t>(*p - '0');
    }
    if (c_Text[0] == '\0' || u_Value < 1 || u_Value > c_MaxWorkers)
        return false;
    u_Workers = u_Value;
    return true;
}

}  // namespace

bool ParseOptions(int argc, char** argv, Options& str_Options, int& i_Exit) {
    const option a_Long[] = {{"list", no_argument, nullptr, 'l'},       {"test", no_argument, nullptr, 't'},
                             {"print", no_argument, nullptr, 'p'},      {"verbose", no_argument, nullptr, 'v'},
                             {"null", no_argument, nullptr, '0'},       {"overwrite", no_argument, nullptr, 'o'},
                             {"sync", no_argument, nullptr, 'S'},       {"directory", required_argument, nullptr, 'C'},
                             {"jobs", required_argument, nullptr, 'j'}, {"help", no_argument, nullptr, 'h'},
                             {"version", no_argument, nullptr, 'V'},    {nullptr, 0, nullptr, 0}};
    // getopt's own messages are not KVL: lines; ours are printed instead.
    opterr = 0;
    i_Exit = -1;
    int i_Option = 0;
    // "+": options stop at the first operand, as POSIX has it on every system,
    // so that a NAME that starts with a dash is taken as a name.
    // c_Next is the argument getopt_long reads from: with "+" it takes them
    // in order, and one that starts with "--" is a long option.
    for (const char* c_Next = optind < argc ? argv[optind] : "";
         (i_Option = getopt_long(argc, argv, "+:ltpv0oShC:j:", a_Long, nullptr)) != -1;
         c_Next = optind < argc ? argv[optind] : "") {
        Command e_Mode = Command::Extract;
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
        case '0':
            str_Options.Raw = true;
            continue;
        case 'o':
            str_Options.Overwrite = true;
            continue;
        case 'S':
            str_Options.Sync = true;
            continue;
        case 'C':
            str_Options.Folder = optarg;
            str_Options.FolderGiven = true;
            continue;
        case 'j':
            if (!ParseWorkers(optarg, str_Options.Workers)) {
                UsageFailure(c_WorkersWanted);
                return false;
            }
            continue;
        case 'h':
            std::fputs(c_Usage, stdout);
            i_Exit = OutputWritten() ? 0 : 1;
            return false;
        case 'V':
            std::fputs("kvlunpack " KVL_VERSION "\n", stdout);
            i_Exit = OutputWritten() ? 0 : 1;
            return false;
        case ':':
            // Some systems' getopt_long say ':' of a value given to a long
            // option that takes none (--list=x) too: only -C takes one.
            if (optopt == 'C') {
                UsageFailure("KVL:\tOption -C needs a folder!\n");
                return false;
            }
            if (optopt == 'j') {
                UsageFailure(c_WorkersWanted);
                return false;
            }
            [[fallthrough]];
        default: {
            // A short option is named by its letter, which may stand in a
            // group (-lx); a long one by the whole argument, as given: for
            // --list=x getopt_long sets optopt to 'l', a letter not typed.
            char a_Short[3] = {'-', static_cast<char>(optopt), '\0'};
            bool b_Long = std::strncmp(c_Next, "--", 2) == 0;
            SayNamed("KVL:\tUnknown option '", b_Long ? c_Next : a_Short, "'!\n");
            std::fputs(c_SeeHelp, stderr);
            return false;
        }
        }
        if (str_Options.ModeGiven && str_Options.Mode != e_Mode) {
            UsageFailure("KVL:\tOnly one of -l, -t and -p can be given!\n");
            return false;
        }
        str_Options.Mode = e_Mode;
        str_Options.ModeGiven = true;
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
    if (str_Options.Mode != Command::Extract &&
        (str_Options.Overwrite || str_Options.FolderGiven || str_Options.Workers != 0)) {
        UsageFailure("KVL:\tOptions -C, -j and -o go with extraction only!\n");
        return false;
    }
    if (str_Options.Mode != Command::Extract && str_Options.Sync) {
        UsageFailure("KVL:\tOption -S goes with extraction only!\n");
        return false;
    }
    if (str_Options.Mode != Command::List && str_Options.Raw &&
        (str_Options.Mode != Command::Extract || !str_Options.Verbose)) {
        UsageFailure("KVL:\tOption -0 goes with -l or with -v only!\n");
        return false;
    }
    // -l takes one operand after the pack, the folder to list.
    if (str_Options.Mode == Command::List && str_Options.NameCount > 0) {
        str_Options.ListFolder = str_Options.Names[0];
        ++str_Options.Names;
        --str_Options.NameCount;
    }
    bool b_TakesNames = str_Options.Mode == Command::Print || str_Options.Mode == Command::Extract;
    if (!b_TakesNames && str_Options.NameCount > 0) {
        SayNamed("KVL:\tUnexpected operand '", str_Options.Names[0], "'!\n");
        std::fputs(c_SeeHelp, stderr);
        return false;
    }
    return true;
}
