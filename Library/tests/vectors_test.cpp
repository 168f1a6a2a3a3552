// SPDX-License-Identifier: MIT
// The shared vectors (vectors/packs.txt), which the JavaScript package's
// tests check too: every pack, through kvl_open_memory, gets exactly the
// verdict, the reason, the names and the sizes written beside it.
//
// Each line that is not empty or a comment ("#") is a vector: its name, the
// pack in hexadecimal, then "ok" and each entry as NAMEHEX:SIZE, or the
// reason; separated by tabs.
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <kvlpack/kvlpack.h>

namespace {

std::vector<std::string> Fields(const std::string& s_Line) {
    std::vector<std::string> a_Fields;
    std::stringstream s_In(s_Line);
    std::string s_Field;
    while (std::getline(s_In, s_Field, '\t'))
        a_Fields.push_back(s_Field);
    return a_Fields;
}

std::string Hex(const char* p_Bytes, std::size_t u_Size) {
    static const char c_Digits[] = "0123456789abcdef";
    std::string s_Out;
    for (std::size_t i = 0; i < u_Size; ++i) {
        unsigned char c = static_cast<unsigned char>(p_Bytes[i]);
        s_Out += c_Digits[c >> 4];
        s_Out += c_Digits[c & 15];
    }
    return s_Out;
}

std::vector<char> Unhex(const std::string& s_Hex) {
    std::vector<char> a_Bytes;
    for (std::size_t i = 0; i + 1 < s_Hex.size(); i += 2)
        a_Bytes.push_back(static_cast<char>(std::stoi(s_Hex.substr(i, 2), nullptr, 16)));
    return a_Bytes;
}

// What the library says of a_Pack, in the vectors' words.
std::string Verdict(const std::vector<char>& a_Pack) {
    static const char c_None = 0;
    char a_Fault[512] = "";
    kvl_pack* p_Pack =
        kvl_open_memory(a_Pack.empty() ? &c_None : a_Pack.data(), a_Pack.size(), a_Fault, sizeof a_Fault);
    if (p_Pack == nullptr)
        return a_Fault;
    std::string s_Out = "ok";
    for (std::size_t i = 0; i < kvl_count(p_Pack); ++i) {
        std::size_t u_Length = 0;
        const char* p_Name = kvl_name(p_Pack, i, &u_Length);
        s_Out += "\t" + Hex(p_Name, u_Length) + ":" + std::to_string(kvl_size(p_Pack, i));
    }
    kvl_close(p_Pack);
    return s_Out;
}

TEST(SharedVectors, EachPackGetsItsVerdictAndReason) {
    std::ifstream h_File(KVL_VECTORS);
    ASSERT_TRUE(h_File) << KVL_VECTORS;
    std::string s_Line;
    int i_Vectors = 0;
    while (std::getline(h_File, s_Line)) {
        if (s_Line.empty() || s_Line[0] == '#')
            continue;
        std::vector<std::string> a_Fields = Fields(s_Line);
        ASSERT_GE(a_Fields.size(), 3U) << s_Line;
        SCOPED_TRACE(a_Fields[0]);
        std::string s_Expected = a_Fields[2];
        for (std::size_t i = 3; i < a_Fields.size(); ++i)
            s_Expected += "\t" + a_Fields[i];
        EXPECT_EQ(Verdict(Unhex(a_Fields[1])), s_Expected);
        ++i_Vectors;
    }
    EXPECT_GT(i_Vectors, 0);
}

}  // namespace
