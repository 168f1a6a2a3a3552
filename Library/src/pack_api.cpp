// SPDX-License-Identifier: MIT
// The library's public interface, <kvlpack/kvlpack.h> and the one exported
// function of <kvlpack/kvlpack.hpp>, over the checked decoder, the pack
// reader, the mapping of a file and the name index.
//
// Everything a pack holds is made when it opens and only read afterwards, so
// that any number of threads may use an open pack at once without a lock.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include <kvlpack/kvlpack.h>
#include <kvlpack/kvlpack.hpp>

#include "name_index.h"
#include "pack_file.h"
#include "pack_format.h"

// An open pack, from a file or from the caller's memory.
struct kvl_pack {
    // A pack file: the open file, its decoded header and table. A pack in
    // memory: its decoded header and table only (Opened is false).
    PackFile32 File;
    bool FromFile;
    // The pack's bytes in place: the mapping of the file, or the caller's
    // memory; null where the file could not be mapped.
    const byte* Bytes;
    byte8 Size;
    std::intptr_t Mapping;  // the mapping's handle, for UnmapPackFile
    NameIndex32 Index;
};

namespace {

const char c_NoMemory[] = "there is not enough memory";

// Copies c_Text into the caller's fault buffer, cut to fit.
kvl_pack* Fail(char* c_Fault, std::size_t u_FaultSize, const char* c_Text) {
    if (!isNULL(c_Fault) && u_FaultSize > 0)
        std::snprintf(c_Fault, u_FaultSize, "%s", c_Text);
    return nullptr;
}

void ReleasePack(kvl_pack& str_Pack) {
    FreeNameIndex32(str_Pack.Index);
    if (str_Pack.FromFile && !isNULL(str_Pack.Bytes))
        UnmapPackFile(str_Pack.Bytes, str_Pack.Size, str_Pack.Mapping);
    // Closes the file of a pack file, and frees the decoded table of both.
    ClosePack32(str_Pack.File);
}

// Indexes the names of str_Pack and gives it a home of its own; on failure,
// releases everything str_Pack holds.
kvl_pack* Finish(kvl_pack& str_Pack, char* c_Fault, std::size_t u_FaultSize) {
    kvl_pack* p_Pack = nullptr;
    if (BuildNameIndex32(str_Pack.File.Pack, str_Pack.Index)) {
        // malloc, so that kvl_close frees it as free() does; the placement
        // new cannot throw.
        void* p_Memory = std::malloc(sizeof(kvl_pack));
        if (!isNULL(p_Memory))
            p_Pack = new (p_Memory) kvl_pack(str_Pack);
    }
    if (!isNULL(p_Pack))
        return p_Pack;
    ReleasePack(str_Pack);
    return Fail(c_Fault, u_FaultSize, c_NoMemory);
}

bool HasEntry(const kvl_pack* p_Pack, std::size_t u_Index) {
    return !isNULL(p_Pack) && u_Index < p_Pack->File.Pack.FilesCount;
}

}  // namespace

extern "C" kvl_pack* kvl_open(const char* path, char* fault, size_t fault_size) {
    if (isNULL(path))
        return Fail(fault, fault_size, "no path was given");
    kvl_pack str_Pack{};
    str_Pack.FromFile = true;
    str_Pack.Mapping = -1;
    PackFault str_Fault;
    if (!OpenPack32(path, str_Pack.File, str_Fault))
        return Fail(fault, fault_size, str_Fault.Text);
    // The header passed, so this is the file's length.
    str_Pack.Size = static_cast<byte8>(str_Pack.File.Pack.FilesContentAddr) + str_Pack.File.Pack.FilesSize;
    // A pack that cannot be mapped still opens: kvl_view then gives null.
    if (!MapPackFile(str_Pack.File.Handle, str_Pack.Size, str_Pack.Bytes, str_Pack.Mapping))
        str_Pack.Bytes = nullptr;
    return Finish(str_Pack, fault, fault_size);
}

extern "C" kvl_pack* kvl_open_memory(const void* bytes, size_t size, char* fault, size_t fault_size) {
    if (isNULL(bytes))
        return Fail(fault, fault_size, "no bytes were given");
    const byte* p_Bytes = static_cast<const byte*>(bytes);
    kvl_pack str_Pack{};
    str_Pack.Mapping = -1;
    PackFault str_Fault;
    // As the reader decodes a file: the header from the first min(20, size)
    // bytes, which the decoder reads no further than, then the table that
    // the header vouches lies within the bytes.
    if (!DecodeHeader32(p_Bytes, size, str_Pack.File.Pack, str_Fault))
        return Fail(fault, fault_size, str_Fault.Text);
    Korvel32& str_Table = str_Pack.File.Pack;
    if (str_Table.FilesCount > 0) {
        str_Table.FileList =
            static_cast<FileListElement32*>(std::calloc(str_Table.FilesCount, sizeof(FileListElement32)));
        if (isNULL(str_Table.FileList))
            return Fail(fault, fault_size, c_NoMemory);
    }
    if (!DecodeTable32(p_Bytes + c_HeaderSize32, str_Table, str_Fault)) {
        ReleasePack(str_Pack);
        return Fail(fault, fault_size, str_Fault.Text);
    }
    str_Pack.Bytes = p_Bytes;
    str_Pack.Size = size;
    return Finish(str_Pack, fault, fault_size);
}

extern "C" void kvl_close(kvl_pack* pack) {
    if (isNULL(pack))
        return;
    ReleasePack(*pack);
    std::free(pack);  // kvl_pack is trivially destructible
}

extern "C" size_t kvl_count(const kvl_pack* pack) {
    return isNULL(pack) ? 0 : pack->File.Pack.FilesCount;
}

extern "C" const char* kvl_name(const kvl_pack* pack, size_t index, size_t* length) {
    if (!isNULL(length))
        *length = 0;
    if (!HasEntry(pack, index))
        return nullptr;
    const FileListElement32& str_Entry = pack->File.Pack.FileList[index];
    if (!isNULL(length))
        *length = EntryNameSize32(str_Entry);
    return reinterpret_cast<const char*>(str_Entry.FileName);
}

extern "C" uint32_t kvl_size(const kvl_pack* pack, size_t index) {
    return HasEntry(pack, index) ? pack->File.Pack.FileList[index].FileSize : 0;
}

extern "C" long kvl_find(const kvl_pack* pack, const char* name, size_t length) {
    if (isNULL(pack))
        return -1;
    return FindName32(pack->File.Pack, pack->Index, name, length);
}

extern "C" const unsigned char* kvl_view(const kvl_pack* pack, size_t index) {
    if (!HasEntry(pack, index) || isNULL(pack->Bytes))
        return nullptr;
    // An empty entry's view points where its bytes would be, at worst just
    // past the last byte: not null, and nothing to read.
    return pack->Bytes + pack->File.Pack.FilesContentAddr + pack->File.Pack.FileList[index].Offset;
}

extern "C" int kvl_read(const kvl_pack* pack, size_t index, uint64_t from, void* into, size_t size) {
    if (!HasEntry(pack, index) || (isNULL(into) && size > 0))
        return -1;
    const FileListElement32& str_Entry = pack->File.Pack.FileList[index];
    if (from > str_Entry.FileSize || size > str_Entry.FileSize - from)
        return -1;
    if (pack->FromFile)
        return ReadEntry32(pack->File, static_cast<byte2>(index), from, static_cast<byte*>(into), size) ? 0 : -1;
    if (size > 0)
        std::memcpy(into, pack->Bytes + pack->File.Pack.FilesContentAddr + str_Entry.Offset + from, size);
    return 0;
}

long kvlpack::FindPrevious(const kvl_pack* pack, std::size_t index) noexcept {
    if (isNULL(pack))
        return -1;
    return PreviousName32(pack->File.Pack, pack->Index, index);
}
