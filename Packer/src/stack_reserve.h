// SPDX-License-Identifier: MIT
// Making sure of the stack before the run takes any memory.
//
// The stack grows as calls go deeper, and where a limit on memory leaves no
// room for it to grow, the system ends the process with a fault and no word.
// Taking the stack the program needs at the start, while little memory is in
// use, turns a tight limit into a failed allocation, which is reported.
#ifndef KVL_STACK_RESERVE_H
#define KVL_STACK_RESERVE_H

// Makes the stack hold as much as the program's deepest call needs, or as
// much as its limit allows where that is less. False when there is not
// enough memory for it; nothing is then taken.
bool ReserveStack();

#endif
