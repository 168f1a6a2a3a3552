// SPDX-License-Identifier: MIT
// The threads extraction runs its workers on: the platform's own, started
// and joined here, each told its number.
#ifndef KVL_WORKER_THREADS_H
#define KVL_WORKER_THREADS_H

#include <cstddef>

using WorkerMain = void (*)(void* p_Shared, std::size_t u_Worker);

// The workers started, to be joined.
struct WorkerThreads {
    void* Threads = nullptr;  // the platform's handles
    std::size_t Count = 0;
};

// Starts up to u_Count threads, numbered 0 to u_Count - 1, each running
// p_Main(p_Shared, its number). Returns how many started: where the system
// refuses a thread (a process limit, no memory), fewer, even none, and the
// caller does their work with what there is; with none, there is nothing
// to join.
std::size_t StartWorkers(std::size_t u_Count, WorkerMain p_Main, void* p_Shared, WorkerThreads& str_Workers);

// Waits until every started worker has returned.
void JoinWorkers(WorkerThreads& str_Workers);

// The processors online now, at least 1.
std::size_t OnlineProcessors();

#endif
