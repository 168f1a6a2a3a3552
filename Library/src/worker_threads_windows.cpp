// SPDX-License-Identifier: MIT
#include "worker_threads.h"

#include <cstdlib>
#include <windows.h>

namespace {

// Runs workers on Windows threads: StartWorkers fills one array with handles and start records,
// each thread reads its own record there, and JoinWorkers waits, closes the handles and frees the
// array.
struct WorkerStart {
    WorkerMain Main;
    void* Shared;
    std::size_t Worker;
};

DWORD WINAPI RunWorker(LPVOID p_Start) {
    const WorkerStart& str_Start = *static_cast<const WorkerStart*>(p_Start);
    str_Start.Main(str_Start.Shared, str_Start.Worker);
    return 0;
}

struct WindowsThread {
    HANDLE Thread;
    WorkerStart Start;
};

}  // namespace

std::size_t StartWorkers(std::size_t u_Count, WorkerMain p_Main, void* p_Shared, WorkerThreads& str_Workers) {
    str_Workers = WorkerThreads{};
    auto* a_Threads = static_cast<WindowsThread*>(std::calloc(u_Count + 1, sizeof(WindowsThread)));
    if (a_Threads == nullptr)
        return 0;
    str_Workers.Threads = a_Threads;
    for (std::size_t i = 0; i < u_Count; ++i) {
        // Filled before CreateThread, as the new thread may read it at once.
        a_Threads[i].Start = WorkerStart{p_Main, p_Shared, i};
        a_Threads[i].Thread = CreateThread(nullptr, 0, RunWorker, &a_Threads[i].Start, 0, nullptr);
        if (a_Threads[i].Thread == nullptr)
            break;
        str_Workers.Count = i + 1;
    }
    // With none started, the join only frees the array and clears Threads, so the caller has
    // nothing to release.
    if (str_Workers.Count == 0)
        JoinWorkers(str_Workers);
    return str_Workers.Count;
}

void JoinWorkers(WorkerThreads& str_Workers) {
    auto* a_Threads = static_cast<WindowsThread*>(str_Workers.Threads);
    for (std::size_t i = 0; i < str_Workers.Count; ++i) {
        WaitForSingleObject(a_Threads[i].Thread, INFINITE);
        // Waiting does not release the handle, so each is closed here as well.
        CloseHandle(a_Threads[i].Thread);
    }
    // Freed only after the waits, since the threads were given pointers into this array.
    std::free(a_Threads);
    str_Workers = WorkerThreads{};
}

std::size_t OnlineProcessors() {
    // Every active processor: the threads of one process spread over all of
    // the system's processor groups.
    DWORD u_Count = GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
    return u_Count > 0 ? u_Count : 1;
}
