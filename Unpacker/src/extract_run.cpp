// SPDX-License-Identifier: MIT
#include "extract_run.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <new>

#include "extract_file.h"
#include "extract_order.h"
#include "extract_plan.h"
#include "file_gate.h"
#include "name_escape.h"
#include "unpack_messages.h"
#include "worker_threads.h"

namespace {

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

}  // namespace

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
