// SPDX-License-Identifier: MIT
// kvlpack.hpp: reading packs that kvlpack writes, and writing them, from C++. A thin layer over
// <kvlpack/kvlpack.h>, whose comments give each function's contract in full.
//
//     kvlpack::Pack pack;
//     if (!pack.Open("assets.kvl")) {
//         std::fprintf(stderr, "assets.kvl: %s\n", pack.Fault());
//         return false;
//     }
//     long index = pack.Find("sprites/a.png");
//     if (index >= 0) {
//         kvlpack::Bytes bytes = pack.View(index);  // in place, until the pack closes
//         ...
//     }
//
// Lookups may forgive separators and case, and a folder of the pack can be
// listed:
//
//     long wall = pack.FindMatch("textures/wall.png", KVL_MATCH_SEPARATORS | KVL_MATCH_CASE);
//     pack.List("sounds", KVL_MATCH_SEPARATORS, [](std::string_view name, long index) {
//         // a file of sounds/ (index >= 0), or a folder below it (index -1)
//         return true;  // false stops the listing
//     });
//
// A Writer writes a pack, byte for byte as kvlpack would, only when it is
// committed:
//
//     kvlpack::Writer writer;
//     if (!writer.Open("assets.kvl") || !writer.Add("version.txt", text.data(), text.size()) ||
//         !writer.AddFile("sprites/a.png", "build/sprites/a.png") || !writer.Commit()) {
//         std::fprintf(stderr, "assets.kvl: %s\n", writer.Fault());
//         return false;  // assets.kvl is as it was
//     }
//
// A Pack owns what it opened and closes it when it goes out of scope; it can
// be moved, not copied. Nothing throws: a program built without exceptions or
// run-time type information can use it. A Pack that holds no pack (never
// opened, closed, moved from, or whose Open failed) has no entries: Count is
// 0, Find -1, Name empty, View empty and Read false.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include <kvlpack/kvlpack.h>

namespace kvlpack {

// The bytes of an entry in place: Size bytes at Data. Data is null where
// there are none to give (an index out of range, a pack that is not mapped).
struct Bytes {
    const unsigned char* Data = nullptr;
    std::size_t Size = 0;
};

// The library's version, "MAJOR.MINOR.PATCH": kvl_version.
inline const char* Version() noexcept {
    return kvl_version();
}

// The entry before entry index that carries the same name, or -1: from
// kvl_find's result back to the first entry of that name. -1 for a null pack
// and an index out of range.
long FindPrevious(const kvl_pack* pack, std::size_t index) noexcept;

class Pack {
public:
    Pack() noexcept = default;
    ~Pack() { Close(); }
    // A Pack moved to takes the pack and the last fault of the one moved
    // from, which then holds no pack.
    Pack(Pack&& other) noexcept { Take(other); }
    Pack& operator=(Pack&& other) noexcept {
        if (this != &other) {
            Close();
            Take(other);
        }
        return *this;
    }
    Pack(const Pack&) = delete;
    Pack& operator=(const Pack&) = delete;

    // Opens the pack file at path, closing what this Pack held first; false,
    // holding nothing, with the reason in Fault() and FaultKind(), on
    // failure.
    bool Open(const char* path) noexcept {
        Close();
        m_Pack = kvl_open_fault(path, &m_Kind, m_Fault, sizeof m_Fault);
        return Opened();
    }
    // Opens the pack in the size bytes at bytes, which stay the caller's and
    // must outlive this Pack's hold on them.
    bool OpenMemory(const void* bytes, std::size_t size) noexcept {
        Close();
        m_Pack = kvl_open_memory(bytes, size, m_Fault, sizeof m_Fault);
        // Bytes fail as no file, as not a pack (the text says so first) or
        // for want of memory.
        if (bytes == nullptr)
            m_Kind = KVL_FAULT_NO_FILE;
        else
            m_Kind =
                std::string_view(m_Fault).substr(0, 12) == "not a pack: " ? KVL_FAULT_NOT_A_PACK : KVL_FAULT_MEMORY;
        return Opened();
    }
    void Close() noexcept {
        kvl_close(m_Pack);
        m_Pack = nullptr;
    }
    bool IsOpen() const noexcept { return m_Pack != nullptr; }
    // Why the last Open or OpenMemory failed; "" when it did not, or when
    // there was none.
    const char* Fault() const noexcept { return m_Fault; }
    // The same, for a program to branch on: KVL_FAULT_NONE when the last
    // Open or OpenMemory did not fail, or when there was none.
    kvl_fault FaultKind() const noexcept { return m_Kind; }

    std::size_t Count() const noexcept { return kvl_count(m_Pack); }
    std::string_view Name(std::size_t index) const noexcept {
        std::size_t length = 0;
        const char* name = kvl_name(m_Pack, index, &length);
        return name != nullptr ? std::string_view(name, length) : std::string_view();
    }
    std::uint32_t Size(std::size_t index) const noexcept { return kvl_size(m_Pack, index); }
    // The last entry stored under name, or -1.
    long Find(std::string_view name) const noexcept { return kvl_find(m_Pack, name.data(), name.size()); }
    // The entry kvl_find_match gives: Find's, or else the last entry whose
    // name matches as match (kvl_match values or-ed together) allows; -1.
    long FindMatch(std::string_view name, unsigned match) const noexcept {
        return kvl_find_match(m_Pack, name.data(), name.size(), match);
    }
    // kvl_list: calls visit(std::string_view name, long index) for each file
    // of folder (index >= 0) and each folder directly below it (index -1),
    // in table order, until visit returns false. The number of visits, or
    // -1 when no entry lies in folder. visit must not throw.
    template <typename Visit>
    long List(std::string_view folder, unsigned match, Visit&& visit) const noexcept {
        using Visitor = decltype(&visit);
        kvl_visit trampoline = [](void* context, const char* name, std::size_t length, long index) -> int {
            return (*static_cast<Visitor>(context))(std::string_view(name, length), index) ? 0 : 1;
        };
        return kvl_list(m_Pack, folder.data(), folder.size(), match, trampoline, &visit);
    }
    // The entry before index with the same name, or -1: every entry of a
    // name is visited with
    //     for (long i = pack.Find(name); i >= 0; i = pack.FindPrevious(i))
    long FindPrevious(std::size_t index) const noexcept { return kvlpack::FindPrevious(m_Pack, index); }
    Bytes View(std::size_t index) const noexcept {
        const unsigned char* data = kvl_view(m_Pack, index);
        return data != nullptr ? Bytes{data, kvl_size(m_Pack, index)} : Bytes{};
    }
    bool Read(std::size_t index, std::uint64_t from, void* into, std::size_t size) const noexcept {
        return kvl_read(m_Pack, index, from, into, size) == 0;
    }
    // kvl_extract: extracts into folder as options say (nullptr: every
    // entry, the default workers, nothing replaced, no sync), calling
    // report(long index, kvl_outcome outcome, const char* path, const char*
    // reason) for each chosen entry in table order, from this thread. 0 when
    // every chosen entry was extracted, 1 when some were not, -1 when nothing
    // could start, with the reason in Fault(). report must not throw.
    template <typename Report>
    int Extract(const char* folder, const kvl_extract_options* options, Report&& report) noexcept {
        using Reporter = decltype(&report);
        kvl_report trampoline = [](void* context, long index, kvl_outcome outcome, const char* path,
                                   const char* reason) {
            (*static_cast<Reporter>(context))(index, outcome, path, reason);
        };
        return Extracted(kvl_extract(m_Pack, folder, options, trampoline, &report, m_Fault, sizeof m_Fault));
    }
    // The same without reports.
    int Extract(const char* folder, const kvl_extract_options* options = nullptr) noexcept {
        return Extracted(kvl_extract(m_Pack, folder, options, nullptr, nullptr, m_Fault, sizeof m_Fault));
    }
    // The C handle, for the functions of <kvlpack/kvlpack.h>; null when this
    // Pack holds no pack. It stays this Pack's.
    const kvl_pack* Handle() const noexcept { return m_Pack; }

private:
    void Take(Pack& other) noexcept {
        m_Pack = other.m_Pack;
        other.m_Pack = nullptr;
        m_Kind = other.m_Kind;
        for (std::size_t i = 0; i < sizeof m_Fault; ++i)
            m_Fault[i] = other.m_Fault[i];
    }
    int Extracted(int status) noexcept {
        if (status >= 0)
            m_Fault[0] = '\0';
        return status;
    }
    bool Opened() noexcept {
        if (m_Pack == nullptr)
            return false;
        m_Fault[0] = '\0';
        m_Kind = KVL_FAULT_NONE;
        return true;
    }

    kvl_pack* m_Pack = nullptr;
    kvl_fault m_Kind = KVL_FAULT_NONE;
    char m_Fault[256] = {};
};

// A pack being written: kvl_writer_*. A Writer owns the writer it opened and
// discards it when it goes out of scope uncommitted, leaving the path as it
// was; it can be moved, not copied. Nothing throws. Add's bytes stay the
// caller's until Commit or Discard.
class Writer {
public:
    Writer() noexcept = default;
    ~Writer() { Discard(); }
    Writer(Writer&& other) noexcept { Take(other); }
    Writer& operator=(Writer&& other) noexcept {
        if (this != &other) {
            Discard();
            Take(other);
        }
        return *this;
    }
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    // Starts a pack to be written to path; any pack begun before is discarded.
    bool Open(const char* path) noexcept {
        Discard();
        m_Writer = kvl_writer_open(path, m_Fault, sizeof m_Fault);
        return m_Writer != nullptr;
    }
    bool Add(std::string_view name, const void* bytes, std::size_t size) noexcept {
        return IsOpen() ? kvl_writer_add(m_Writer, name.data(), name.size(), bytes, size) == 0 : NotOpen();
    }
    bool AddFile(std::string_view name, const char* file) noexcept {
        return IsOpen() ? kvl_writer_add_file(m_Writer, name.data(), name.size(), file) == 0 : NotOpen();
    }
    // kvl_writer_progress: what Commit tells of its progress, and may cancel it.
    void Progress(kvl_progress progress, void* context) noexcept { kvl_writer_progress(m_Writer, progress, context); }
    // Writes the pack in place of the path; the Writer then holds none.
    bool Commit() noexcept {
        if (!IsOpen())
            return NotOpen();
        int status = kvl_writer_commit(m_Writer, m_Fault, sizeof m_Fault);
        m_Writer = nullptr;
        return status == 0;
    }
    void Discard() noexcept {
        kvl_writer_discard(m_Writer);
        m_Writer = nullptr;
        m_Fault[0] = '\0';
    }
    bool IsOpen() const noexcept { return m_Writer != nullptr; }
    // Why the last call failed; "" when it did not.
    const char* Fault() const noexcept { return IsOpen() ? kvl_writer_fault(m_Writer) : m_Fault; }

private:
    void Take(Writer& other) noexcept {
        m_Writer = other.m_Writer;
        other.m_Writer = nullptr;
        for (std::size_t i = 0; i < sizeof m_Fault; ++i)
            m_Fault[i] = other.m_Fault[i];
    }
    bool NotOpen() noexcept {
        const char text[] = "no pack is open for writing";
        for (std::size_t i = 0; i < sizeof text; ++i)
            m_Fault[i] = text[i];
        return false;
    }

    kvl_writer* m_Writer = nullptr;
    char m_Fault[1024] = {};
};

}  // namespace kvlpack
