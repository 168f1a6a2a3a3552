// SPDX-License-Identifier: MIT
// The gate the workers of an extraction create their files through.
//
// Under a low limit of open files (ulimit -n), workers may hold between them
// every descriptor the process may have, so that an open one worker alone
// would get fails for another. Several workers therefore create files
// through a gate: any number at once while the descriptors last; a file that
// failed for want of them is created again alone, once every other file in
// progress is done, the other workers held off until it is. Its result, made
// or failed, is then what one worker gets. Passing the gate costs two atomic
// operations; only a worker that waits takes the lock, and no worker waits
// while it holds a descriptor.
#ifndef KVL_FILE_GATE_H
#define KVL_FILE_GATE_H

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>

// The gate several workers share.
struct FileGate {
    // The files in progress, and the top bit set while one is created alone.
    std::atomic<std::size_t> State{0};
    std::mutex Lock;
    std::condition_variable Changed;
};

// Counts out a file whose descriptors are all closed.
void LeaveGate(FileGate& str_Gate);

// Counts in a file about to be created; waits while one is created alone.
void EnterGate(FileGate& str_Gate);

// Waits until no other file is in progress, and holds the other workers off
// until OpenGate. The caller is counted out.
void CloseGate(FileGate& str_Gate);

// Lets the other workers in again, after CloseGate.
void OpenGate(FileGate& str_Gate);

#endif
