// SPDX-License-Identifier: MIT
// Extracting the chosen entries of a pack below a folder: by one worker, or
// by several that share the entries out in chains, what became of each told
// to the caller in table order, on the caller's own thread.
#ifndef KVL_EXTRACT_RUN_H
#define KVL_EXTRACT_RUN_H

#include <cstddef>

#include "extract_file.h"
#include "extract_path.h"
#include "name_index.h"
#include "pack_format.h"

// The content goes out a block at a time (a block for each worker), where
// the system has no faster way: peak memory does not depend on the size of
// a file.
const std::size_t c_ExtractBlockSize = std::size_t(1) << 20;

// Workers beyond this gain little where they all create files on one disk;
// more may be asked for, up to c_MaxWorkers.
const std::size_t c_DefaultWorkers = 8;

// What an extraction is asked for. Names, when NameCount is not 0, are the
// entries to extract, each a stored name or a folder the names imply (with
// '/' and '\' alike, a trailing separator or none); otherwise every entry is.
struct ExtractRequest {
    const PackFile32* File = nullptr;    // the pack, its table decoded
    const byte* InMemory = nullptr;      // the whole pack's bytes where it is in memory, not a file
    const NameIndex32* Index = nullptr;  // the pack's names, byte for byte
    const char* Folder = ".";            // an existing folder (UTF-8 on Windows)
    std::size_t Workers = 0;             // 0: one per processor, at most c_DefaultWorkers
    bool Replace = false;                // a file (never a folder) already there may be replaced
    bool Sync = false;                   // each file on disk before it takes its name, its folder after
    const char* const* Names = nullptr;
    std::size_t NameCount = 0;
};

// What became of an entry to extract: refused for its name (Verdict), or
// created with Outcome.
struct EntryResult {
    PathVerdict Verdict = PathVerdict::Allowed;
    ExtractOutcome Outcome = ExtractOutcome::Done;
    ExtractFailure Failure = ExtractFailure::Unknown;
};

// Told once for each chosen entry i_Index, in table order, with its result
// and its path below the folder (null when its name was refused); and first,
// once for each name asked for that is in no entry and no folder, in the
// order given, with i_Index -1 and c_Path that name.
using ExtractReport = void (*)(void* p_Context, long i_Index, const EntryResult& str_Result, const char* c_Path);

enum class ExtractStart {
    Started,   // every chosen entry was told of
    NoFolder,  // the folder could not be opened as one: nothing was told
    NoMemory,  // nothing was told
};

// Extracts the chosen entries into the folder; an entry that cannot be
// extracted is told of and the others still are. Whatever the number of
// workers, the same files are made and the same results told, in table
// order. b_AllDone is true when every chosen entry was extracted and every
// name found. Installs no signal handler (GuardExtractTemps does).
ExtractStart ExtractEntries(const ExtractRequest& str_Request, ExtractReport p_Report, void* p_Context,
                            bool& b_AllDone);

#endif
