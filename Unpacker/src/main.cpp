// SPDX-License-Identifier: MIT
// kvlunpack: lists, checks, prints and extracts the files of a pack that
// kvlpack wrote.
//
// Every command opens the pack and checks its header and table first, so that
// nothing reaches standard output, and no file is created, from a pack that is
// not valid. Standard output carries only the listing or the files' bytes;
// messages go to standard error; the exit status is 0 when everything asked
// was done and 1 otherwise.
#include <getopt.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "extract_file.h"
#include "extract_order.h"
#include "extract_path.h"
#include "name_escape.h"
#include "name_index.h"
#include "pack_format.h"
#include "worker_threads.h"

namespace {

const char* const c_Usage =
    "Usage: kvlunpack [-o] [-C DIR] [-j N] PACK [NAME...]\n"
    "       kvlunpack -l [-v] [-0] PACK\n"
    "       kvlunpack -t PACK\n"
    "       kvlunpack -p PACK NAME...\n"
    "Extract, list, test or print the files of a pack that kvlpack wrote.\n"
    "\n"
    "  -C, --directory=DIR  extract into DIR, an existing folder, not the current one\n"
    "  -o, --overwrite      replace files that are already there (never a folder)\n"
    "  -j, --jobs=N         extract with N workers (default: one per processor, at most 8)\n"
    "  -l, --list           print the name of each file, in the pack's order\n"
    "  -v, --verbose        with -l, print each file's size in bytes, a tab, then its name\n"
    "  -0, --null           with -l, print each name as stored, ended by a zero byte\n"
    "  -t, --test           check that the pack's header and table are whole\n"
    "  -p, --print          write the bytes of each file named NAME to standard output\n"
    "  -h, --help           print this help and exit\n"
    "      --version        print the version and exit\n";

// The content goes out a block at a time: peak memory does not depend on the
// size of what is printed.
const std::size_t c_BlockSize = std::size_t(1) << 20;

// Workers beyond this gain little where they all create files on one disk;
// -j asks for more.
const std::size_t c_DefaultWorkers = 8;

enum class Command { Extract, List, Test, Print };

struct Options {
    Command Mode = Command::Extract;
    bool ModeGiven = false;
    bool Verbose = false;
    bool Raw = false;  // -0: names as stored, each ended by a zero byte
    bool Overwrite = false;
    const char* Folder = ".";
    bool FolderGiven = false;
    std::size_t Workers = 0;  // 0: one per processor, at most c_DefaultWorkers
    const char* PackName = nullptr;
    char** Names = nullptr;  // the NAME operands of -p and of extraction
    int NameCount = 0;
};

// A misuse is said in one line, with where to find the usage.
const char* const c_SeeHelp = "KVL:\tSee 'kvlunpack --help' for the usage!\n";

void UsageFailure(const char* c_Line) {
    std::fputs(c_Line, stderr);
    std::fputs(c_SeeHelp, stderr);
}

// Says that the pack c_PackName cannot be opened or read (c_Head), with the
// reason the library gives in the words extraction uses for its own; the
// line ends after the name for a reason the system does not give.
void SayPackFile(const char* c_Head, const char* c_PackName, const PackFault& str_Fault) {
    bool b_Reason = str_Fault.Kind != PackFaultKind::Open && str_Fault.Kind != PackFaultKind::Misuse;
    char a_Tail[sizeof str_Fault.Text + 32];
    std::snprintf(a_Tail, sizeof a_Tail, "': %s!\n", str_Fault.Text);
    SayNamed(c_Head, c_PackName, b_Reason ? a_Tail : "'!\n");
}

// Says why str_Fault stopped the pack c_PackName from opening.
void SayFault(const char* c_PackName, const PackFault& str_Fault) {
    switch (str_Fault.Kind) {
    case PackFaultKind::Missing:
    case PackFaultKind::Folder:
    case PackFaultKind::NoPermission:
    case PackFaultKind::NotAFile:
    case PackFaultKind::Open:
    case PackFaultKind::Misuse:
        SayPackFile("KVL:\tCan not open pack '", c_PackName, str_Fault);
        return;
    case PackFaultKind::Read:
    case PackFaultKind::Shrank:
        SayPackFile("KVL:\tCan not read pack '", c_PackName, str_Fault);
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
    SayNamed("KVL:\tPack '", c_PackName, a_Tail);
}

// True when standard output took every byte written to it.
bool OutputWritten() {
    if (std::fflush(stdout) == 0 && std::ferror(stdout) == 0)
        return true;
    std::fputs("KVL:\tCan not write to standard output!\n", stderr);
    return false;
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

// Fills str_Options from the command line, or says what is wrong with it and
// returns false. i_Exit is set when the run ends here (--help, --version).
bool ParseOptions(int argc, char** argv, Options& str_Options, int& i_Exit) {
    const option a_Long[] = {{"list", no_argument, nullptr, 'l'},
                             {"test", no_argument, nullptr, 't'},
                             {"print", no_argument, nullptr, 'p'},
                             {"verbose", no_argument, nullptr, 'v'},
                             {"null", no_argument, nullptr, '0'},
                             {"overwrite", no_argument, nullptr, 'o'},
                             {"directory", required_argument, nullptr, 'C'},
                             {"jobs", required_argument, nullptr, 'j'},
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
         (i_Option = getopt_long(argc, argv, "+:ltpv0ohC:j:", a_Long, nullptr)) != -1;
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
    if (str_Options.Mode != Command::List && str_Options.Raw) {
        UsageFailure("KVL:\tOption -0 goes with -l only!\n");
        return false;
    }
    bool b_TakesNames = str_Options.Mode == Command::Print || str_Options.Mode == Command::Extract;
    if (!b_TakesNames && str_Options.NameCount > 0) {
        SayNamed("KVL:\tUnexpected operand '", str_Options.Names[0], "'!\n");
        std::fputs(c_SeeHelp, stderr);
        return false;
    }
    return true;
}

// Lists the names, escaped for a reader, one a line; with b_Raw, as stored,
// each ended by a zero byte, for a program to read.
bool List(const PackFile32& str_File, bool b_Verbose, bool b_Raw) {
    for (byte2 i = 0; i < str_File.Pack.FilesCount; ++i) {
        const FileListElement32& str_Entry = str_File.Pack.FileList[i];
        const char* p_Name = reinterpret_cast<const char*>(str_Entry.FileName);
        char a_Size[16] = "";
        if (b_Verbose)
            std::snprintf(a_Size, sizeof a_Size, "%lu\t", static_cast<unsigned long>(str_Entry.FileSize));
        if (!b_Raw) {
            PutNamed(stdout, a_Size, p_Name, EntryNameSize32(str_Entry), "\n");
            continue;
        }
        std::fputs(a_Size, stdout);
        std::fwrite(p_Name, 1, EntryNameSize32(str_Entry), stdout);
        std::fputc('\0', stdout);
    }
    return OutputWritten();
}

// Gathers into a_Entries, in table order, every entry stored under c_Name,
// byte for byte; returns how many there are. a_Entries holds room for every
// entry of the pack.
std::size_t EntriesNamed(const Korvel32& str_Pack, const NameIndex32& str_Index, const char* c_Name, byte2* a_Entries) {
    std::size_t u_Count = 0;
    for (long i = FindName32(str_Pack, str_Index, c_Name, std::strlen(c_Name)); i >= 0;
         i = PreviousName32(str_Pack, str_Index, static_cast<std::size_t>(i)))
        a_Entries[u_Count++] = static_cast<byte2>(i);
    std::reverse(a_Entries, a_Entries + u_Count);
    return u_Count;
}

// Writes the bytes of entry u2_Index to standard output through p_Block.
bool PrintEntry(const PackFile32& str_File, byte2 u2_Index, byte* p_Block, const char* c_PackName) {
    byte8 u8_Size = str_File.Pack.FileList[u2_Index].FileSize;
    for (byte8 u8_Done = 0; u8_Done < u8_Size;) {
        std::size_t u_Step =
            u8_Size - u8_Done < c_BlockSize ? static_cast<std::size_t>(u8_Size - u8_Done) : c_BlockSize;
        PackFault str_Fault;
        if (!ReadEntry32(str_File, u2_Index, u8_Done, p_Block, u_Step, &str_Fault)) {
            // What was printed before goes out before the message.
            std::fflush(stdout);
            SayPackFile("KVL:\tCan not read pack '", c_PackName, str_Fault);
            return false;
        }
        if (std::fwrite(p_Block, 1, u_Step, stdout) != u_Step)
            return OutputWritten();
        u8_Done += u_Step;
    }
    return true;
}

bool Print(const PackFile32& str_File, const NameIndex32& str_Index, const Options& str_Options) {
    byte* p_Block = static_cast<byte*>(std::malloc(c_BlockSize));
    // calloc of 0 may give null; one element more keeps every result real.
    byte2* a_Entries = static_cast<byte2*>(std::calloc(str_File.Pack.FilesCount + 1U, sizeof(byte2)));
    if (isNULL(p_Block) || isNULL(a_Entries)) {
        std::free(p_Block);
        std::free(a_Entries);
        std::fputs("KVL:\tNot enough memory, aborting!\n", stderr);
        return false;
    }
    bool b_Ok = true;
    for (int n = 0; n < str_Options.NameCount; ++n) {
        const char* c_Name = str_Options.Names[n];
        std::size_t u_Found = EntriesNamed(str_File.Pack, str_Index, c_Name, a_Entries);
        for (std::size_t k = 0; k < u_Found; ++k) {
            if (!PrintEntry(str_File, a_Entries[k], p_Block, str_Options.PackName)) {
                std::free(p_Block);
                std::free(a_Entries);
                return false;
            }
        }
        if (u_Found == 0) {
            // What was printed for the names before goes out before the
            // message, in the order things happened.
            std::fflush(stdout);
            SayNamed("KVL:\tFile '", c_Name, "' is not in the pack!\n");
            b_Ok = false;
        }
    }
    std::free(p_Block);
    std::free(a_Entries);
    return OutputWritten() && b_Ok;
}

// Prints c_Head, the stored name of str_Entry and c_Tail on standard error.
void SayEntry(const char* c_Head, const FileListElement32& str_Entry, const char* c_Tail) {
    PutNamed(stderr, c_Head, reinterpret_cast<const char*>(str_Entry.FileName), EntryNameSize32(str_Entry), c_Tail);
}

// Why an entry is not extracted, for each refusal of its name.
const char* RefusalTail(PathVerdict e_Verdict) {
    switch (e_Verdict) {
    case PathVerdict::Empty:
        return "' leaves no name once its leading parts are removed, not extracted!\n";
    case PathVerdict::Folder:
        return "' names a folder, not extracted!\n";
    case PathVerdict::ClimbsOut:
        return "' holds a '..' component, not extracted!\n";
    case PathVerdict::WindowsName:
        return "' holds a name Windows can not hold, not extracted!\n";
    case PathVerdict::Allowed:
        break;
    }
    return "' is not extracted!\n";
}

// The end of the line of an entry that failed, with the reason where the
// system gave one that every platform shares.
const char* FailureTail(ExtractFailure e_Failure) {
    switch (e_Failure) {
    case ExtractFailure::NoPermission:
        return "': permission denied!\n";
    case ExtractFailure::NoSpace:
        return "': no space left on the device!\n";
    case ExtractFailure::TooLarge:
        return "': file too large!\n";
    case ExtractFailure::ReadOnly:
        return "': read-only file system!\n";
    case ExtractFailure::ReadingPack:
        return "': the pack can not be read!\n";
    case ExtractFailure::PackShrank:
        return "': the pack is shorter than when it was opened!\n";
    case ExtractFailure::TooManyFiles:
        return "': too many open files!\n";
    case ExtractFailure::Unknown:
        break;
    }
    return "'!\n";
}

// Says why entry str_Entry was not extracted, for each outcome of creating
// it.
void SayOutcome(const FileListElement32& str_Entry, ExtractOutcome e_Outcome, ExtractFailure e_Failure) {
    const char* c_Tail = nullptr;
    switch (e_Outcome) {
    case ExtractOutcome::LinkInPath:
        c_Tail = "' would be extracted through a link, not extracted!\n";
        break;
    case ExtractOutcome::FileInPath:
        c_Tail = "' needs a folder where a file is, not extracted!\n";
        break;
    case ExtractOutcome::Exists:
        c_Tail = "' is already there, not replaced (-o replaces it)!\n";
        break;
    case ExtractOutcome::FolderThere:
        c_Tail = "' is a folder there, not replaced!\n";
        break;
    case ExtractOutcome::Failed:
    case ExtractOutcome::Done:
        break;
    }
    if (c_Tail == nullptr)
        SayEntry("KVL:\tCan not extract file '", str_Entry, FailureTail(e_Failure));
    else
        SayEntry("KVL:\tFile '", str_Entry, c_Tail);
}

// The entries to extract and where each goes: Paths[i] is entry i's path,
// Previous[i] the last entry before it that goes to the same path (or -1),
// Owned[i] whether the file at entry i's path is one this run extracted
// (before entry i's turn, then after it), Wanted[i] whether it is to be
// extracted at all.
struct ExtractPlan {
    ExtractPath* Paths = nullptr;
    int* Previous = nullptr;
    bool* Owned = nullptr;
    bool* Wanted = nullptr;
};

void FreePlan(ExtractPlan& str_Plan) {
    std::free(str_Plan.Paths);
    std::free(str_Plan.Previous);
    std::free(str_Plan.Owned);
    std::free(str_Plan.Wanted);
    str_Plan = ExtractPlan{};
}

// Maps every entry's name and finds the entries that share a path, so that a
// later one replaces a file this run extracted, and nothing else.
bool MakePlan(const Korvel32& str_Pack, ExtractPlan& str_Plan) {
    std::size_t u_Count = str_Pack.FilesCount;
    // calloc of 0 may give null; one element more keeps every result real.
    str_Plan.Paths = static_cast<ExtractPath*>(std::calloc(u_Count + 1, sizeof(ExtractPath)));
    str_Plan.Previous = static_cast<int*>(std::calloc(u_Count + 1, sizeof(int)));
    str_Plan.Owned = static_cast<bool*>(std::calloc(u_Count + 1, sizeof(bool)));
    str_Plan.Wanted = static_cast<bool*>(std::calloc(u_Count + 1, sizeof(bool)));
    int* a_Order = static_cast<int*>(std::calloc(u_Count + 1, sizeof(int)));
    if (isNULL(str_Plan.Paths) || isNULL(str_Plan.Previous) || isNULL(str_Plan.Owned) || isNULL(str_Plan.Wanted) ||
        isNULL(a_Order)) {
        std::free(a_Order);
        return false;
    }
    for (std::size_t i = 0; i < u_Count; ++i) {
        const FileListElement32& str_Entry = str_Pack.FileList[i];
        str_Plan.Paths[i] = MapStoredName(reinterpret_cast<const char*>(str_Entry.FileName), EntryNameSize32(str_Entry),
                                          c_WindowsNameRules);
        str_Plan.Previous[i] = -1;
        a_Order[i] = static_cast<int>(i);
    }
    // Entries sorted by path, and by table order within one path.
    const ExtractPath* a_Paths = str_Plan.Paths;
    std::sort(a_Order, a_Order + u_Count, [a_Paths](int a, int b) {
        int i_Cmp = std::strcmp(a_Paths[a].Path, a_Paths[b].Path);
        return i_Cmp != 0 ? i_Cmp < 0 : a < b;
    });
    for (std::size_t k = 1; k < u_Count; ++k) {
        int i_This = a_Order[k];
        int i_Before = a_Order[k - 1];
        if (a_Paths[i_This].Verdict == PathVerdict::Allowed &&
            std::strcmp(a_Paths[i_This].Path, a_Paths[i_Before].Path) == 0)
            str_Plan.Previous[i_This] = i_Before;
    }
    std::free(a_Order);
    return true;
}

// Marks the entries named by the NAME operands; says which NAME is in no
// entry. True when every NAME is.
bool ChooseEntries(const Korvel32& str_Pack, const NameIndex32& str_Index, const Options& str_Options,
                   ExtractPlan& str_Plan) {
    bool b_All = true;
    for (std::size_t i = 0; i < str_Pack.FilesCount; ++i)
        str_Plan.Wanted[i] = str_Options.NameCount == 0;
    for (int n = 0; n < str_Options.NameCount; ++n) {
        const char* c_Name = str_Options.Names[n];
        long i_Entry = FindName32(str_Pack, str_Index, c_Name, std::strlen(c_Name));
        for (long i = i_Entry; i >= 0; i = PreviousName32(str_Pack, str_Index, static_cast<std::size_t>(i)))
            str_Plan.Wanted[i] = true;
        if (i_Entry < 0) {
            SayNamed("KVL:\tFile '", str_Options.Names[n], "' is not in the pack!\n");
            b_All = false;
        }
    }
    return b_All;
}

// What became of an entry to extract, said once every entry before it has
// been: refused for its name (Verdict), or created with Outcome.
struct EntryResult {
    PathVerdict Verdict = PathVerdict::Allowed;
    ExtractOutcome Outcome = ExtractOutcome::Done;
    ExtractFailure Failure = ExtractFailure::Unknown;
};

// Says what became of str_Entry, unless it was extracted. True when it was.
bool SayResult(const FileListElement32& str_Entry, const EntryResult& str_Result) {
    if (str_Result.Verdict != PathVerdict::Allowed) {
        SayEntry("KVL:\tFile '", str_Entry, RefusalTail(str_Result.Verdict));
        return false;
    }
    if (str_Result.Outcome != ExtractOutcome::Done) {
        SayOutcome(str_Entry, str_Result.Outcome, str_Result.Failure);
        return false;
    }
    return true;
}

// Under a low limit of open files (ulimit -n), workers may hold between them
// every descriptor the process may have, so that an open one worker alone
// would get fails for another. Several workers therefore create files
// through a gate: any number at once while the descriptors last; a file that
// failed for want of them is created again alone, once every other file in
// progress is done, the other workers held off until it is. Its result, made
// or failed, is then what one worker gets. Passing the gate costs two atomic
// operations; only a worker that waits takes the lock, and no worker waits
// while it holds a descriptor.
struct FileGate {
    // The files in progress, and c_GateClosed while one is created alone.
    std::atomic<std::size_t> State{0};
    std::mutex Lock;
    std::condition_variable Changed;
};

const std::size_t c_GateClosed = ~(~std::size_t(0) >> 1);

// Counts out a file whose descriptors are all closed.
void LeaveGate(FileGate& str_Gate) {
    // A worker waiting to create a file alone may wait for this one.
    if ((str_Gate.State.fetch_sub(1) & c_GateClosed) != 0) {
        std::lock_guard<std::mutex> u_Held(str_Gate.Lock);
        str_Gate.Changed.notify_all();
    }
}

// Counts in a file about to be created; waits while one is created alone.
void EnterGate(FileGate& str_Gate) {
    while ((str_Gate.State.fetch_add(1) & c_GateClosed) != 0) {
        LeaveGate(str_Gate);
        std::unique_lock<std::mutex> u_Held(str_Gate.Lock);
        str_Gate.Changed.wait(u_Held, [&str_Gate] { return (str_Gate.State & c_GateClosed) == 0; });
    }
}

// Waits until no other file is in progress, and holds the other workers off
// until OpenGate. The caller is counted out.
void CloseGate(FileGate& str_Gate) {
    std::unique_lock<std::mutex> u_Held(str_Gate.Lock);
    str_Gate.Changed.wait(u_Held, [&str_Gate] { return (str_Gate.State & c_GateClosed) == 0; });
    str_Gate.State |= c_GateClosed;
    str_Gate.Changed.wait(u_Held, [&str_Gate] { return str_Gate.State == c_GateClosed; });
}

void OpenGate(FileGate& str_Gate) {
    std::lock_guard<std::mutex> u_Held(str_Gate.Lock);
    str_Gate.State &= ~c_GateClosed;
    str_Gate.Changed.notify_all();
}

// Creates the file of entry i at c_Path, on worker u_Worker, with its bytes;
// e_Failure says why where it fails. Nothing is left open.
ExtractOutcome CreateEntry(const PackFile32& str_File, byte2 i, TargetDir& str_Dir, const char* c_Path, bool b_Replace,
                           std::size_t u_Worker, byte* p_Block, ExtractFailure& e_Failure) {
    ExtractFile str_Out;
    ExtractOutcome e_Outcome =
        BeginExtract(str_Dir, c_Path, str_File.Pack.FileList[i].FileSize, b_Replace, u_Worker, str_Out);
    if (e_Outcome == ExtractOutcome::Done) {
        if (CopyEntry(str_File, i, str_Out, p_Block, c_BlockSize)) {
            e_Outcome = CommitExtract(str_Out);
        } else {
            AbortExtract(str_Out);
            e_Outcome = ExtractOutcome::Failed;
        }
    }
    e_Failure = str_Out.Failure;
    return e_Outcome;
}

// Takes entry i's turn as str_Plan says, on worker u_Worker, through p_Gate
// where several workers share one (null for one worker): whether the file at
// its path is one this run made is carried along the entries of one path,
// chosen or not, and a chosen entry is extracted. False for an entry not
// chosen, whose str_Result says nothing.
bool ExtractEntry(const PackFile32& str_File, byte2 i, TargetDir& str_Dir, bool b_Overwrite, ExtractPlan& str_Plan,
                  std::size_t u_Worker, byte* p_Block, FileGate* p_Gate, EntryResult& str_Result) {
    int i_Previous = str_Plan.Previous[i];
    str_Plan.Owned[i] = i_Previous >= 0 && str_Plan.Owned[i_Previous];
    if (!str_Plan.Wanted[i])
        return false;
    const ExtractPath& str_Path = str_Plan.Paths[i];
    str_Result = EntryResult{};
    str_Result.Verdict = str_Path.Verdict;
    if (str_Path.Verdict != PathVerdict::Allowed)
        return true;
    bool b_Replace = b_Overwrite || str_Plan.Owned[i];
    if (p_Gate != nullptr)
        EnterGate(*p_Gate);
    ExtractOutcome e_Outcome =
        CreateEntry(str_File, i, str_Dir, str_Path.Path, b_Replace, u_Worker, p_Block, str_Result.Failure);
    if (p_Gate != nullptr) {
        LeaveGate(*p_Gate);
        // A failed file leaves nothing behind but the folders made for it,
        // which the second try finds there.
        if (e_Outcome == ExtractOutcome::Failed && str_Result.Failure == ExtractFailure::TooManyFiles) {
            CloseGate(*p_Gate);
            e_Outcome =
                CreateEntry(str_File, i, str_Dir, str_Path.Path, b_Replace, u_Worker, p_Block, str_Result.Failure);
            OpenGate(*p_Gate);
        }
    }
    str_Result.Outcome = e_Outcome;
    if (e_Outcome == ExtractOutcome::Done)
        str_Plan.Owned[i] = true;
    return true;
}

// Says, once per pack, the leading part removed from the first name that
// lost one and is extracted, so that no line speaks of removing what is then
// refused whole.
void SayRemoved(const ExtractPlan& str_Plan, byte2 i, bool& b_Said) {
    const char* c_Removed = str_Plan.Paths[i].Removed;
    if (b_Said || c_Removed[0] == '\0' || str_Plan.Paths[i].Verdict != PathVerdict::Allowed)
        return;
    SayNamed("KVL:\tRemoving leading '", c_Removed, "' from file names!\n");
    b_Said = true;
}

// Extraction by several workers, which share this. Entries that touch one
// another are in one chain, which one worker extracts in table order; the
// chains are dealt out in as many runs of neighbouring chains as there are
// workers, each worker starting on its own run (neighbours share a folder,
// where creating files does not go faster from two threads) and helping
// with the others' once done. What became of each entry is said in table
// order by whichever worker finds it next in line.
struct SharedRun {
    const PackFile32* File = nullptr;
    TargetDir* Dir = nullptr;
    bool Overwrite = false;
    ExtractPlan* Plan = nullptr;
    const ExtractChains* Chains = nullptr;
    byte** Blocks = nullptr;  // each worker's own
    std::size_t Runs = 0;
    std::atomic<std::size_t>* NextChain = nullptr;  // in each run of chains
    std::size_t* RunEnd = nullptr;
    FileGate Gate;
    // Under Lock: each entry's result, whether it is known, the next entry
    // whose result is to be said, and what was said so far.
    std::mutex Lock;
    EntryResult* Results = nullptr;
    bool* Known = nullptr;
    std::size_t NextToSay = 0;
    bool SaidRemoved = false;
    bool Ok = true;
};

// Records entry i's result, and says every result now next in line.
void Tell(SharedRun& str_Run, byte2 i, const EntryResult& str_Result) {
    std::lock_guard<std::mutex> u_Held(str_Run.Lock);
    str_Run.Results[i] = str_Result;
    str_Run.Known[i] = true;
    const ExtractPlan& str_Plan = *str_Run.Plan;
    std::size_t u_Count = str_Run.File->Pack.FilesCount;
    for (std::size_t& k = str_Run.NextToSay; k < u_Count && (str_Run.Known[k] || !str_Plan.Wanted[k]); ++k) {
        if (!str_Plan.Wanted[k])
            continue;
        SayRemoved(str_Plan, static_cast<byte2>(k), str_Run.SaidRemoved);
        if (!SayResult(str_Run.File->Pack.FileList[k], str_Run.Results[k]))
            str_Run.Ok = false;
    }
}

void RunWorker(void* p_Run, std::size_t u_Worker) {
    SharedRun& str_Run = *static_cast<SharedRun*>(p_Run);
    const ExtractChains& str_Chains = *str_Run.Chains;
    for (std::size_t k = 0; k < str_Run.Runs; ++k) {
        std::size_t u_Run = (u_Worker + k) % str_Run.Runs;
        for (std::size_t u_Chain; (u_Chain = str_Run.NextChain[u_Run]++) < str_Run.RunEnd[u_Run];) {
            for (std::size_t e = str_Chains.Starts[u_Chain]; e < str_Chains.Starts[u_Chain + 1]; ++e) {
                auto i = static_cast<byte2>(str_Chains.Entries[e]);
                EntryResult str_Result;
                if (ExtractEntry(*str_Run.File, i, *str_Run.Dir, str_Run.Overwrite, *str_Run.Plan, u_Worker,
                                 str_Run.Blocks[u_Worker], &str_Run.Gate, str_Result))
                    Tell(str_Run, i, str_Result);
            }
        }
    }
}

// Extracts the chosen entries with u_Workers workers, this thread the first
// of them, and says what became of each in table order. False when it could
// not start them (no memory, no thread): nothing has been extracted then.
bool ExtractInParallel(const PackFile32& str_File, TargetDir& str_Dir, bool b_Overwrite, ExtractPlan& str_Plan,
                       std::size_t u_Workers, bool& b_Ok) {
    std::size_t u_Count = str_File.Pack.FilesCount;
    SharedRun str_Run;
    ExtractChains str_Chains;
    if (!MakeChains(str_Plan.Paths, str_Plan.Previous, u_Count, str_Chains))
        return false;
    u_Workers = std::min(u_Workers, str_Chains.Count);
    str_Run.File = &str_File;
    str_Run.Dir = &str_Dir;
    str_Run.Overwrite = b_Overwrite;
    str_Run.Plan = &str_Plan;
    str_Run.Chains = &str_Chains;
    str_Run.Runs = u_Workers;
    str_Run.Blocks = static_cast<byte**>(std::calloc(u_Workers + 1, sizeof(byte*)));
    str_Run.Results = static_cast<EntryResult*>(std::calloc(u_Count + 1, sizeof(EntryResult)));
    str_Run.Known = static_cast<bool*>(std::calloc(u_Count + 1, sizeof(bool)));
    str_Run.RunEnd = static_cast<std::size_t*>(std::calloc(u_Workers + 1, sizeof(std::size_t)));
    str_Run.NextChain = new (std::nothrow) std::atomic<std::size_t>[u_Workers + 1];
    bool b_Ready = u_Workers > 1 && str_Run.Blocks != nullptr && str_Run.Results != nullptr &&
                   str_Run.Known != nullptr && str_Run.RunEnd != nullptr && str_Run.NextChain != nullptr;
    for (std::size_t w = 0; b_Ready && w < u_Workers; ++w) {
        str_Run.Blocks[w] = static_cast<byte*>(std::malloc(c_BlockSize));
        b_Ready = str_Run.Blocks[w] != nullptr;
        str_Run.NextChain[w] = str_Chains.Count * w / u_Workers;
        str_Run.RunEnd[w] = str_Chains.Count * (w + 1) / u_Workers;
    }
    // The other workers are numbered from 1: this thread is worker 0.
    WorkerThreads str_Threads;
    auto RunOthers = [](void* p_Run, std::size_t u_Worker) { RunWorker(p_Run, u_Worker + 1); };
    if (b_Ready && StartWorkers(u_Workers - 1, RunOthers, &str_Run, str_Threads) == 0)
        b_Ready = false;
    if (b_Ready) {
        RunWorker(&str_Run, 0);
        JoinWorkers(str_Threads);
        b_Ok = b_Ok && str_Run.Ok;
    }
    for (std::size_t w = 0; str_Run.Blocks != nullptr && w < u_Workers; ++w)
        std::free(str_Run.Blocks[w]);
    std::free(str_Run.Blocks);
    std::free(str_Run.Results);
    std::free(str_Run.Known);
    std::free(str_Run.RunEnd);
    delete[] str_Run.NextChain;
    FreeChains(str_Chains);
    return b_Ready;
}

// Extracts the chosen entries into the folder; an entry that cannot be
// extracted is reported and the others still are. Whatever the number of
// workers, the same files are made and the same lines said, in table order.
bool Extract(const PackFile32& str_File, const NameIndex32& str_Index, const Options& str_Options) {
    ExtractPlan str_Plan;
    byte* p_Block = static_cast<byte*>(std::malloc(c_BlockSize));
    if (isNULL(p_Block) || !MakePlan(str_File.Pack, str_Plan)) {
        std::free(p_Block);
        FreePlan(str_Plan);
        std::fputs("KVL:\tNot enough memory, aborting!\n", stderr);
        return false;
    }
    bool b_Ok = ChooseEntries(str_File.Pack, str_Index, str_Options, str_Plan);
    std::size_t u_Workers = str_Options.Workers;
    if (u_Workers == 0)
        u_Workers = std::min(OnlineProcessors(), c_DefaultWorkers);
    TargetDir str_Dir;
    if (!OpenTargetDir(str_Options.Folder, str_Dir)) {
        SayNamed("KVL:\tCan not open folder '", str_Options.Folder, "'!\n");
        b_Ok = false;
    } else if (u_Workers < 2 ||
               !ExtractInParallel(str_File, str_Dir, str_Options.Overwrite, str_Plan, u_Workers, b_Ok)) {
        // One worker, or none could start: this thread extracts every entry,
        // in table order.
        bool b_SaidRemoved = false;
        for (byte2 i = 0; i < str_File.Pack.FilesCount; ++i) {
            EntryResult str_Result;
            if (!ExtractEntry(str_File, i, str_Dir, str_Options.Overwrite, str_Plan, 0, p_Block, nullptr, str_Result))
                continue;
            SayRemoved(str_Plan, i, b_SaidRemoved);
            if (!SayResult(str_File.Pack.FileList[i], str_Result))
                b_Ok = false;
        }
    }
    CloseTargetDir(str_Dir);
    std::free(p_Block);
    FreePlan(str_Plan);
    return b_Ok;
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
        b_Ok = List(str_File, str_Options.Verbose, str_Options.Raw);
        break;
    case Command::Test: {
        char a_Tail[96];
        std::snprintf(a_Tail, sizeof a_Tail, "' has a whole header and table: %u files, %lu bytes!\n",
                      static_cast<unsigned>(str_File.Pack.FilesCount),
                      static_cast<unsigned long>(str_File.Pack.FilesSize));
        SayNamed("KVL:\tPack '", str_Options.PackName, a_Tail);
        b_Ok = true;
        break;
    }
    case Command::Print:
        b_Ok = Print(str_File, str_Index, str_Options);
        break;
    case Command::Extract:
        b_Ok = Extract(str_File, str_Index, str_Options);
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
