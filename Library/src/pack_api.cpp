// SPDX-License-Identifier: MIT
// The library's public interface, <kvlpack/kvlpack.h> and the one exported
// function of <kvlpack/kvlpack.hpp>, over the checked decoder, the pack
// reader, the mapping of a file, the name index and the folder index.
//
// Everything a pack holds is made when it opens and only read afterwards, so
// that any number of threads may use an open pack at once without a lock;
// all but the indexes of the lookups that forgive separators and case and
// of the folders, which only a pack that asks for them pays for: each is
// built once, by the first call that asks, under the pack's lock, and read
// without the lock afterwards.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include <kvlpack/kvlpack.h>
#include <kvlpack/kvlpack.hpp>

#include "folder_index.h"
#include "name_index.h"
#include "pack_file.h"
#include "pack_format.h"
#include "pack_handle.h"

namespace {

// A pack's header, table, mapping and name index, as opening makes them.
struct Opened {
    // A pack file: the open file, its decoded header and table. A pack in
    // memory: its decoded header and table only (Opened is false).
    PackFile32 File;
    bool FromFile = false;
    // The pack's bytes in place: the mapping of the file, or the caller's
    // memory; null where the file could not be mapped.
    const byte* Bytes = nullptr;
    byte8 Size = 0;
    std::intptr_t Mapping = -1;  // the mapping's handle, for UnmapPackFile
    NameIndex32 Index;
};

}  // namespace

// An open pack, from a file or from the caller's memory.
struct kvl_pack {
    Opened Open;
    // Built when first asked for, one for each kvl_match, null until then
    // (the exact lookup's is Open.Index); Lock is held while one is built.
    mutable std::mutex Lock;
    mutable std::atomic<NameIndex32*> MatchIndex[c_MatchAll + 1];
    mutable std::atomic<FolderIndex32*> FolderIndex[c_MatchAll + 1];
};

namespace {

const char c_NoMemory[] = "there is not enough memory";

// Copies c_Text into the caller's fault buffer, cut to fit, and e_Kind into
// *p_Kind.
kvl_pack* Fail(char* c_Fault, std::size_t u_FaultSize, kvl_fault* p_Kind, kvl_fault e_Kind, const char* c_Text) {
    if (!isNULL(p_Kind))
        *p_Kind = e_Kind;
    if (!isNULL(c_Fault) && u_FaultSize > 0)
        std::snprintf(c_Fault, u_FaultSize, "%s", c_Text);
    return nullptr;
}

kvl_fault KindOf(PackFaultKind e_Kind) {
    switch (e_Kind) {
    case PackFaultKind::None:
        return KVL_FAULT_NONE;
    case PackFaultKind::Missing:
    case PackFaultKind::Misuse:
        return KVL_FAULT_NO_FILE;
    case PackFaultKind::Folder:
        return KVL_FAULT_FOLDER;
    case PackFaultKind::NoPermission:
        return KVL_FAULT_PERMISSION;
    case PackFaultKind::NotAFile:
        return KVL_FAULT_NOT_REGULAR;
    case PackFaultKind::Open:
    case PackFaultKind::Read:
    case PackFaultKind::Shrank:
        return KVL_FAULT_READ;
    case PackFaultKind::Memory:
        return KVL_FAULT_MEMORY;
    case PackFaultKind::Invalid:
        break;
    }
    return KVL_FAULT_NOT_A_PACK;
}

kvl_pack* Fail(char* c_Fault, std::size_t u_FaultSize, kvl_fault* p_Kind, const PackFault& str_Fault) {
    return Fail(c_Fault, u_FaultSize, p_Kind, KindOf(str_Fault.Kind), str_Fault.Text);
}

void ReleasePack(Opened& str_Pack) {
    FreeNameIndex32(str_Pack.Index);
    if (str_Pack.FromFile && !isNULL(str_Pack.Bytes))
        UnmapPackFile(str_Pack.Bytes, str_Pack.Size, str_Pack.Mapping);
    // Closes the file of a pack file, and frees the decoded table of both.
    ClosePack32(str_Pack.File);
}

// Indexes the names of str_Pack and gives it a home of its own; on failure,
// releases everything str_Pack holds.
kvl_pack* Finish(Opened& str_Pack, char* c_Fault, std::size_t u_FaultSize, kvl_fault* p_Kind) {
    kvl_pack* p_Pack = nullptr;
    if (BuildNameIndex32(str_Pack.File.Pack, str_Pack.Index)) {
        // malloc, so that kvl_close frees it as free() does; the placement
        // new cannot throw.
        void* p_Memory = std::malloc(sizeof(kvl_pack));
        if (!isNULL(p_Memory))
            p_Pack = new (p_Memory) kvl_pack{str_Pack, {}, {}, {}};
    }
    if (isNULL(p_Pack)) {
        ReleasePack(str_Pack);
        return Fail(c_Fault, u_FaultSize, p_Kind, KVL_FAULT_MEMORY, c_NoMemory);
    }
    if (!isNULL(p_Kind))
        *p_Kind = KVL_FAULT_NONE;
    return p_Pack;
}

bool HasEntry(const kvl_pack* p_Pack, std::size_t u_Index) {
    return !isNULL(p_Pack) && u_Index < p_Pack->Open.File.Pack.FilesCount;
}

// The index in a_Slot, built by f_Build the first time it is asked for; null
// when there is not enough memory for it (a later call tries again).
template <typename Index, typename Build>
const Index* Lazily(const kvl_pack& str_Pack, std::atomic<Index*>& a_Slot, Build f_Build) {
    Index* p_Index = a_Slot.load(std::memory_order_acquire);
    if (!isNULL(p_Index))
        return p_Index;
    std::lock_guard<std::mutex> str_Hold(str_Pack.Lock);
    p_Index = a_Slot.load(std::memory_order_relaxed);
    if (!isNULL(p_Index))
        return p_Index;
    p_Index = static_cast<Index*>(std::malloc(sizeof(Index)));
    if (isNULL(p_Index))
        return nullptr;
    new (p_Index) Index{};
    if (!f_Build(*p_Index)) {
        std::free(p_Index);
        return nullptr;
    }
    a_Slot.store(p_Index, std::memory_order_release);
    return p_Index;
}

}  // namespace

extern "C" kvl_pack* kvl_open_fault(const char* path, kvl_fault* kind, char* fault, size_t fault_size) {
    if (isNULL(path))
        return Fail(fault, fault_size, kind, KVL_FAULT_NO_FILE, "no path was given");
    Opened str_Pack;
    str_Pack.FromFile = true;
    PackFault str_Fault;
    if (!OpenPack32(path, str_Pack.File, str_Fault))
        return Fail(fault, fault_size, kind, str_Fault);
    // The header passed, so this is the file's length.
    str_Pack.Size = static_cast<byte8>(str_Pack.File.Pack.FilesContentAddr) + str_Pack.File.Pack.FilesSize;
    // A pack that cannot be mapped still opens: kvl_view then gives null.
    if (!MapPackFile(str_Pack.File.Handle, str_Pack.Size, str_Pack.Bytes, str_Pack.Mapping))
        str_Pack.Bytes = nullptr;
    return Finish(str_Pack, fault, fault_size, kind);
}

kvl_pack* AdoptPackFile32(PackFile32& str_File) {
    Opened str_Pack;
    str_Pack.File = str_File;
    str_Pack.FromFile = true;
    str_File = PackFile32{};
    return Finish(str_Pack, nullptr, 0, nullptr);
}

const PackFile32& PackFileOf(const kvl_pack& str_Pack) {
    return str_Pack.Open.File;
}

const byte* PackInMemory(const kvl_pack& str_Pack) {
    return str_Pack.Open.FromFile ? nullptr : str_Pack.Open.Bytes;
}

const NameIndex32& NameIndexOf(const kvl_pack& str_Pack) {
    return str_Pack.Open.Index;
}

extern "C" kvl_pack* kvl_open(const char* path, char* fault, size_t fault_size) {
    return kvl_open_fault(path, nullptr, fault, fault_size);
}

extern "C" kvl_pack* kvl_open_memory(const void* bytes, size_t size, char* fault, size_t fault_size) {
    if (isNULL(bytes))
        return Fail(fault, fault_size, nullptr, KVL_FAULT_NO_FILE, "no bytes were given");
    const byte* p_Bytes = static_cast<const byte*>(bytes);
    Opened str_Pack;
    PackFault str_Fault;
    if (!OpenPackMemory32(p_Bytes, size, str_Pack.File, str_Fault))
        return Fail(fault, fault_size, nullptr, str_Fault);
    str_Pack.Bytes = p_Bytes;
    str_Pack.Size = size;
    return Finish(str_Pack, fault, fault_size, nullptr);
}

extern "C" void kvl_close(kvl_pack* pack) {
    if (isNULL(pack))
        return;
    for (unsigned u_Match = 0; u_Match <= c_MatchAll; ++u_Match) {
        NameIndex32* p_Names = pack->MatchIndex[u_Match].load(std::memory_order_relaxed);
        if (!isNULL(p_Names))
            FreeNameIndex32(*p_Names);
        std::free(p_Names);
        FolderIndex32* p_Folders = pack->FolderIndex[u_Match].load(std::memory_order_relaxed);
        if (!isNULL(p_Folders))
            FreeFolderIndex32(*p_Folders);
        std::free(p_Folders);
    }
    ReleasePack(pack->Open);
    pack->~kvl_pack();
    std::free(pack);
}

extern "C" size_t kvl_count(const kvl_pack* pack) {
    return isNULL(pack) ? 0 : pack->Open.File.Pack.FilesCount;
}

extern "C" const char* kvl_name(const kvl_pack* pack, size_t index, size_t* length) {
    if (!isNULL(length))
        *length = 0;
    if (!HasEntry(pack, index))
        return nullptr;
    const FileListElement32& str_Entry = pack->Open.File.Pack.FileList[index];
    if (!isNULL(length))
        *length = EntryNameSize32(str_Entry);
    return reinterpret_cast<const char*>(str_Entry.FileName);
}

extern "C" uint32_t kvl_size(const kvl_pack* pack, size_t index) {
    return HasEntry(pack, index) ? pack->Open.File.Pack.FileList[index].FileSize : 0;
}

extern "C" long kvl_find(const kvl_pack* pack, const char* name, size_t length) {
    if (isNULL(pack))
        return -1;
    return FindName32(pack->Open.File.Pack, pack->Open.Index, name, length);
}

extern "C" long kvl_find_match(const kvl_pack* pack, const char* name, size_t length, unsigned match) {
    if (isNULL(pack) || (match & ~c_MatchAll) != 0)
        return -1;
    // The very bytes given come first, whatever a later entry matches.
    long i_Exact = kvl_find(pack, name, length);
    if (i_Exact >= 0 || match == 0)
        return i_Exact;
    const Korvel32& str_Table = pack->Open.File.Pack;
    const NameIndex32* p_Index = Lazily(*pack, pack->MatchIndex[match], [&](NameIndex32& str_Index) {
        return BuildNameIndex32(str_Table, str_Index, match);
    });
    return isNULL(p_Index) ? -1 : FindName32(str_Table, *p_Index, name, length);
}

extern "C" long kvl_list(const kvl_pack* pack, const char* folder, size_t length, unsigned match, kvl_visit visit,
                         void* context) {
    if (isNULL(pack) || isNULL(visit) || (match & ~c_MatchAll) != 0)
        return -1;
    const Korvel32& str_Table = pack->Open.File.Pack;
    const FolderIndex32* p_Index = Lazily(*pack, pack->FolderIndex[match], [&](FolderIndex32& str_Index) {
        return BuildFolderIndex32(str_Table, str_Index, match);
    });
    if (isNULL(p_Index))
        return -1;
    long i_Folder = FindFolder32(str_Table, *p_Index, folder, length);
    if (i_Folder < 0)
        return -1;
    byte4 u4_First = p_Index->ChildStart[i_Folder];
    byte4 u4_End = p_Index->ChildStart[i_Folder + 1];
    if (u4_First == u4_End)
        return -1;
    long i_Visits = 0;
    for (byte4 i = u4_First; i < u4_End; ++i) {
        byte4 u4_Child = p_Index->Children[i];
        ++i_Visits;
        int i_Stop = 0;
        if ((u4_Child & c_ChildFolder32) != 0) {
            const Folder32& str_Folder = p_Index->Folders[u4_Child & ~c_ChildFolder32];
            i_Stop = visit(context, reinterpret_cast<const char*>(str_Table.FileList[str_Folder.Entry].FileName),
                           str_Folder.End, -1);
        } else {
            const FileListElement32& str_Entry = str_Table.FileList[u4_Child];
            i_Stop = visit(context, reinterpret_cast<const char*>(str_Entry.FileName), EntryNameSize32(str_Entry),
                           static_cast<long>(u4_Child));
        }
        if (i_Stop != 0)
            break;
    }
    return i_Visits;
}

extern "C" const char* kvl_version(void) {
    return KVL_VERSION;
}

extern "C" const unsigned char* kvl_view(const kvl_pack* pack, size_t index) {
    if (!HasEntry(pack, index) || isNULL(pack->Open.Bytes))
        return nullptr;
    // An empty entry's view points where its bytes would be, at worst just
    // past the last byte: not null, and nothing to read.
    return pack->Open.Bytes + pack->Open.File.Pack.FilesContentAddr + pack->Open.File.Pack.FileList[index].Offset;
}

extern "C" int kvl_read(const kvl_pack* pack, size_t index, uint64_t from, void* into, size_t size) {
    if (!HasEntry(pack, index) || (isNULL(into) && size > 0))
        return -1;
    const FileListElement32& str_Entry = pack->Open.File.Pack.FileList[index];
    if (from > str_Entry.FileSize || size > str_Entry.FileSize - from)
        return -1;
    if (pack->Open.FromFile)
        return ReadEntry32(pack->Open.File, static_cast<byte2>(index), from, static_cast<byte*>(into), size) ? 0 : -1;
    if (size > 0)
        std::memcpy(into, pack->Open.Bytes + pack->Open.File.Pack.FilesContentAddr + str_Entry.Offset + from, size);
    return 0;
}

long kvlpack::FindPrevious(const kvl_pack* pack, std::size_t index) noexcept {
    if (isNULL(pack))
        return -1;
    return PreviousName32(pack->Open.File.Pack, pack->Open.Index, index);
}
