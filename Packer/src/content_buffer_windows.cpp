// SPDX-License-Identifier: MIT
#include "content_buffer.h"

#include <initializer_list>
#include <windows.h>

namespace {

// Address space for the largest content a pack can hold is reserved once;
// memory is committed to it as the buffer grows, in doubling steps, so that
// growing never moves or copies and many small files cost few commits.
// Committed pages take physical memory only once they are filled. Large
// pages would need a privilege that users seldom hold, so none are asked for.
const std::size_t c_Reserve = static_cast<std::size_t>(c_MaxContentSize32) + 1;
const std::size_t c_MinCommit = std::size_t(2) << 20;

}  // namespace

bool GrowContent(ContentBuffer& str_Buffer, std::size_t u_Size) {
    if (u_Size <= str_Buffer.Length)
        return true;
    if (u_Size > c_Reserve)
        return false;
    void* p_Base = str_Buffer.Data;
    if (isNULL(p_Base))
        p_Base = VirtualAlloc(nullptr, c_Reserve, MEM_RESERVE, PAGE_NOACCESS);
    if (isNULL(p_Base))
        return false;
    std::size_t u_Length = str_Buffer.Length == 0 ? c_MinCommit : str_Buffer.Length;
    while (u_Length < u_Size)
        u_Length *= 2;
    if (u_Length > c_Reserve)
        u_Length = c_Reserve;
    // Where the doubled commit is refused, the exact size may still be had.
    for (std::size_t u_Try : {u_Length, u_Size}) {
        if (!isNULL(VirtualAlloc(p_Base, u_Try, MEM_COMMIT, PAGE_READWRITE))) {
            str_Buffer.Data = static_cast<byte*>(p_Base);
            str_Buffer.Length = u_Try;
            return true;
        }
    }
    if (isNULL(str_Buffer.Data))
        VirtualFree(p_Base, 0, MEM_RELEASE);
    return false;
}

void FreeContent(ContentBuffer& str_Buffer) {
    if (!isNULL(str_Buffer.Data))
        VirtualFree(str_Buffer.Data, 0, MEM_RELEASE);
    str_Buffer = ContentBuffer();
}
