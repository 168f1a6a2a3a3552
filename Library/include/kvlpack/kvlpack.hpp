// SPDX-License-Identifier: MIT
// kvlpack.hpp: reading packs that kvlpack writes, from C++. A thin layer over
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

// The entry before entry index that carries the same name, or -1: from
// kvl_find's result back to the first entry of that name. -1 for a null pack
// and an index out of range.
long FindPrevious(const kvl_pack* pack, std::size_t index) noexcept;

class Pack {
public:
    Pack() noexcept = default;
    ~Pack() { Close(); }
    Pack(Pack&& other) noexcept : m_Pack(other.m_Pack) { other.m_Pack = nullptr; }
    Pack& operator=(Pack&& other) noexcept {
        if (this != &other) {
            Close();
            m_Pack = other.m_Pack;
            other.m_Pack = nullptr;
        }
        return *this;
    }
    Pack(const Pack&) = delete;
    Pack& operator=(const Pack&) = delete;

    // Opens the pack file at path, closing what this Pack held first; false,
    // holding nothing, with the reason in Fault(), on failure.
    bool Open(const char* path) noexcept {
        Close();
        m_Pack = kvl_open(path, m_Fault, sizeof m_Fault);
        return m_Pack != nullptr;
    }
    // Opens the pack in the size bytes at bytes, which stay the caller's and
    // must outlive this Pack's hold on them.
    bool OpenMemory(const void* bytes, std::size_t size) noexcept {
        Close();
        m_Pack = kvl_open_memory(bytes, size, m_Fault, sizeof m_Fault);
        return m_Pack != nullptr;
    }
    void Close() noexcept {
        kvl_close(m_Pack);
        m_Pack = nullptr;
    }
    bool IsOpen() const noexcept { return m_Pack != nullptr; }
    // Why the last Open or OpenMemory failed; "" when it did not.
    const char* Fault() const noexcept { return m_Pack != nullptr ? "" : m_Fault; }

    std::size_t Count() const noexcept { return kvl_count(m_Pack); }
    std::string_view Name(std::size_t index) const noexcept {
        std::size_t length = 0;
        const char* name = kvl_name(m_Pack, index, &length);
        return name != nullptr ? std::string_view(name, length) : std::string_view();
    }
    std::uint32_t Size(std::size_t index) const noexcept { return kvl_size(m_Pack, index); }
    // The last entry stored under name, or -1.
    long Find(std::string_view name) const noexcept { return kvl_find(m_Pack, name.data(), name.size()); }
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
    // The C handle, for the functions of <kvlpack/kvlpack.h>; null when this
    // Pack holds no pack. It stays this Pack's.
    const kvl_pack* Handle() const noexcept { return m_Pack; }

private:
    kvl_pack* m_Pack = nullptr;
    char m_Fault[256] = {};
};

}  // namespace kvlpack
