// SPDX-License-Identifier: MIT
#include "stack_reserve.h"

#include <cstddef>
#include <sys/mman.h>
#include <sys/resource.h>

namespace {

const std::size_t c_Page = 4096;
// Well over what the deepest call takes, the C library's own frames included
// (formatted output to unbuffered standard error takes 8 KiB of them).
const std::size_t c_Reserve = 64 << 10;

// Takes u_Size bytes of stack below its caller's frame and touches a byte in
// each page of it, from the top down, so that the kernel maps them now. The
// stack keeps them after the return. The size is only known at run time, so
// no compiler can make the frame smaller than it is asked to be.
__attribute__((noinline)) void TouchStack(std::size_t u_Size) {
    volatile unsigned char* p_Low = static_cast<volatile unsigned char*>(__builtin_alloca(u_Size));
    for (std::size_t u_Top = u_Size; u_Top > 0; u_Top -= u_Top < c_Page ? u_Top : c_Page)
        p_Low[u_Top - 1] = 0;
}

}  // namespace

bool ReserveStack() {
    // Under a small stack limit (ulimit -s) half of it is taken, which the
    // program's calls fit in.
    std::size_t u_Size = c_Reserve;
    struct rlimit str_Limit;
    if (getrlimit(RLIMIT_STACK, &str_Limit) == 0 && str_Limit.rlim_cur != RLIM_INFINITY &&
        str_Limit.rlim_cur / 2 < u_Size)
        u_Size = static_cast<std::size_t>(str_Limit.rlim_cur / 2);
    // A mapping of that size is a question the system answers without a
    // fault: with room for it, the stack can grow by as much once it is gone.
    void* p_Room = mmap(nullptr, u_Size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p_Room == MAP_FAILED)
        return false;
    munmap(p_Room, u_Size);
    TouchStack(u_Size);
    return true;
}
