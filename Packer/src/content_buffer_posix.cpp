// SPDX-License-Identifier: MIT
#include "content_buffer.h"

#include <cstdlib>
#include <initializer_list>

#if defined(__linux__)
#include <sys/mman.h>
#endif

// Linux: an anonymous mapping, grown by mremap without copying, with huge
// pages where the kernel has them.
#if defined(__linux__) && defined(MREMAP_MAYMOVE) && !defined(KVL_PORTABLE_ONLY)

namespace {

const std::size_t c_MinMapping = std::size_t(2) << 20;  // one huge page

}  // namespace

bool GrowContent(ContentBuffer& str_Buffer, std::size_t u_Size) {
    if (u_Size <= str_Buffer.Length)
        return true;
    // The mapping doubles, so that many small files cost few remappings; only
    // the bytes read into it take memory. Where doubling is refused, the exact
    // size may still be had.
    std::size_t u_Length = str_Buffer.Length == 0 ? c_MinMapping : str_Buffer.Length;
    while (u_Length < u_Size)
        u_Length *= 2;
    for (std::size_t u_Try : {u_Length, u_Size}) {
        void* p_New = isNULL(str_Buffer.Data)
                          ? mmap(nullptr, u_Try, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
                          : mremap(str_Buffer.Data, str_Buffer.Length, u_Try, MREMAP_MAYMOVE);
        if (p_New != MAP_FAILED) {
            // Huge pages cut the page faults of filling the buffer several
            // hundredfold. Only a hint: without them the buffer works the same.
            madvise(p_New, u_Try, MADV_HUGEPAGE);
            str_Buffer.Data = static_cast<byte*>(p_New);
            str_Buffer.Length = u_Try;
            return true;
        }
    }
    return false;
}

void FreeContent(ContentBuffer& str_Buffer) {
    if (!isNULL(str_Buffer.Data))
        munmap(str_Buffer.Data, str_Buffer.Length);
    str_Buffer = ContentBuffer();
}

#else

// Elsewhere the C library's realloc does the growing, to the exact size.
bool GrowContent(ContentBuffer& str_Buffer, std::size_t u_Size) {
    if (u_Size <= str_Buffer.Length)
        return true;
    void* p_New = std::realloc(str_Buffer.Data, u_Size);
    if (isNULL(p_New))
        return false;
    str_Buffer.Data = static_cast<byte*>(p_New);
    str_Buffer.Length = u_Size;
    return true;
}

void FreeContent(ContentBuffer& str_Buffer) {
    std::free(str_Buffer.Data);
    str_Buffer = ContentBuffer();
}

#endif
