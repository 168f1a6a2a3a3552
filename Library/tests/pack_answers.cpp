// SPDX-License-Identifier: MIT
// What the library answers for packs given on standard input, for a reader
// written in another language to be held against: each frame is a pack and
// the names to ask about, and each answer is the library's verdict, reason,
// names, sizes, views, kvl_find_match for every query and match, and
// kvl_list for every query and match, as lines of text.
//
// A frame: the pack's length (4 bytes, little-endian), its bytes; the number
// of queries (2 bytes), each query's length (2 bytes) and bytes. Bytes are
// written in hexadecimal. The answer to a frame ends with a line ".".
#include <cstdio>
#include <string>
#include <vector>

#include <kvlpack/kvlpack.h>

namespace {

bool ReadExactly(void* p_Into, std::size_t u_Size) {
    return u_Size == 0 || std::fread(p_Into, 1, u_Size, stdin) == u_Size;
}

bool ReadLe(unsigned long& u_Value, std::size_t u_Width) {
    unsigned char a_Bytes[4] = {};
    if (!ReadExactly(a_Bytes, u_Width))
        return false;
    u_Value = 0;
    for (std::size_t i = u_Width; i > 0; --i)
        u_Value = (u_Value << 8) | a_Bytes[i - 1];
    return true;
}

void PutHex(std::string& s_Out, const char* p_Bytes, std::size_t u_Size) {
    static const char c_Digits[] = "0123456789abcdef";
    for (std::size_t i = 0; i < u_Size; ++i) {
        unsigned char c = static_cast<unsigned char>(p_Bytes[i]);
        s_Out += c_Digits[c >> 4];
        s_Out += c_Digits[c & 15];
    }
}

int Visit(void* p_Context, const char* p_Name, std::size_t u_Size, long i_Index) {
    std::string& s_Out = *static_cast<std::string*>(p_Context);
    s_Out += ' ';
    PutHex(s_Out, p_Name, u_Size);
    s_Out += i_Index < 0 ? "/" : ":" + std::to_string(i_Index);
    return 0;
}

void Answer(const std::vector<char>& a_Pack, const std::vector<std::string>& a_Queries, std::string& s_Out) {
    char a_Fault[512] = "";
    // A pointer that is not null even for an empty pack.
    static const char c_None = 0;
    const char* p_Bytes = a_Pack.empty() ? &c_None : a_Pack.data();
    kvl_pack* p_Pack = kvl_open_memory(p_Bytes, a_Pack.size(), a_Fault, sizeof a_Fault);
    if (p_Pack == nullptr) {
        s_Out += "fault ";
        s_Out += a_Fault;
        s_Out += "\n.\n";
        return;
    }
    std::size_t u_Count = kvl_count(p_Pack);
    s_Out += "ok " + std::to_string(u_Count) + "\n";
    for (std::size_t i = 0; i < u_Count; ++i) {
        std::size_t u_Length = 0;
        const char* p_Name = kvl_name(p_Pack, i, &u_Length);
        s_Out += "e ";
        PutHex(s_Out, p_Name, u_Length);
        s_Out += " " + std::to_string(kvl_size(p_Pack, i)) + " " +
                 std::to_string(reinterpret_cast<const char*>(kvl_view(p_Pack, i)) - p_Bytes) + "\n";
    }
    for (std::size_t q = 0; q < a_Queries.size(); ++q) {
        const std::string& s_Query = a_Queries[q];
        for (unsigned u_Match = 0; u_Match < 4; ++u_Match) {
            s_Out += "f " + std::to_string(q) + " " + std::to_string(u_Match) + " " +
                     std::to_string(kvl_find_match(p_Pack, s_Query.data(), s_Query.size(), u_Match)) + "\n";
            s_Out += "l " + std::to_string(q) + " " + std::to_string(u_Match);
            std::string s_Items;
            long i_Visits = kvl_list(p_Pack, s_Query.data(), s_Query.size(), u_Match, Visit, &s_Items);
            s_Out += i_Visits < 0 ? std::string(" -1") : s_Items;
            s_Out += "\n";
        }
    }
    s_Out += ".\n";
    kvl_close(p_Pack);
}

}  // namespace

int main() {
    unsigned long u_Size = 0;
    std::string s_Out;
    while (ReadLe(u_Size, 4)) {
        std::vector<char> a_Pack(u_Size);
        unsigned long u_Queries = 0;
        if (!ReadExactly(a_Pack.data(), u_Size) || !ReadLe(u_Queries, 2))
            return 1;
        std::vector<std::string> a_Queries(u_Queries);
        for (std::string& s_Query : a_Queries) {
            unsigned long u_Length = 0;
            if (!ReadLe(u_Length, 2))
                return 1;
            s_Query.resize(u_Length);
            if (!ReadExactly(s_Query.data(), u_Length))
                return 1;
        }
        s_Out.clear();
        Answer(a_Pack, a_Queries, s_Out);
        if (std::fwrite(s_Out.data(), 1, s_Out.size(), stdout) != s_Out.size())
            return 1;
    }
    return std::fflush(stdout) == 0 && std::feof(stdin) != 0 ? 0 : 1;
}
