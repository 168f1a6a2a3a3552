// SPDX-License-Identifier: MIT
#include "stack_reserve.h"

// Windows reserves the whole stack of a thread (1 MiB) when the thread
// starts, so no allocation of the program can take its place. Its pages are
// committed as calls reach them; only the commit limit of the system or of a
// job could refuse one, and nothing here guards against that.
bool ReserveStack() {
    return true;
}
