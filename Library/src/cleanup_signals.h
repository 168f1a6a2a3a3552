// SPDX-License-Identifier: MIT
// The signals on which a temporary file in progress is removed before the
// process ends: SIGINT, SIGTERM and SIGHUP. Both programs write their files
// under a temporary name first; each keeps what its handler removes in static
// storage and changes it only with these signals held back. (Windows has no
// such signals: its edges handle Ctrl+C with a console handler.)
#ifndef KVL_CLEANUP_SIGNALS_H
#define KVL_CLEANUP_SIGNALS_H

using CleanupHandler = void (*)(int);

// Holds the cleanup signals back (b_Block true), or lets them through again,
// on the calling thread.
void BlockCleanupSignals(bool b_Block);

// Makes p_Handler the handler of each cleanup signal, for one delivery: it is
// the default again once p_Handler runs, so that p_Handler raising the signal
// again ends the process as the signal would have. A signal the caller chose
// to ignore (under nohup, say) stays ignored.
void InstallCleanupHandlers(CleanupHandler p_Handler);

#endif
