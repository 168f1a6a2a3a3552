// SPDX-License-Identifier: MIT
#include "unpack_messages.h"

#include <cstdio>

#include "name_escape.h"

namespace {

// Prints c_Head, the stored name of str_Entry and c_Tail on standard error.
void SayEntry(const char* c_Head, const FileListElement32& str_Entry, const char* c_Tail) {
    // The name goes out by the length EntryNameSize32 gives, not up to a terminator. c_Head opens
    // the quote around it and c_Tail must close it, which is why the tails below start with one.
    PutNamed(stderr, c_Head, reinterpret_cast<const char*>(str_Entry.FileName), EntryNameSize32(str_Entry), c_Tail);
}

// Why an entry is not extracted, for each refusal of its name.
const char* RefusalTail(PathVerdict e_Verdict) {
    // With no default, a compiler that warns of unhandled enumerators can point out a new verdict.
    // Allowed has no words of its own and takes the general line after the switch; SayResult does
    // not ask for it.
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
    // Unknown leaves the switch for a tail that only closes the quote, so the line ends after the
    // name with no reason.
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
    // Null stands for an outcome without words of its own: Failed is then explained by e_Failure.
    // Done shares that path, but SayResult returns before calling here with it.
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

}  // namespace

void SayPackFile(const char* c_Head, const char* c_PackName, const PackFault& str_Fault) {
    // Open and Misuse end the line after the name; each other kind adds the library's text.
    bool b_Reason = str_Fault.Kind != PackFaultKind::Open && str_Fault.Kind != PackFaultKind::Misuse;
    // The text is framed by 5 characters, "': " before it and "!\n" after, so the 32 spare bytes
    // are ample.
    char a_Tail[sizeof str_Fault.Text + 32];
    std::snprintf(a_Tail, sizeof a_Tail, "': %s!\n", str_Fault.Text);
    SayNamed(c_Head, c_PackName, b_Reason ? a_Tail : "'!\n");
}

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
        // The one fault said without the pack's name.
        std::fputs("KVL:\tNot enough memory, aborting!\n", stderr);
        return;
    case PackFaultKind::Invalid:
    case PackFaultKind::None:
        break;
    }
    // Here the frame is 7 characters. A text "not a pack: x" for a pack p gives "Pack 'p' is not a
    // pack: x!".
    char a_Tail[sizeof str_Fault.Text + 32];
    // The text starts "not a pack: ".
    std::snprintf(a_Tail, sizeof a_Tail, "' is %s!\n", str_Fault.Text);
    SayNamed("KVL:\tPack '", c_PackName, a_Tail);
}

void SayPackChecked(const char* c_PackName, const Korvel32& str_Pack) {
    // The fixed words take 48 bytes, a 32-bit count at most 10 digits and a 64-bit size at most
    // 20: 79 with the terminator, within 96.
    char a_Tail[96];
    std::snprintf(a_Tail, sizeof a_Tail, "' has a whole header and table: %u files, %lu bytes!\n",
                  static_cast<unsigned>(str_Pack.FilesCount), static_cast<unsigned long>(str_Pack.FilesSize));
    SayNamed("KVL:\tPack '", c_PackName, a_Tail);
}

bool OutputWritten() {
    // The flush comes first because buffered bytes may meet a full disk only then; ferror adds a
    // write that failed earlier, which a later flush that succeeds would not show.
    if (std::fflush(stdout) == 0 && std::ferror(stdout) == 0)
        return true;
    std::fputs("KVL:\tCan not write to standard output!\n", stderr);
    return false;
}

bool SayResult(const FileListElement32& str_Entry, const EntryResult& str_Result) {
    // The verdict is looked at first: Outcome starts as Done, so a refused entry that was never
    // created would otherwise count as extracted.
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

void SayRemoved(const ExtractPlan& str_Plan, byte2 i, bool& b_Said) {
    const char* c_Removed = str_Plan.Paths[i].Removed;
    // b_Said belongs to the caller and is set only once a line is printed, so an entry that lost
    // nothing, or was refused, leaves the line to a later one.
    if (b_Said || c_Removed[0] == '\0' || str_Plan.Paths[i].Verdict != PathVerdict::Allowed)
        return;
    SayNamed("KVL:\tRemoving leading '", c_Removed, "' from file names!\n");
    b_Said = true;
}
