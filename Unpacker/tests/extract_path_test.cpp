// SPDX-License-Identifier: MIT
// Where each stored name goes, decided on memory: every hostile name is a
// case here, on every platform's rules.
#include <string>

#include <gtest/gtest.h>

#include "extract_path.h"

namespace {

struct Case {
    std::string Name;
    PathVerdict Verdict;
    std::string Path;     // when Allowed
    std::string Removed;  // the leading part removed
};

void Check(const Case& str_Case, bool b_WindowsRules) {
    ExtractPath str_Out = MapStoredName(str_Case.Name.data(), str_Case.Name.size(), b_WindowsRules);
    EXPECT_EQ(static_cast<int>(str_Out.Verdict), static_cast<int>(str_Case.Verdict)) << str_Case.Name;
    if (str_Case.Verdict == PathVerdict::Allowed) {
        EXPECT_EQ(std::string(str_Out.Path), str_Case.Path) << str_Case.Name;
    }
    EXPECT_EQ(std::string(str_Out.Removed), str_Case.Removed) << str_Case.Name;
}

const PathVerdict Allowed = PathVerdict::Allowed;
const PathVerdict Empty = PathVerdict::Empty;
const PathVerdict Folder = PathVerdict::Folder;
const PathVerdict ClimbsOut = PathVerdict::ClimbsOut;
const PathVerdict WindowsName = PathVerdict::WindowsName;

TEST(ExtractPath, NamesMapTheSameOnEveryPlatform) {
    const Case a_Cases[] = {
        {"a.txt", Allowed, "a.txt", ""},
        {"sub/deep/h.txt", Allowed, "sub/deep/h.txt", ""},
        {"sub\\deep\\h.txt", Allowed, "sub/deep/h.txt", ""},
        {"a//b", Allowed, "a/b", ""},
        {"a/./b", Allowed, "a/b", ""},
        {"./a", Allowed, "a", "./"},
        {"../shared/x.txt", Allowed, "shared/x.txt", "../"},
        {"../../x", Allowed, "x", "../../"},
        {"./../.\\..//x", Allowed, "x", "./../.\\..//"},
        {"/home/me/notes.txt", Allowed, "home/me/notes.txt", "/"},
        {"//server/share/x", Allowed, "server/share/x", "//"},
        {"\\a", Allowed, "a", "\\"},
        {"C:\\work\\b.bin", Allowed, "work/b.bin", "C:\\"},
        {"c:x", Allowed, "x", "c:"},
        {"C:/../x", Allowed, "x", "C:/../"},
        {"..a", Allowed, "..a", ""},
        {"\xC3\xBC ber.txt", Allowed, "\xC3\xBC ber.txt", ""},
        {std::string(128, 'n'), Allowed, std::string(128, 'n'), ""},
        {"a/..", ClimbsOut, "", ""},
        {"a/../../x", ClimbsOut, "", ""},
        {"a/../b", ClimbsOut, "", ""},
        {"a\\..\\b", ClimbsOut, "", ""},
        {"/a/../../etc/x", ClimbsOut, "", "/"},
        {"a/", Folder, "", ""},
        {"a\\", Folder, "", ""},
        {"/a/", Folder, "", "/"},
        {"..", Empty, "", ".."},
        {".", Empty, "", "."},
        {"../", Empty, "", "../"},
        {"/", Empty, "", "/"},
        {"\\\\", Empty, "", "\\\\"},
        {"C:", Empty, "", "C:"},
        {"C:\\", Empty, "", "C:\\"},
        {"../..", Empty, "", "../.."},
        {"a/.", Folder, "", ""},
        {"a\\.", Folder, "", ""},
        {"/a/./.", Folder, "", "/"},
    };
    for (const Case& str_Case : a_Cases) {
        Check(str_Case, false);
        Check(str_Case, true);
    }
}

TEST(ExtractPath, WindowsRulesRefuseWhatWindowsCannotHold) {
    const Case a_Cases[] = {
        {"NUL", WindowsName, "", ""},    {"nul", WindowsName, "", ""},         {"a/Con.txt", WindowsName, "", ""},
        {"COM1", WindowsName, "", ""},   {"lpt9.tar.gz", WindowsName, "", ""}, {"AUX .txt", WindowsName, "", ""},
        {"prn", WindowsName, "", ""},    {"dir/x:y", WindowsName, "", ""},     {"a<b", WindowsName, "", ""},
        {"a>b", WindowsName, "", ""},    {"a\"b", WindowsName, "", ""},        {"a|b", WindowsName, "", ""},
        {"a?b", WindowsName, "", ""},    {"a*b", WindowsName, "", ""},         {"a\tb", WindowsName, "", ""},
        {"a\x7F", WindowsName, "", ""},  {"trailing.", WindowsName, "", ""},   {"trailing ", WindowsName, "", ""},
        {"dir./x", WindowsName, "", ""}, {"/abs/NUL", WindowsName, "", "/"},   {"...", WindowsName, "", ""},
        {"a..", WindowsName, "", ""},    {"ab:c", WindowsName, "", ""},        {"1:x", WindowsName, "", ""},
        {"COM0", Allowed, "COM0", ""},   {"COM10", Allowed, "COM10", ""},      {"CONSOLE", Allowed, "CONSOLE", ""},
        {"nul_", Allowed, "nul_", ""},   {"xnul", Allowed, "xnul", ""},        {"a b.txt", Allowed, "a b.txt", ""},
    };
    for (const Case& str_Case : a_Cases) {
        Check(str_Case, true);
        // Elsewhere each is an ordinary name.
        ExtractPath str_Out = MapStoredName(str_Case.Name.data(), str_Case.Name.size(), false);
        EXPECT_EQ(static_cast<int>(str_Out.Verdict), static_cast<int>(Allowed)) << str_Case.Name;
    }
}

}  // namespace
