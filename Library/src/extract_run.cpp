// SPDX-License-Identifier: MIT
#include "extract_run.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "extract_order.h"
#include "extract_plan.h"
#include "file_gate.h"
#include "worker_threads.h"

namespace {

// Creates the file of entry i at c_Path, on worker u_Worker, with its bytes;
// e_Failure says why where it fails. Nothing is left open.
ExtractOutcome CreateEntry(const ExtractRequest& str_Request, byte2 i, TargetDir& str_Dir, const char* c_Path,
                           bool b_Replace, std::size_t u_Worker, byte* p_Block, ExtractFailure& e_Failure) {
    const PackFile32& str_File = *str_Request.File;
    const FileListElement32& str_Entry = str_File.Pack.FileList[i];
    const byte* p_InMemory = isNULL(str_Request.InMemory)
                                 ? nullptr
                                 : str_Request.InMemory + str_File.Pack.FilesContentAddr + str_Entry.Offset;
    ExtractFile str_Out;
    ExtractOutcome e_Outcome = BeginExtract(str_Dir, c_Path, str_Entry.FileSize, b_Replace, u_Worker, str_Out);
    if (e_Outcome == ExtractOutcome::Done) {
        if (CopyEntry(str_File, i, p_InMemory, str_Out, p_Block, c_ExtractBlockSize)) {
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
bool ExtractEntry(const ExtractRequest& str_Request, byte2 i, TargetDir& str_Dir, ExtractPlan& str_Plan,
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
    bool b_Replace = str_Request.Replace || str_Plan.Owned[i];
    if (p_Gate != nullptr)
        EnterGate(*p_Gate);
    ExtractOutcome e_Outcome =
        CreateEntry(str_Request, i, str_Dir, str_Path.Path, b_Replace, u_Worker, p_Block, str_Result.Failure);
    if (p_Gate != nullptr) {
        LeaveGate(*p_Gate);
        // A failed file leaves nothing behind but the folders made for it,
        // which the second try finds there.
        if (e_Outcome == ExtractOutcome::Failed && str_Result.Failure == ExtractFailure::TooManyFiles) {
            CloseGate(*p_Gate);
            e_Outcome =
                CreateEntry(str_Request, i, str_Dir, str_Path.Path, b_Replace, u_Worker, p_Block, str_Result.Failure);
            OpenGate(*p_Gate);
        }
    }
    str_Result.Outcome = e_Outcome;
    if (e_Outcome == ExtractOutcome::Done)
        str_Plan.Owned[i] = true;
    return true;
}

// Tells what became of entry i, as str_Plan holds it, and notes in b_AllDone
// whether it was extracted.
void TellResult(ExtractReport p_Report, void* p_Context, const ExtractPlan& str_Plan, std::size_t i,
                const EntryResult& str_Result, bool& b_AllDone) {
    bool b_Allowed = str_Result.Verdict == PathVerdict::Allowed;
    if (!b_Allowed || str_Result.Outcome != ExtractOutcome::Done)
        b_AllDone = false;
    if (p_Report != nullptr)
        p_Report(p_Context, static_cast<long>(i), str_Result, b_Allowed ? str_Plan.Paths[i].Path : nullptr);
}

// Extraction by several workers, which share this. Entries that touch one
// another are in one chain, which one worker extracts in table order; the
// chains are dealt out in as many runs of neighbouring chains as there are
// workers, each worker starting on its own run (neighbours share a folder,
// where creating files does not go faster from two threads) and helping
// with the others' once done. What became of each entry is told in table
// order by the calling thread (worker 0), between its own entries and, once
// its work is done, as the others finish theirs.
struct SharedRun {
    const ExtractRequest* Request = nullptr;
    TargetDir* Dir = nullptr;
    ExtractPlan* Plan = nullptr;
    const ExtractChains* Chains = nullptr;
    byte** Blocks = nullptr;  // each worker's own
    std::size_t Runs = 0;
    std::atomic<std::size_t>* NextChain = nullptr;  // in each run of chains
    std::size_t* RunEnd = nullptr;
    FileGate Gate;
    ExtractReport Report = nullptr;
    void* Context = nullptr;
    std::size_t HeldEach = 1;  // files a worker holds for one flush (SyncBatchSize)
    // Under Lock: each entry's result and whether it is known; Changed is
    // signalled when one becomes known. NextToTell and AllDone are worker 0's.
    std::mutex Lock;
    std::condition_variable Changed;
    EntryResult* Results = nullptr;
    bool* Known = nullptr;
    std::size_t NextToTell = 0;
    bool AllDone = true;
};

// Tells every result now next in line, on worker 0; with b_Wait, waits for
// each until all are told.
void TellReady(SharedRun& str_Run, bool b_Wait) {
    const ExtractPlan& str_Plan = *str_Run.Plan;
    std::size_t u_Count = str_Run.Request->File->Pack.FilesCount;
    for (;;) {
        std::size_t u_Ready = str_Run.NextToTell;
        {
            std::unique_lock<std::mutex> u_Held(str_Run.Lock);
            auto Ready = [&]() {
                while (u_Ready < u_Count && (str_Run.Known[u_Ready] || !str_Plan.Wanted[u_Ready]))
                    ++u_Ready;
                return u_Ready > str_Run.NextToTell || u_Ready == u_Count;
            };
            if (b_Wait)
                str_Run.Changed.wait(u_Held, Ready);
            else
                Ready();
        }
        // A known result is never written again: it is told without the lock.
        for (std::size_t k = str_Run.NextToTell; k < u_Ready; ++k)
            if (str_Plan.Wanted[k])
                TellResult(str_Run.Report, str_Run.Context, str_Plan, k, str_Run.Results[k], str_Run.AllDone);
        str_Run.NextToTell = u_Ready;
        if (!b_Wait || u_Ready == u_Count)
            return;
    }
}

// Records entry i's result; worker 0 then tells what is next in line.
void Record(SharedRun& str_Run, std::size_t u_Worker, byte2 i, const EntryResult& str_Result) {
    {
        std::lock_guard<std::mutex> u_Held(str_Run.Lock);
        str_Run.Results[i] = str_Result;
        str_Run.Known[i] = true;
    }
    if (u_Worker == 0)
        TellReady(str_Run, false);
    else
        str_Run.Changed.notify_one();
}

// A worker's files written under no name yet, held for one flush when
// asked to be durable: each file and its entry.
struct HeldFiles {
    ExtractFile* Files = nullptr;
    byte2* Entries = nullptr;
    std::size_t Count = 0;
    std::size_t Most = 0;  // 0 or 1: nothing is held, each file is synced alone
};

// Flushes the held files together, then names each and records its result.
void CommitHeld(SharedRun& str_Run, std::size_t u_Worker, HeldFiles& str_Held) {
    // Where the flush fails, each file keeps its Sync: it is synced again on
    // its own commit, which fails it if that fails too.
    static_cast<void>(SyncBatch(str_Held.Files, str_Held.Count));
    for (std::size_t k = 0; k < str_Held.Count; ++k) {
        EntryResult str_Result;
        str_Result.Outcome = CommitExtract(str_Held.Files[k]);
        str_Result.Failure = str_Held.Files[k].Failure;
        if (str_Result.Outcome == ExtractOutcome::Done)
            str_Run.Plan->Owned[str_Held.Entries[k]] = true;
        Record(str_Run, u_Worker, str_Held.Entries[k], str_Result);
    }
    str_Held.Count = 0;
}

// Writes entry i, alone in its chain and to be extracted, under no name yet
// and holds it for the next flush. False, with nothing held nor done, where
// it could not be begun or copied: the entry then takes its turn as any.
bool HoldEntry(SharedRun& str_Run, std::size_t u_Worker, byte2 i, HeldFiles& str_Held) {
    const ExtractRequest& str_Request = *str_Run.Request;
    const PackFile32& str_File = *str_Request.File;
    const FileListElement32& str_Entry = str_File.Pack.FileList[i];
    const byte* p_InMemory = isNULL(str_Request.InMemory)
                                 ? nullptr
                                 : str_Request.InMemory + str_File.Pack.FilesContentAddr + str_Entry.Offset;
    ExtractFile& str_Out = str_Held.Files[str_Held.Count];
    EnterGate(str_Run.Gate);
    bool b_Held = BeginExtract(*str_Run.Dir, str_Run.Plan->Paths[i].Path, str_Entry.FileSize, str_Request.Replace,
                               u_Worker, str_Out) == ExtractOutcome::Done;
    if (b_Held && !CopyEntry(str_File, i, p_InMemory, str_Out, str_Run.Blocks[u_Worker], c_ExtractBlockSize)) {
        AbortExtract(str_Out);
        b_Held = false;
    }
    LeaveGate(str_Run.Gate);
    if (!b_Held)
        return false;
    StartWriteBack(str_Out);
    str_Held.Entries[str_Held.Count++] = i;
    return true;
}

void RunWorker(void* p_Run, std::size_t u_Worker) {
    SharedRun& str_Run = *static_cast<SharedRun*>(p_Run);
    const ExtractChains& str_Chains = *str_Run.Chains;
    const ExtractPlan& str_Plan = *str_Run.Plan;
    HeldFiles str_Held;
    if (str_Run.Request->Sync && str_Run.HeldEach > 1) {
        str_Held.Files = new (std::nothrow) ExtractFile[str_Run.HeldEach];
        str_Held.Entries = static_cast<byte2*>(std::calloc(str_Run.HeldEach, sizeof(byte2)));
        if (str_Held.Files != nullptr && str_Held.Entries != nullptr)
            str_Held.Most = str_Run.HeldEach;
    }
    for (std::size_t k = 0; k < str_Run.Runs; ++k) {
        std::size_t u_Run = (u_Worker + k) % str_Run.Runs;
        for (std::size_t u_Chain; (u_Chain = str_Run.NextChain[u_Run]++) < str_Run.RunEnd[u_Run];) {
            std::size_t u_First = str_Chains.Starts[u_Chain];
            std::size_t u_End = str_Chains.Starts[u_Chain + 1];
            // An entry that touches none other can wait for its name; one of
            // a longer chain is extracted in turn, once the held files are in.
            if (str_Held.Most > 1 && u_End - u_First == 1) {
                auto i = static_cast<byte2>(str_Chains.Entries[u_First]);
                if (str_Plan.Wanted[i] && str_Plan.Paths[i].Verdict == PathVerdict::Allowed) {
                    if (str_Held.Count == str_Held.Most)
                        CommitHeld(str_Run, u_Worker, str_Held);
                    if (HoldEntry(str_Run, u_Worker, i, str_Held))
                        continue;
                }
            }
            if (str_Held.Count > 0)
                CommitHeld(str_Run, u_Worker, str_Held);
            for (std::size_t e = u_First; e < u_End; ++e) {
                auto i = static_cast<byte2>(str_Chains.Entries[e]);
                EntryResult str_Result;
                if (ExtractEntry(*str_Run.Request, i, *str_Run.Dir, *str_Run.Plan, u_Worker, str_Run.Blocks[u_Worker],
                                 &str_Run.Gate, str_Result))
                    Record(str_Run, u_Worker, i, str_Result);
            }
        }
    }
    CommitHeld(str_Run, u_Worker, str_Held);
    delete[] str_Held.Files;
    std::free(str_Held.Entries);
}

// Extracts the chosen entries with u_Workers workers, this thread the first
// of them, and tells what became of each in table order. False when it could
// not start them (no memory, no thread): nothing has been extracted then.
bool ExtractInParallel(const ExtractRequest& str_Request, TargetDir& str_Dir, ExtractPlan& str_Plan,
                       std::size_t u_Workers, ExtractReport p_Report, void* p_Context, bool& b_AllDone) {
    std::size_t u_Count = str_Request.File->Pack.FilesCount;
    SharedRun str_Run;
    ExtractChains str_Chains;
    if (!MakeChains(str_Plan.Paths, str_Plan.Previous, u_Count, str_Chains))
        return false;
    u_Workers = std::min(u_Workers, str_Chains.Count);
    str_Run.Request = &str_Request;
    str_Run.Dir = &str_Dir;
    str_Run.Plan = &str_Plan;
    str_Run.Chains = &str_Chains;
    str_Run.Runs = u_Workers;
    str_Run.Report = p_Report;
    str_Run.Context = p_Context;
    str_Run.HeldEach = str_Request.Sync ? SyncBatchSize(str_Dir, u_Workers) : 1;
    str_Run.Blocks = static_cast<byte**>(std::calloc(u_Workers + 1, sizeof(byte*)));
    str_Run.Results = static_cast<EntryResult*>(std::calloc(u_Count + 1, sizeof(EntryResult)));
    str_Run.Known = static_cast<bool*>(std::calloc(u_Count + 1, sizeof(bool)));
    str_Run.RunEnd = static_cast<std::size_t*>(std::calloc(u_Workers + 1, sizeof(std::size_t)));
    str_Run.NextChain = new (std::nothrow) std::atomic<std::size_t>[u_Workers + 1];
    bool b_Ready = u_Workers > 1 && str_Run.Blocks != nullptr && str_Run.Results != nullptr &&
                   str_Run.Known != nullptr && str_Run.RunEnd != nullptr && str_Run.NextChain != nullptr;
    for (std::size_t w = 0; b_Ready && w < u_Workers; ++w) {
        str_Run.Blocks[w] = static_cast<byte*>(std::malloc(c_ExtractBlockSize));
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
        TellReady(str_Run, true);
        JoinWorkers(str_Threads);
        b_AllDone = b_AllDone && str_Run.AllDone;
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

// A folder to sync: the first Length bytes of entry Entry's path.
struct FolderToSync {
    int Entry;
    std::size_t Length;
};

// Puts on disk, once each, every folder that holds a file this run made, and
// every folder above it up to the folder itself, so that each new name,
// of a file or of a folder made for one, outlives a power cut.
void SyncFolders(const ExtractPlan& str_Plan, std::size_t u_Count, TargetDir& str_Dir) {
    std::size_t u_Most = 0;
    for (std::size_t i = 0; i < u_Count; ++i)
        if (str_Plan.Wanted[i] && str_Plan.Owned[i])
            u_Most +=
                1 + static_cast<std::size_t>(std::count(
                        str_Plan.Paths[i].Path, str_Plan.Paths[i].Path + std::strlen(str_Plan.Paths[i].Path), '/'));
    auto* a_Folders = static_cast<FolderToSync*>(std::malloc(sizeof(FolderToSync) * (u_Most + 1)));
    if (isNULL(a_Folders)) {
        // Without the memory to gather them, the folder itself at least.
        SyncExtractFolder(str_Dir, "");
        return;
    }
    std::size_t u_Folders = 0;
    for (std::size_t i = 0; i < u_Count; ++i) {
        if (!str_Plan.Wanted[i] || !str_Plan.Owned[i])
            continue;
        const char* c_Path = str_Plan.Paths[i].Path;
        a_Folders[u_Folders++] = {static_cast<int>(i), 0};
        for (const char* p = std::strchr(c_Path, '/'); p != nullptr; p = std::strchr(p + 1, '/'))
            a_Folders[u_Folders++] = {static_cast<int>(i), static_cast<std::size_t>(p - c_Path)};
    }
    auto Compare = [&str_Plan](const FolderToSync& a, const FolderToSync& b) {
        std::size_t u_Common = std::min(a.Length, b.Length);
        int i_Cmp = std::memcmp(str_Plan.Paths[a.Entry].Path, str_Plan.Paths[b.Entry].Path, u_Common);
        return i_Cmp != 0 ? i_Cmp < 0 : a.Length < b.Length;
    };
    std::sort(a_Folders, a_Folders + u_Folders, Compare);
    char a_Folder[c_ExtractPathSize];
    // The deepest first: a folder's own name is in the folder above it.
    for (std::size_t k = u_Folders; k-- > 0;) {
        if (k + 1 < u_Folders && !Compare(a_Folders[k], a_Folders[k + 1]))
            continue;
        std::memcpy(a_Folder, str_Plan.Paths[a_Folders[k].Entry].Path, a_Folders[k].Length);
        a_Folder[a_Folders[k].Length] = '\0';
        SyncExtractFolder(str_Dir, a_Folder);
    }
    std::free(a_Folders);
}

}  // namespace

ExtractStart ExtractEntries(const ExtractRequest& str_Request, ExtractReport p_Report, void* p_Context,
                            bool& b_AllDone) {
    b_AllDone = true;
    const Korvel32& str_Pack = str_Request.File->Pack;
    ExtractPlan str_Plan;
    byte* p_Block = static_cast<byte*>(std::malloc(c_ExtractBlockSize));
    bool* a_Missing = static_cast<bool*>(std::calloc(str_Request.NameCount + 1, sizeof(bool)));
    ExtractStart e_Start = ExtractStart::Started;
    if (isNULL(p_Block) || isNULL(a_Missing) || !MakePlan(str_Pack, str_Plan) ||
        !ChooseEntries(str_Pack, *str_Request.Index, str_Request.Names, str_Request.NameCount, str_Plan, a_Missing))
        e_Start = ExtractStart::NoMemory;
    TargetDir str_Dir;
    if (e_Start == ExtractStart::Started && !OpenTargetDir(str_Request.Folder, str_Dir))
        e_Start = ExtractStart::NoFolder;
    str_Dir.Sync = str_Request.Sync;
    for (std::size_t n = 0; e_Start == ExtractStart::Started && n < str_Request.NameCount; ++n) {
        if (!a_Missing[n])
            continue;
        b_AllDone = false;
        if (p_Report != nullptr)
            p_Report(p_Context, -1, EntryResult{}, str_Request.Names[n]);
    }
    std::size_t u_Workers = str_Request.Workers;
    if (u_Workers == 0)
        u_Workers = std::min(OnlineProcessors(), c_DefaultWorkers);
    u_Workers = std::min(u_Workers, c_MaxWorkers);
    if (e_Start == ExtractStart::Started &&
        (u_Workers < 2 ||
         !ExtractInParallel(str_Request, str_Dir, str_Plan, u_Workers, p_Report, p_Context, b_AllDone))) {
        // One worker, or none could start: this thread extracts every entry,
        // in table order.
        for (byte2 i = 0; i < str_Pack.FilesCount; ++i) {
            EntryResult str_Result;
            if (ExtractEntry(str_Request, i, str_Dir, str_Plan, 0, p_Block, nullptr, str_Result))
                TellResult(p_Report, p_Context, str_Plan, i, str_Result, b_AllDone);
        }
    }
    if (e_Start == ExtractStart::Started && str_Request.Sync)
        SyncFolders(str_Plan, str_Pack.FilesCount, str_Dir);
    CloseTargetDir(str_Dir);
    std::free(p_Block);
    std::free(a_Missing);
    FreePlan(str_Plan);
    if (e_Start != ExtractStart::Started)
        b_AllDone = false;
    return e_Start;
}
