// SPDX-License-Identifier: MIT
// The library's writer, kvl_writer_* of <kvlpack/kvlpack.h>.
//
// Entries are kept by reference as they are added: the caller's bytes, or a
// file's name and the size it had. Nothing is written until the commit, which
// encodes the header and the table as kvlpack does (pack_save.h), then sends
// the content through one bounded buffer: the bytes of files are read into
// it, the caller's bytes go out from where they lie, and all of it through
// the same replacement that saves kvlpack's "out.kvl".
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include <kvlpack/kvlpack.h>

#include "input_file.h"
#include "pack_format.h"
#include "pack_save.h"
#include "safe_replace.h"

namespace {

// Where an entry's bytes come from: the caller's memory, a file, the
// caller's source (its size learned at commit), or an entry of an open pack.
struct EntrySource {
    const byte* Bytes = nullptr;
    char* File = nullptr;  // a copy of the name given, freed with the writer
    kvl_source Source = nullptr;
    void* Context = nullptr;
    const kvl_pack* Pack = nullptr;
    std::size_t Index = 0;
};

// The buffer the content goes through at commit: small enough to stay in the
// processor's cache between the read that fills it and the write that empties
// it, large enough that many small files go out in one write. (1 MiB packed
// W1 to W3 of the benchmark faster than 256 KiB and 4 MiB.)
const std::size_t c_CopySize = std::size_t(1) << 20;
static_assert(c_BlockSize32 <= c_CopySize, "the header and the table start in the copy buffer");

// Faults name a file or an entry, cut to fit.
const std::size_t c_FaultSize = 1024;

const char c_NoMemory[] = "there is not enough memory";
const char c_Cancelled[] = "cancelled";

// The most content written between two reports of progress: a large span of
// the caller's bytes goes out in parts of this size.
const std::size_t c_ProgressStep = std::size_t(16) << 20;

}  // namespace

struct kvl_writer {
    Replacement* Replace = nullptr;
    char* Path = nullptr;
    FileListElement32* Entries = nullptr;
    EntrySource* Sources = nullptr;
    std::size_t Count = 0;
    std::size_t Capacity = 0;
    byte8 Total = 0;          // the content's size so far, the sources' not counted
    std::size_t Streams = 0;  // entries of kvl_writer_add_source, whose size is not known yet
    kvl_progress Progress = nullptr;
    void* ProgressContext = nullptr;
    char Fault[c_FaultSize] = {};
};

namespace {

void CopyFault(char* c_Fault, std::size_t u_FaultSize, const char* c_Text) {
    if (!isNULL(c_Fault) && u_FaultSize > 0)
        std::snprintf(c_Fault, u_FaultSize, "%s", c_Text);
}

// Frees the writer and what it holds, and removes what was written.
void FreeWriter(kvl_writer* p_Writer) {
    AbortReplace(p_Writer->Replace);
    for (std::size_t i = 0; i < p_Writer->Count; ++i)
        std::free(p_Writer->Sources[i].File);
    std::free(p_Writer->Entries);
    std::free(p_Writer->Sources);
    std::free(p_Writer->Path);
    delete p_Writer;
}

char* CopyText(const char* c_Text) {
    std::size_t u_Size = std::strlen(c_Text) + 1;
    char* p_Copy = static_cast<char*>(std::malloc(u_Size));
    if (!isNULL(p_Copy))
        std::memcpy(p_Copy, c_Text, u_Size);
    return p_Copy;
}

// Room for one more entry, the table growing by doubling.
bool MakeRoom(kvl_writer& str_Writer) {
    if (str_Writer.Count < str_Writer.Capacity)
        return true;
    std::size_t u_Capacity = str_Writer.Capacity == 0 ? 64 : str_Writer.Capacity * 2;
    if (u_Capacity > c_MaxFilesCount32)
        u_Capacity = c_MaxFilesCount32;
    auto* p_Entries =
        static_cast<FileListElement32*>(std::realloc(str_Writer.Entries, u_Capacity * sizeof(FileListElement32)));
    if (isNULL(p_Entries))
        return false;
    str_Writer.Entries = p_Entries;
    auto* p_Sources = static_cast<EntrySource*>(std::realloc(str_Writer.Sources, u_Capacity * sizeof(EntrySource)));
    if (isNULL(p_Sources))
        return false;
    str_Writer.Sources = p_Sources;
    str_Writer.Capacity = u_Capacity;
    return true;
}

// Checks an entry of u8_Size bytes named by the u_Length bytes at c_Name
// against the rules of the format, or says which it breaks.
bool MayAdd(kvl_writer& str_Writer, const char* c_Name, std::size_t u_Length, byte8 u8_Size) {
    const char* c_Broken = nullptr;
    if (isNULL(c_Name) || u_Length == 0)
        c_Broken = "the name is empty";
    else if (u_Length > c_NameSize)
        c_Broken = "the name is longer than 128 bytes";
    else if (!isNULL(std::memchr(c_Name, '\0', u_Length)))
        c_Broken = "the name holds a zero byte";
    else if (str_Writer.Count == c_MaxFilesCount32)
        c_Broken = "the pack holds 65535 entries, the most it can";
    if (!isNULL(c_Broken)) {
        CopyFault(str_Writer.Fault, sizeof str_Writer.Fault, c_Broken);
        return false;
    }
    int i_Length = static_cast<int>(u_Length);
    if (u8_Size > c_MaxContentSize32) {
        std::snprintf(str_Writer.Fault, sizeof str_Writer.Fault, "'%.*s' is too large, entries must be under 4 GiB",
                      i_Length, c_Name);
        return false;
    }
    if (str_Writer.Total + u8_Size > c_MaxContentSize32) {
        std::snprintf(str_Writer.Fault, sizeof str_Writer.Fault,
                      "'%.*s' makes the pack too large, all entries together must be under 4 GiB", i_Length, c_Name);
        return false;
    }
    if (!MakeRoom(str_Writer)) {
        CopyFault(str_Writer.Fault, sizeof str_Writer.Fault, c_NoMemory);
        return false;
    }
    return true;
}

// Appends the entry MayAdd allowed.
void Append(kvl_writer& str_Writer, const char* c_Name, std::size_t u_Length, byte4 u4_Size, EntrySource str_Source) {
    FileListElement32& str_Entry = str_Writer.Entries[str_Writer.Count];
    std::memset(str_Entry.FileName, 0, sizeof str_Entry.FileName);
    std::memcpy(str_Entry.FileName, c_Name, u_Length);
    str_Entry.FileSize = u4_Size;
    str_Entry.Offset = static_cast<byte4>(str_Writer.Total);
    str_Writer.Sources[str_Writer.Count] = str_Source;
    str_Writer.Total += u4_Size;
    ++str_Writer.Count;
}

// The content on its way out: a_Buffer holds u_Used bytes not yet written,
// u8_Buffered of them content; u8_Written bytes of content are written.
struct Outgoing {
    Replacement& Replace;
    byte* Buffer;
    std::size_t Used;
    kvl_writer& Writer;
    byte8 Buffered;
    byte8 Written;
    bool Cancelled;
    byte8 Learned;        // the size of the sources read to their end
    std::size_t Pending;  // the sources not read to their end yet
};

// Tells the caller's progress what is written, the whole size 0 while a
// source has not been read to its end; false when it cancels.
bool Report(Outgoing& str_Out) {
    const kvl_writer& str_Writer = str_Out.Writer;
    if (isNULL(str_Writer.Progress))
        return true;
    byte8 u8_Total = str_Out.Pending > 0 ? 0 : str_Writer.Total + str_Out.Learned;
    str_Out.Cancelled = str_Writer.Progress(str_Writer.ProgressContext, str_Out.Written, u8_Total) != 0;
    return !str_Out.Cancelled;
}

// Writes the spans, then counts the content they carried and reports it.
bool WriteContent(Outgoing& str_Out, const ByteSpan* a_Spans, int i_Count, byte8 u8_Content) {
    if (!WriteReplace(str_Out.Replace, a_Spans, i_Count))
        return false;
    str_Out.Written += u8_Content;
    return Report(str_Out);
}

bool Flush(Outgoing& str_Out) {
    ByteSpan str_Span = {str_Out.Buffer, str_Out.Used};
    byte8 u8_Content = str_Out.Buffered;
    str_Out.Used = 0;
    str_Out.Buffered = 0;
    return WriteContent(str_Out, &str_Span, 1, u8_Content);
}

// Sends the caller's u_Size bytes at p_Bytes after what the buffer holds,
// without copying them: in gathered writes of at most c_ProgressStep of them.
bool SendBytes(Outgoing& str_Out, const byte* p_Bytes, std::size_t u_Size) {
    if (u_Size == 0)
        return true;  // an empty entry may have been given no bytes at all
    if (str_Out.Used + u_Size <= c_CopySize) {
        std::memcpy(str_Out.Buffer + str_Out.Used, p_Bytes, u_Size);
        str_Out.Used += u_Size;
        str_Out.Buffered += u_Size;
        return true;
    }
    while (u_Size > 0) {
        std::size_t u_Part = u_Size < c_ProgressStep ? u_Size : c_ProgressStep;
        ByteSpan a_Spans[2] = {{str_Out.Buffer, str_Out.Used}, {p_Bytes, u_Part}};
        byte8 u8_Content = str_Out.Buffered + u_Part;
        str_Out.Used = 0;
        str_Out.Buffered = 0;
        if (!WriteContent(str_Out, a_Spans, 2, u8_Content))
            return false;
        p_Bytes += u_Part;
        u_Size -= u_Part;
    }
    return true;
}

// Reads the u4_Size bytes of c_File into the buffer, writing it out each
// time it fills up, and makes sure the file ends there. Says why not into
// a_Fault.
bool SendFile(Outgoing& str_Out, const char* c_File, byte4 u4_Size, char* a_Fault, std::size_t u_FaultSize) {
    InputFile str_File;
    if (!OpenInput(c_File, str_File)) {
        CloseInput(str_File);
        int i_Error = errno;
        std::snprintf(a_Fault, u_FaultSize, "'%s' can not be opened", c_File);
        errno = i_Error;
        return false;
    }
    std::size_t u_Left = u4_Size;
    ReadOutcome e_Outcome = ReadOutcome::Whole;
    bool b_Written = true;
    for (;;) {
        if (str_Out.Used == c_CopySize && !(b_Written = Flush(str_Out)))
            break;
        std::size_t u_Room = c_CopySize - str_Out.Used;
        byte* p_Into = str_Out.Buffer + str_Out.Used;
        if (u_Left <= u_Room) {
            // The last part, which is also read one byte past, to make sure
            // the file has not grown.
            e_Outcome = ReadInput(str_File, p_Into, static_cast<byte4>(u_Left));
            str_Out.Used += u_Left;
            str_Out.Buffered += u_Left;
            break;
        }
        if (!ReadInputPart(str_File, p_Into, u_Room)) {
            e_Outcome = ReadOutcome::Short;
            break;
        }
        str_Out.Used += u_Room;
        str_Out.Buffered += u_Room;
        u_Left -= u_Room;
    }
    CloseInput(str_File);
    if (!b_Written)
        return false;
    errno = 0;  // the fault is the writer's own, not the system's
    if (e_Outcome == ReadOutcome::Short)
        std::snprintf(a_Fault, u_FaultSize,
                      "'%s' can not be read whole: it is shorter than when it was added, or a read failed", c_File);
    else if (e_Outcome == ReadOutcome::Longer)
        std::snprintf(a_Fault, u_FaultSize, "'%s' is longer than when it was added", c_File);
    return e_Outcome == ReadOutcome::Whole;
}

// The stored name of str_Entry, for a fault: its length, at most 128.
int NameLength(const FileListElement32& str_Entry) {
    const void* p_End = std::memchr(str_Entry.FileName, '\0', sizeof str_Entry.FileName);
    return isNULL(p_End) ? static_cast<int>(sizeof str_Entry.FileName)
                         : static_cast<int>(static_cast<const byte*>(p_End) - str_Entry.FileName);
}

// Reads the caller's source into the buffer until it ends, writing the buffer
// out each time it fills up, and keeps the size it had in str_Entry.
bool SendSource(Outgoing& str_Out, FileListElement32& str_Entry, const EntrySource& str_Source, char* a_Fault,
                std::size_t u_FaultSize) {
    const char* c_Broken = nullptr;
    byte8 u8_Size = 0;
    for (;;) {
        if (str_Out.Used == c_CopySize && !Flush(str_Out))
            return false;
        std::size_t u_Room = c_CopySize - str_Out.Used;
        long long i_Got = str_Source.Source(str_Source.Context, str_Out.Buffer + str_Out.Used, u_Room);
        if (i_Got == 0)
            break;
        if (i_Got < 0 || static_cast<unsigned long long>(i_Got) > u_Room) {
            c_Broken = i_Got < 0 ? "' could not be read" : "' gave more bytes than it was asked for";
            break;
        }
        u8_Size += static_cast<byte8>(i_Got);
        if (u8_Size > c_MaxContentSize32) {
            c_Broken = "' is too large, entries must be under 4 GiB";
            break;
        }
        if (str_Out.Writer.Total + str_Out.Learned + u8_Size > c_MaxContentSize32) {
            c_Broken = "' makes the pack too large, all entries together must be under 4 GiB";
            break;
        }
        str_Out.Used += static_cast<std::size_t>(i_Got);
        str_Out.Buffered += static_cast<byte8>(i_Got);
    }
    if (!isNULL(c_Broken)) {
        std::snprintf(a_Fault, u_FaultSize, "'%.*s%s", NameLength(str_Entry),
                      reinterpret_cast<const char*>(str_Entry.FileName), c_Broken);
        errno = 0;
        return false;
    }
    str_Entry.FileSize = static_cast<byte4>(u8_Size);
    str_Out.Learned += u8_Size;
    --str_Out.Pending;
    return true;
}

// Copies the u4_Size bytes of an entry of an open pack into the buffer by
// kvl_read, writing the buffer out each time it fills up.
bool SendCopy(Outgoing& str_Out, const FileListElement32& str_Entry, const EntrySource& str_Source, char* a_Fault,
              std::size_t u_FaultSize) {
    byte8 u8_From = 0;
    while (u8_From < str_Entry.FileSize) {
        if (str_Out.Used == c_CopySize && !Flush(str_Out))
            return false;
        std::size_t u_Part = c_CopySize - str_Out.Used;
        if (u_Part > str_Entry.FileSize - u8_From)
            u_Part = static_cast<std::size_t>(str_Entry.FileSize - u8_From);
        if (kvl_read(str_Source.Pack, str_Source.Index, u8_From, str_Out.Buffer + str_Out.Used, u_Part) != 0) {
            std::snprintf(a_Fault, u_FaultSize,
                          "'%.*s' can not be read from its pack: it became shorter, or a read failed",
                          NameLength(str_Entry), reinterpret_cast<const char*>(str_Entry.FileName));
            errno = 0;
            return false;
        }
        str_Out.Used += u_Part;
        str_Out.Buffered += u_Part;
        u8_From += u_Part;
    }
    return true;
}

// Sends every entry's bytes after the header and the table, and tells the
// progress once more at the end.
bool SendContent(Outgoing& str_Out, char* a_Fault, std::size_t u_FaultSize) {
    kvl_writer& str_Writer = str_Out.Writer;
    for (std::size_t i = 0; i < str_Writer.Count; ++i) {
        const EntrySource& str_Source = str_Writer.Sources[i];
        FileListElement32& str_Entry = str_Writer.Entries[i];
        bool b_Sent = !isNULL(str_Source.Source) ? SendSource(str_Out, str_Entry, str_Source, a_Fault, u_FaultSize)
                      : !isNULL(str_Source.Pack) ? SendCopy(str_Out, str_Entry, str_Source, a_Fault, u_FaultSize)
                      : !isNULL(str_Source.File)
                          ? SendFile(str_Out, str_Source.File, str_Entry.FileSize, a_Fault, u_FaultSize)
                          : SendBytes(str_Out, str_Source.Bytes, str_Entry.FileSize);
        if (!b_Sent)
            return false;
    }
    return Flush(str_Out);
}

// Once the sources' sizes are known: every entry's offset, and the header and
// table written again over the room they were given.
bool RewriteHead(kvl_writer& str_Writer, Korvel32& str_Pack, byte* a_Buffer) {
    byte8 u8_Offset = 0;
    for (std::size_t i = 0; i < str_Writer.Count; ++i) {
        str_Writer.Entries[i].Offset = static_cast<byte4>(u8_Offset);
        u8_Offset += str_Writer.Entries[i].FileSize;
    }
    str_Pack.FilesSize = static_cast<byte4>(u8_Offset);
    return RewritePackHead32(*str_Writer.Replace, str_Pack, a_Buffer);
}

// Writes the whole pack through the writer's replacement, or says why not
// into a_Fault; a_Fault stays empty where the system's reason is wanted.
bool WritePack(kvl_writer& str_Writer, byte* a_Buffer, char* a_Fault, std::size_t u_FaultSize) {
    Korvel32 str_Pack = {};
    StartPack32(str_Pack, static_cast<byte2>(str_Writer.Count));
    str_Pack.FileList = str_Writer.Entries;
    str_Pack.FilesSize = static_cast<byte4>(str_Writer.Total);
    Outgoing str_Out = {*str_Writer.Replace, a_Buffer, 0, str_Writer, 0, 0, false, 0, str_Writer.Streams};
    // With sources, the table written first only keeps its room.
    bool b_Ok = WritePackHead32(str_Out.Replace, str_Pack, a_Buffer, str_Out.Used) &&
                SendContent(str_Out, a_Fault, u_FaultSize) &&
                (str_Writer.Streams == 0 || RewriteHead(str_Writer, str_Pack, a_Buffer));
    if (str_Out.Cancelled) {
        CopyFault(a_Fault, u_FaultSize, c_Cancelled);
        errno = 0;
    }
    return b_Ok;
}

}  // namespace

kvl_writer* kvl_writer_open(const char* path, char* fault, std::size_t fault_size) {
    if (isNULL(path) || path[0] == '\0') {
        CopyFault(fault, fault_size, isNULL(path) ? "no path was given" : "the path is empty");
        errno = 0;
        return nullptr;
    }
    kvl_writer* p_Writer = new (std::nothrow) kvl_writer();
    if (isNULL(p_Writer) || isNULL(p_Writer->Path = CopyText(path))) {
        if (!isNULL(p_Writer))
            FreeWriter(p_Writer);
        CopyFault(fault, fault_size, c_NoMemory);
        errno = ENOMEM;
        return nullptr;
    }
    // The replacement starts now, so that a path that cannot be written is
    // refused before anything is added; nothing at path changes yet.
    p_Writer->Replace = BeginReplace(path, ReplaceGuard::None);
    if (isNULL(p_Writer->Replace)) {
        int i_Error = errno;
        char a_Reason[256];
        DescribeReplaceFailure(a_Reason, sizeof a_Reason);
        if (!isNULL(fault) && fault_size > 0)
            std::snprintf(fault, fault_size, "'%s' can not be written: %s", path, a_Reason);
        FreeWriter(p_Writer);
        errno = i_Error;
        return nullptr;
    }
    return p_Writer;
}

int kvl_writer_add(kvl_writer* writer, const char* name, std::size_t length, const void* bytes, std::size_t size) {
    if (isNULL(writer))
        return -1;
    writer->Fault[0] = '\0';
    if (isNULL(bytes) && size > 0) {
        CopyFault(writer->Fault, sizeof writer->Fault, "no bytes were given");
        return -1;
    }
    if (!MayAdd(*writer, name, length, size))
        return -1;
    EntrySource str_Source;
    str_Source.Bytes = static_cast<const byte*>(bytes);
    Append(*writer, name, length, static_cast<byte4>(size), str_Source);
    return 0;
}

int kvl_writer_add_file(kvl_writer* writer, const char* name, std::size_t length, const char* file) {
    if (isNULL(writer))
        return -1;
    writer->Fault[0] = '\0';
    byte8 u8_Size = 0;
    if (isNULL(file)) {
        CopyFault(writer->Fault, sizeof writer->Fault, "no file was given");
        return -1;
    }
    if (!FileExists(file, u8_Size)) {
        std::snprintf(writer->Fault, sizeof writer->Fault, "'%s' is not a regular file that can be read", file);
        return -1;
    }
    if (!MayAdd(*writer, name, length, u8_Size))
        return -1;
    EntrySource str_Source;
    str_Source.File = CopyText(file);
    if (isNULL(str_Source.File)) {
        CopyFault(writer->Fault, sizeof writer->Fault, c_NoMemory);
        return -1;
    }
    Append(*writer, name, length, static_cast<byte4>(u8_Size), str_Source);
    return 0;
}

int kvl_writer_add_source(kvl_writer* writer, const char* name, std::size_t length, kvl_source source, void* context) {
    if (isNULL(writer))
        return -1;
    writer->Fault[0] = '\0';
    if (isNULL(source)) {
        CopyFault(writer->Fault, sizeof writer->Fault, "no source was given");
        return -1;
    }
    if (!MayAdd(*writer, name, length, 0))
        return -1;
    EntrySource str_Source;
    str_Source.Source = source;
    str_Source.Context = context;
    Append(*writer, name, length, 0, str_Source);
    ++writer->Streams;
    return 0;
}

int kvl_writer_add_from(kvl_writer* writer, const char* name, std::size_t length, const kvl_pack* pack,
                        std::size_t index) {
    if (isNULL(writer))
        return -1;
    writer->Fault[0] = '\0';
    if (index >= kvl_count(pack)) {
        CopyFault(writer->Fault, sizeof writer->Fault, isNULL(pack) ? "no pack was given" : "there is no such entry");
        return -1;
    }
    byte4 u4_Size = kvl_size(pack, index);
    if (!MayAdd(*writer, name, length, u4_Size))
        return -1;
    EntrySource str_Source;
    str_Source.Pack = pack;
    str_Source.Index = index;
    Append(*writer, name, length, u4_Size, str_Source);
    return 0;
}

const char* kvl_writer_fault(const kvl_writer* writer) {
    return isNULL(writer) ? "" : writer->Fault;
}

int kvl_writer_commit(kvl_writer* writer, char* fault, std::size_t fault_size) {
    if (isNULL(writer)) {
        CopyFault(fault, fault_size, "no writer was given");
        return -1;
    }
    char a_Fault[c_FaultSize] = {};
    byte* a_Buffer = static_cast<byte*>(std::malloc(c_CopySize));
    if (isNULL(a_Buffer)) {
        CopyFault(a_Fault, sizeof a_Fault, c_NoMemory);
        errno = ENOMEM;
    }
    bool b_Ok = !isNULL(a_Buffer) && WritePack(*writer, a_Buffer, a_Fault, sizeof a_Fault);
    int i_Error = errno;
    std::free(a_Buffer);
    if (b_Ok) {
        b_Ok = CommitReplace(writer->Replace);
        i_Error = errno;
        writer->Replace = nullptr;
    }
    if (!b_Ok && a_Fault[0] == '\0') {
        char a_Reason[256];
        errno = i_Error;
        DescribeReplaceFailure(a_Reason, sizeof a_Reason);
        std::snprintf(a_Fault, sizeof a_Fault, "'%s' can not be saved: %s", writer->Path, a_Reason);
    }
    CopyFault(fault, fault_size, b_Ok ? "" : a_Fault);
    FreeWriter(writer);
    // What the system said stays for the caller, past the clean-up.
    errno = b_Ok ? 0 : i_Error;
    return b_Ok ? 0 : -1;
}

void kvl_writer_progress(kvl_writer* writer, kvl_progress progress, void* context) {
    if (isNULL(writer))
        return;
    writer->Progress = progress;
    writer->ProgressContext = context;
}

void kvl_writer_discard(kvl_writer* writer) {
    if (!isNULL(writer))
        FreeWriter(writer);
}
