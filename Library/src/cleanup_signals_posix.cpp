// SPDX-License-Identifier: MIT
#include "cleanup_signals.h"

#include <pthread.h>
#include <csignal>
#include <cstring>

namespace {

// Both functions below walk this list, so the signals held back and the signals handled stay the
// same set.
const int a_CleanupSignals[] = {SIGINT, SIGTERM, SIGHUP};

}  // namespace

// Calls do not nest: one call with false unblocks all three, however many blocked them before.
void BlockCleanupSignals(bool b_Block) {
    sigset_t set_Signals;
    sigemptyset(&set_Signals);
    for (int i_Signal : a_CleanupSignals)
        sigaddset(&set_Signals, i_Signal);
    // The calling thread's own mask: a process's other threads keep theirs.
    pthread_sigmask(b_Block ? SIG_BLOCK : SIG_UNBLOCK, &set_Signals, nullptr);
}

void InstallCleanupHandlers(CleanupHandler p_Handler) {
    for (int i_Signal : a_CleanupSignals) {
        struct sigaction str_Old;
        if (sigaction(i_Signal, nullptr, &str_Old) == 0 && str_Old.sa_handler == SIG_IGN)
            continue;
        struct sigaction str_New;
        std::memset(&str_New, 0, sizeof str_New);
        str_New.sa_handler = p_Handler;
        // Without SA_NODEFER the signal stays blocked while p_Handler runs, so one raised again
        // inside it takes effect once it returns.
        str_New.sa_flags = SA_RESETHAND;
        sigemptyset(&str_New.sa_mask);
        sigaction(i_Signal, &str_New, nullptr);
    }
}
