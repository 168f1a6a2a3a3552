// SPDX-License-Identifier: MIT
#include "worker_threads.h"

#include <pthread.h>
#include <cstdlib>
#include <unistd.h>

namespace {

// Runs workers on POSIX threads: StartWorkers keeps each handle and start record in one array that
// the threads read from, and JoinWorkers frees it once they have returned.
struct WorkerStart {
    WorkerMain Main;
    void* Shared;
    std::size_t Worker;
};

extern "C" void* RunWorker(void* p_Start) {
    const WorkerStart& str_Start = *static_cast<const WorkerStart*>(p_Start);
    str_Start.Main(str_Start.Shared, str_Start.Worker);
    return nullptr;
}

struct PosixThreads {
    pthread_t Thread;
    WorkerStart Start;
};

}  // namespace

std::size_t StartWorkers(std::size_t u_Count, WorkerMain p_Main, void* p_Shared, WorkerThreads& str_Workers) {
    str_Workers = WorkerThreads{};
    // The extra element keeps the size above zero for a u_Count of 0, so null means a failed
    // allocation.
    auto* a_Threads = static_cast<PosixThreads*>(std::calloc(u_Count + 1, sizeof(PosixThreads)));
    if (a_Threads == nullptr)
        return 0;
    str_Workers.Threads = a_Threads;
    for (std::size_t i = 0; i < u_Count; ++i) {
        a_Threads[i].Start = WorkerStart{p_Main, p_Shared, i};
        if (pthread_create(&a_Threads[i].Thread, nullptr, RunWorker, &a_Threads[i].Start) != 0)
            break;
        // If creating thread 2 fails, Count stays 2 and only threads 0 and 1 are joined.
        str_Workers.Count = i + 1;
    }
    if (str_Workers.Count == 0)
        JoinWorkers(str_Workers);
    return str_Workers.Count;
}

void JoinWorkers(WorkerThreads& str_Workers) {
    auto* a_Threads = static_cast<PosixThreads*>(str_Workers.Threads);
    for (std::size_t i = 0; i < str_Workers.Count; ++i)
        pthread_join(a_Threads[i].Thread, nullptr);
    std::free(a_Threads);
    str_Workers = WorkerThreads{};
}

std::size_t OnlineProcessors() {
    long l_Count = sysconf(_SC_NPROCESSORS_ONLN);
    // sysconf gives -1 when the number cannot be determined, which becomes 1 here.
    return l_Count > 0 ? static_cast<std::size_t>(l_Count) : 1;
}
