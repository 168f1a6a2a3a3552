// SPDX-License-Identifier: MIT
// The user documents against the program they describe.
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

std::string ReadFile(const fs::path& p_Path) {
    std::ifstream h_File(p_Path, std::ios::binary);
    std::stringstream s_Stream;
    s_Stream << h_File.rdbuf();
    return s_Stream.str();
}

bool IsHexByte(const std::string& s_Token) {
    return s_Token.size() == 2 && std::isxdigit(static_cast<unsigned char>(s_Token[0])) != 0 &&
           std::isxdigit(static_cast<unsigned char>(s_Token[1])) != 0;
}

// The bytes of the annotated dump that follows c_Marker in s_Doc: lines of a
// decimal offset, hex bytes ("00 ×123" for 123 zero bytes) and a comment.
// Each line's offset must be the count of the bytes before it.
std::string ParseDump(const std::string& s_Doc, const std::string& s_Marker) {
    size_t u_At = s_Doc.find(s_Marker);
    EXPECT_NE(u_At, std::string::npos) << "no marker " << s_Marker;
    if (u_At == std::string::npos)
        return "";
    std::istringstream s_Lines(s_Doc.substr(s_Doc.find("```text", u_At)));
    std::string s_Line;
    std::string s_Bytes;
    std::getline(s_Lines, s_Line);  // the fence
    std::getline(s_Lines, s_Line);  // the column heads
    while (std::getline(s_Lines, s_Line) && s_Line.rfind("```", 0) != 0) {
        std::istringstream s_Words(s_Line);
        size_t u_Offset = 0;
        s_Words >> u_Offset;
        EXPECT_EQ(u_Offset, s_Bytes.size()) << s_Line;
        std::string s_Token;
        while (s_Words >> s_Token) {
            if (IsHexByte(s_Token))
                s_Bytes.push_back(static_cast<char>(std::stoi(s_Token, nullptr, 16)));
            else if (s_Token.rfind("×", 0) == 0 && !s_Bytes.empty())
                s_Bytes.append(std::stoul(s_Token.substr(std::string("×").size())) - 1, s_Bytes.back());
            else
                break;
        }
    }
    return s_Bytes;
}

TEST(FormatReference, WorkedExampleDumpIsWhatKvlpackWrites) {
    std::string s_Template = (fs::temp_directory_path() / "kvlpack-docs-XXXXXX").string();
    ASSERT_NE(mkdtemp(s_Template.data()), nullptr);
    fs::path p_Dir = s_Template;
    std::ofstream(p_Dir / "a.txt", std::ios::binary) << "abc";
    std::ofstream h_Empty(p_Dir / "b.bin", std::ios::binary);
    h_Empty.close();
    std::string s_Command = "cd '" + p_Dir.string() + "' && '" KVLPACK_PATH "' a.txt b.bin 2>/dev/null";
    ASSERT_EQ(std::system(s_Command.c_str()), 0);
    std::string s_Pack = ReadFile(p_Dir / "out.kvl");
    fs::remove_all(p_Dir);

    std::string s_Doc = ReadFile(fs::path(DOCS_DIR) / "format.md");
    std::string s_Dump = ParseDump(s_Doc, "<!-- the dump below is checked against kvlpack's output -->");
    EXPECT_EQ(s_Dump.size(), 295U);
    EXPECT_EQ(s_Dump, s_Pack);
}

}  // namespace
