// SPDX-License-Identifier: MIT
// kvl_extract: the C interface of extraction, over the engine of
// extract_run.h, with each result put in the words kvlunpack prints.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <kvlpack/kvlpack.h>

#include "extract_run.h"
#include "name_escape.h"
#include "pack_handle.h"

namespace {

// Why an entry is not extracted, for each refusal of its name.
const char* RefusalTail(PathVerdict e_Verdict) {
    // Each tail starts with the quote that closes the one opened in Tell's c_Head, so head, name
    // and tail join into one sentence: a stored name a/../b under ClimbsOut gives "File 'a/../b'
    // holds a '..' component, not extracted!".
    switch (e_Verdict) {
    case PathVerdict::Empty:
        return "' leaves no name once its leading parts are removed, not extracted!";
    case PathVerdict::Folder:
        return "' names a folder, not extracted!";
    case PathVerdict::ClimbsOut:
        return "' holds a '..' component, not extracted!";
    case PathVerdict::WindowsName:
        return "' holds a name Windows can not hold, not extracted!";
    case PathVerdict::Allowed:
        break;
    }
    return "' is not extracted!";
}

// The end of the words of an entry that failed, with the reason where the
// system gave one that every platform shares.
const char* FailureTail(ExtractFailure e_Failure) {
    switch (e_Failure) {
    case ExtractFailure::NoPermission:
        return "': permission denied!";
    case ExtractFailure::NoSpace:
        return "': no space left on the device!";
    case ExtractFailure::TooLarge:
        return "': file too large!";
    case ExtractFailure::ReadOnly:
        return "': read-only file system!";
    case ExtractFailure::ReadingPack:
        return "': the pack can not be read!";
    case ExtractFailure::PackShrank:
        return "': the pack is shorter than when it was opened!";
    case ExtractFailure::TooManyFiles:
        return "': too many open files!";
    case ExtractFailure::Unknown:
        break;
    }
    return "'!";
}

// The end of the words of an entry refused where its file was to be made;
// null for one that failed.
const char* InTheWayTail(ExtractOutcome e_Outcome) {
    switch (e_Outcome) {
    case ExtractOutcome::LinkInPath:
        return "' would be extracted through a link, not extracted!";
    case ExtractOutcome::FileInPath:
        return "' needs a folder where a file is, not extracted!";
    case ExtractOutcome::Exists:
        return "' is already there, not replaced (-o replaces it)!";
    case ExtractOutcome::FolderThere:
        return "' is a folder there, not replaced!";
    // Failed must stay null here: Tell takes the null as its sign to report KVL_FAILED with
    // FailureTail's words instead of a refusal.
    case ExtractOutcome::Failed:
    case ExtractOutcome::Done:
        break;
    }
    return nullptr;
}

// What kvl_extract's caller gave, and what its report needs.
struct Call {
    const PackFile32* File = nullptr;
    kvl_report Report = nullptr;
    void* Context = nullptr;
};

// The word for no memory where a report's reason cannot be made.
const char c_NoMemoryReason[] = "Not enough memory for the words of this entry!";

// The callback kvl_extract hands to ExtractEntries, with p_Call pointing at its Call. It turns one
// result into one call of the user's report: the verdict on the name is looked at first, then the
// outcome on disk, and the reason is built only for an entry that was not extracted.
void Tell(void* p_Call, long i_Index, const EntryResult& str_Result, const char* c_Path) {
    const Call& str_Call = *static_cast<const Call*>(p_Call);
    // Without a report the results still count: kvl_extract's return value comes from b_AllDone,
    // not from here.
    if (str_Call.Report == nullptr)
        return;
    // A negative index stands for a name asked for that the pack does not hold, so this comes
    // before FileList is indexed below.
    if (i_Index < 0) {
        char* c_Reason = NamedText("File '", c_Path, std::strlen(c_Path), "' is not in the pack!");
        str_Call.Report(str_Call.Context, -1, KVL_REFUSED, c_Path, isNULL(c_Reason) ? c_NoMemoryReason : c_Reason);
        // The reason lives only for the length of the report call; a caller that wants to keep it
        // has to copy it.
        std::free(c_Reason);
        return;
    }
    kvl_outcome e_Outcome = KVL_EXTRACTED;
    const char* c_Head = "File '";
    const char* c_Tail = nullptr;
    if (str_Result.Verdict != PathVerdict::Allowed) {
        e_Outcome = KVL_REFUSED;
        c_Tail = RefusalTail(str_Result.Verdict);
    } else if (str_Result.Outcome != ExtractOutcome::Done) {
        c_Tail = InTheWayTail(str_Result.Outcome);
        // Refused is assumed until the tail turns out null. Exists keeps KVL_REFUSED and "File '";
        // Failed with NoSpace becomes KVL_FAILED and reads "Can not extract file 'a.txt': no space
        // left on the device!".
        e_Outcome = KVL_REFUSED;
        if (c_Tail == nullptr) {
            e_Outcome = KVL_FAILED;
            c_Head = "Can not extract file '";
            c_Tail = FailureTail(str_Result.Failure);
        }
    }
    // Only an extracted entry still has no tail here, and its report gets a null reason.
    if (c_Tail == nullptr) {
        str_Call.Report(str_Call.Context, i_Index, e_Outcome, c_Path, nullptr);
        return;
    }
    // The reason quotes the name as the pack stores it, with its size passed along, while the
    // report's path argument stays c_Path.
    const FileListElement32& str_Entry = str_Call.File->Pack.FileList[i_Index];
    char* c_Reason =
        NamedText(c_Head, reinterpret_cast<const char*>(str_Entry.FileName), EntryNameSize32(str_Entry), c_Tail);
    str_Call.Report(str_Call.Context, i_Index, e_Outcome, c_Path, isNULL(c_Reason) ? c_NoMemoryReason : c_Reason);
    std::free(c_Reason);
}

// Writes c_Text into the caller's buffer, cut to fit and always terminated: a buffer of 8 bytes
// gets "No pack". A null or empty buffer is skipped. The constant -1 lets a caller refuse in one
// return statement.
int Refuse(char* c_Fault, std::size_t u_FaultSize, const char* c_Text) {
    if (!isNULL(c_Fault) && u_FaultSize > 0)
        std::snprintf(c_Fault, u_FaultSize, "%s", c_Text);
    return -1;
}

// The options of the first version, which every caller's struct holds.
const std::size_t c_OptionsSize = sizeof(kvl_extract_options);

}  // namespace

// Checks the arguments, copies the options into an ExtractRequest and runs ExtractEntries with
// Tell as its callback. Returns -1 with a text in fault when extraction could not start, otherwise
// 0 or 1; faults of single entries go to report alone.
extern "C" int kvl_extract(const kvl_pack* pack, const char* folder, const kvl_extract_options* options,
                           kvl_report report, void* context, char* fault, size_t fault_size) {
    if (isNULL(pack) || isNULL(folder))
        return Refuse(fault, fault_size, "No pack or no folder was given!");
    kvl_extract_options str_Options = {c_OptionsSize, 0, 0, 0, nullptr, 0};
    if (!isNULL(options)) {
        // Checked before the copy, which reads a whole struct. A larger size is accepted, and what
        // lies past the known fields is ignored.
        if (options->size < c_OptionsSize)
            return Refuse(fault, fault_size, "The options are of an unknown size!");
        str_Options = *options;
    }
    if (isNULL(str_Options.names) && str_Options.names_count > 0)
        return Refuse(fault, fault_size, "Names were counted but not given!");
    // All names are checked before the engine starts, so a null late in the list leaves nothing
    // half extracted.
    for (std::size_t n = 0; n < str_Options.names_count; ++n)
        if (isNULL(str_Options.names[n]))
            return Refuse(fault, fault_size, "A name given is null!");
    ExtractRequest str_Request;
    str_Request.File = &PackFileOf(*pack);
    str_Request.InMemory = PackInMemory(*pack);
    str_Request.Index = &NameIndexOf(*pack);
    str_Request.Folder = folder;
    str_Request.Workers = str_Options.jobs;
    str_Request.Replace = str_Options.replace != 0;
    str_Request.Sync = str_Options.sync != 0;
    str_Request.Names = str_Options.names;
    str_Request.NameCount = str_Options.names_count;
    Call str_Call;
    // Tell looks up entries by index, so it must use the same PackFile32 the engine runs on.
    str_Call.File = str_Request.File;
    str_Call.Report = report;
    str_Call.Context = context;
    bool b_AllDone = false;
    switch (ExtractEntries(str_Request, Tell, &str_Call, b_AllDone)) {
    case ExtractStart::Started:
        // 1 means the run took place but b_AllDone was left false.
        return b_AllDone ? 0 : 1;
    case ExtractStart::NoFolder: {
        char* c_Text = NamedText("Can not open folder '", folder, std::strlen(folder), "'!");
        // Refuse copies the text into fault, so c_Text can be freed right after; without memory
        // for it, the fixed words leave out the folder's name.
        Refuse(fault, fault_size, isNULL(c_Text) ? "Can not open the folder!" : c_Text);
        std::free(c_Text);
        return -1;
    }
    case ExtractStart::NoMemory:
        break;
    }
    return Refuse(fault, fault_size, "Not enough memory, aborting!");
}
