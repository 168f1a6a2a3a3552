#include "pack_writer.h"

#include <cstdio>
#include <cstdlib>
#include <sys/uio.h>

#include "safe_replace.h"

bool SaveFile32(const Korvel32& Pack) {
    std::fputs("KVL:\tSaving file pack...\n", stderr);

    // The header and table are encoded once and go out with the content in a
    // single gathered write; the content is never copied again.
    size_t u_HeadSize = PackHeadSize32(Pack.FilesCount);
    byte* p_Head = static_cast<byte*>(std::malloc(u_HeadSize));
    if (isNULL(p_Head))
        return false;
    EncodePackHead32(Pack, p_Head);

    ReplaceFile str_Out;
    bool b_Ok = BeginReplace(c_PackFileName, str_Out);
    if (b_Ok) {
        struct iovec a_Iov[2] = {{p_Head, u_HeadSize}, {Pack.FilesContent, Pack.FilesSize}};
        b_Ok = WriteReplace(str_Out, a_Iov, 2);
        if (b_Ok)
            b_Ok = CommitReplace(str_Out);
        else
            AbortReplace(str_Out);
    }
    std::free(p_Head);
    return b_Ok;
}
