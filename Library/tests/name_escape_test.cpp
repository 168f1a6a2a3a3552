// SPDX-License-Identifier: MIT
// How a name is shown in a line: as it is, or escaped, against forms written
// out by hand.
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "name_escape.h"

namespace {

// The line PutNamed writes for s_Name between "<" and ">", through a file
// named after the running test in the folder the test runs in: tmpfile's
// folder may be shared with every other process (Windows' tmpfile uses the
// root folder, which under wine all programs share), and its names collide.
std::string Shown(const std::string& s_Name) {
    const std::string s_Path =
        std::string("kvl-escape-") + ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".line";
    std::FILE* h_File = std::fopen(s_Path.c_str(), "w+b");
    EXPECT_NE(h_File, nullptr);
    if (h_File == nullptr)
        return "";
    PutNamed(h_File, "<", s_Name.data(), s_Name.size(), ">");
    std::string s_Line(static_cast<std::size_t>(std::ftell(h_File)), '\0');
    std::rewind(h_File);
    EXPECT_EQ(std::fread(s_Line.data(), 1, s_Line.size(), h_File), s_Line.size());
    std::fclose(h_File);
    std::remove(s_Path.c_str());
    return s_Line;
}

struct EscapeCase {
    const char* Why;
    std::string Name;
    std::string Expected;  // between < and >
};

// The table holds direction overrides on purpose: they are what is escaped.
// NOLINTBEGIN(misc-misleading-bidirectional)
TEST(NameEscape, EachKindOfName) {
    const EscapeCase a_Cases[] = {
        {"plain", "sprites/a.png", "sprites/a.png"},
        {"spaces and UTF-8 of every length",
         "za\xc5\xbc\xc3\xb3\xc5\x82\xc4\x87 \xe6\x97\xa5\xe2\x82\xac\xf0\x9f\x98\x80",
         "za\xc5\xbc\xc3\xb3\xc5\x82\xc4\x87 \xe6\x97\xa5\xe2\x82\xac\xf0\x9f\x98\x80"},
        {"the last character", "\xf4\x8f\xbf\xbd", "\xf4\x8f\xbf\xbd"},
        {"a backslash that reads as no escape", "dir\\file\\", "dir\\file\\"},
        // A backslash before n, t, r, x or a backslash would read as an
        // escape: the name is escaped, all its backslashes doubled.
        {"backslash n", "a\\nb", "a\\\\nb"},
        {"backslash x", "C:\\x\\y", "C:\\\\x\\\\y"},
        {"two backslashes", "a\\\\b", "a\\\\\\\\b"},
        {"newline", "a\nb", "a\\nb"},
        {"tab, return, escape, delete", "\t\r\x1b[2J\x7f", "\\t\\r\\x1b[2J\\x7f"},
        {"a backslash before a control byte", "a\\\x01", "a\\\\\\x01"},
        {"other backslashes of an escaped name", "dir\\file\n", "dir\\\\file\\n"},
        {"a C1 control, raw",
         "\x9b"
         "2J",
         "\\x9b2J"},
        {"a C1 control in UTF-8", "\xc2\x80x\xc2\x9f", "\\xc2\\x80x\\xc2\\x9f"},
        {"the first character after the C1 controls", "\xc2\xa0", "\xc2\xa0"},
        {"direction overrides and isolates",
         "\xe2\x80\xae"
         "A\xe2\x81\xa6"
         "B\xe2\x81\xa9",
         "\\xe2\\x80\\xaeA\\xe2\\x81\\xa6B\\xe2\\x81\\xa9"},
        {"direction marks", "\xe2\x80\x8e\xe2\x80\x8f\xd8\x9c", "\\xe2\\x80\\x8e\\xe2\\x80\\x8f\\xd8\\x9c"},
        {"line and paragraph separators", "\xe2\x80\xa8\xe2\x80\xa9", "\\xe2\\x80\\xa8\\xe2\\x80\\xa9"},
        {"beside them, characters that stay", "\xe2\x80\xa7\xe2\x80\xaf", "\xe2\x80\xa7\xe2\x80\xaf"},
        // Characters that show as nothing, each after a name that would
        // otherwise look the same.
        {"a zero width space", "a.txt\xe2\x80\x8b", "a.txt\\xe2\\x80\\x8b"},
        {"a byte order mark",
         "\xef\xbb\xbf"
         "a.txt",
         "\\xef\\xbb\\xbf"
         "a.txt"},
        {"a soft hyphen", "a.\xc2\xadtxt", "a.\\xc2\\xadtxt"},
        {"a combining grapheme joiner", "a\xcd\x8f.txt", "a\\xcd\\x8f.txt"},
        {"a Mongolian vowel separator", "a.txt\xe1\xa0\x8e", "a.txt\\xe1\\xa0\\x8e"},
        {"the first and last of the invisible operators", "a\xe2\x81\xa0.txt\xe2\x81\xaf",
         "a\\xe2\\x81\\xa0.txt\\xe2\\x81\\xaf"},
        {"Hangul fillers", "\xe3\x85\xa4\xe1\x85\x9f\xef\xbe\xa0", "\\xe3\\x85\\xa4\\xe1\\x85\\x9f\\xef\\xbe\\xa0"},
        {"variation selectors", "a\xef\xb8\x80\xef\xb8\x8f\xf3\xa0\x84\x80\xf3\xa0\x87\xaf",
         "a\\xef\\xb8\\x80\\xef\\xb8\\x8f\\xf3\\xa0\\x84\\x80\\xf3\\xa0\\x87\\xaf"},
        {"tag characters", "a\xf3\xa0\x80\x80\xf3\xa0\x81\xbf", "a\\xf3\\xa0\\x80\\x80\\xf3\\xa0\\x81\\xbf"},
        {"other default-ignorables", "\xf0\x9b\xb2\xa0\xf0\x9d\x85\xb3\xef\xbf\xb0",
         "\\xf0\\x9b\\xb2\\xa0\\xf0\\x9d\\x85\\xb3\\xef\\xbf\\xb0"},
        {"noncharacters", "\xef\xb7\x90\xef\xb7\xaf\xef\xbf\xbe\xef\xbf\xbf",
         "\\xef\\xb7\\x90\\xef\\xb7\\xaf\\xef\\xbf\\xbe\\xef\\xbf\\xbf"},
        {"noncharacters of other planes", "\xf0\x9f\xbf\xbe\xf4\x8f\xbf\xbf",
         "\\xf0\\x9f\\xbf\\xbe\\xf4\\x8f\\xbf\\xbf"},
        {"printable neighbours of the invisible ones", "\xef\xb8\x90\xef\xb7\x8f\xef\xbf\xbd\xf3\xa1\x80\x80",
         "\xef\xb8\x90\xef\xb7\x8f\xef\xbf\xbd\xf3\xa1\x80\x80"},
        {"Latin-1, not UTF-8", "caf\xe9", "caf\\xe9"},
        {"a lone continuation byte", "a\x85", "a\\x85"},
        {"a character cut short", "\xe2\x82", "\\xe2\\x82"},
        {"a character cut short before another", "\xe2\x82\xc3\xa9", "\\xe2\\x82\xc3\xa9"},
        {"an overlong form", "\xc0\xaf\xe0\x80\xaf", "\\xc0\\xaf\\xe0\\x80\\xaf"},
        {"a surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
        {"past the last code point", "\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
        {"a zero byte", std::string("a\0b", 3), "a\\x00b"},
    };
    for (const EscapeCase& str_Case : a_Cases)
        EXPECT_EQ(Shown(str_Case.Name), "<" + str_Case.Expected + ">") << str_Case.Why;
}
// NOLINTEND(misc-misleading-bidirectional)

// A name longer than the line's own buffer goes out whole, in order.
TEST(NameEscape, LongNames) {
    std::string s_Name;
    std::string s_Expected;
    for (int i = 0; i < 700; ++i) {
        s_Name += i % 2 == 0 ? "\x01" : "\xe6\x97\xa5";
        s_Expected += i % 2 == 0 ? "\\x01" : "\xe6\x97\xa5";
    }
    EXPECT_EQ(Shown(s_Name), "<" + s_Expected + ">");
    EXPECT_EQ(Shown(std::string(3000, 'a')), "<" + std::string(3000, 'a') + ">");
}

// No two names are shown alike: every name of up to four pieces from an
// alphabet of escapes, their look-alikes, parts of UTF-8 characters and
// characters that show as nothing.
TEST(NameEscape, NoTwoNamesLookAlike) {
    const std::vector<std::string> a_Alphabet = {
        "\\", "n", "x", "0", "\n", "\xc2", "\x9b", "\xa9", "\xe2\x80\x8b", "\xef\xb8\x8f", "\xe2\x80", "\xef\xbb\xbf",
    };
    std::set<std::string> a_Names = {""};
    std::set<std::string> a_Last = {""};
    for (int i_Length = 1; i_Length <= 4; ++i_Length) {
        std::set<std::string> a_Next;
        for (const std::string& s_Name : a_Last)
            for (const std::string& s_Piece : a_Alphabet)
                a_Next.insert(s_Name + s_Piece);
        a_Names.insert(a_Next.begin(), a_Next.end());
        a_Last = a_Next;
    }
    std::set<std::string> a_Shown;
    for (const std::string& s_Name : a_Names)
        EXPECT_TRUE(a_Shown.insert(Shown(s_Name)).second) << "shown as another name: " << Shown(s_Name);
    EXPECT_EQ(a_Shown.size(), a_Names.size());
}

}  // namespace
