// SPDX-License-Identifier: MIT
// Where each stored name goes, decided on memory: every hostile name is a
// case here, on every platform's rules. And which entries are extracted one
// after the other.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "extract_order.h"
#include "extract_path.h"
#include "name_fold.h"

namespace {

// Checks three steps of extraction on plain strings, touching no file: MapStoredName turns a
// stored name into a path or a refusal, MakeChains groups the entries that must be taken one after
// the other, and FoldComponent gives the key a path component is compared by. The path tests send
// rows of Case through Check, under one or both sets of platform rules. The chain test maps its
// names with MapStoredName first, so MakeChains works on real mapping results. The key test calls
// FoldComponent directly.
struct Case {
    std::string Name;
    PathVerdict Verdict;
    std::string Path;     // when Allowed
    std::string Removed;  // the leading part removed
};

void Check(const Case& str_Case, bool b_WindowsRules) {
    ExtractPath str_Out = MapStoredName(str_Case.Name.data(), str_Case.Name.size(), b_WindowsRules);
    // The casts make a failure print both verdicts as numbers.
    EXPECT_EQ(static_cast<int>(str_Out.Verdict), static_cast<int>(str_Case.Verdict)) << str_Case.Name;
    // A refused name's Path is not pinned, so rows that expect a refusal leave it blank.
    if (str_Case.Verdict == PathVerdict::Allowed) {
        EXPECT_EQ(std::string(str_Out.Path), str_Case.Path) << str_Case.Name;
    }
    // Checked for refused names too: "/a/../../etc/x" is ClimbsOut, yet the "/" taken off its
    // front is still reported.
    EXPECT_EQ(std::string(str_Out.Removed), str_Case.Removed) << str_Case.Name;
}

// ChainsOf uses this one as well, further down and outside the unnamed namespace, whose names stay
// visible to the end of the source file.
const PathVerdict Allowed = PathVerdict::Allowed;
// Nothing is left once the leading parts are gone, as with ".." or "C:\".
const PathVerdict Empty = PathVerdict::Empty;
// A name is left, but a separator or a "." component ends it, as in "a/" or "a/.".
const PathVerdict Folder = PathVerdict::Folder;
// A ".." after a real component refuses the name even where the result would stay inside, as in
// "a/../b".
const PathVerdict ClimbsOut = PathVerdict::ClimbsOut;
const PathVerdict WindowsName = PathVerdict::WindowsName;

// Only the leading run of drive, separators, "." and ".." is taken off: "C:/../x" gives "x" with
// "C:/../" removed. After the first real component, "." and doubled separators are dropped without
// being reported, and a backslash separates as "/" does.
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
    // Each row must hold under both sets of rules, so a name Windows refuses, such as "a<b",
    // belongs in the next test.
    for (const Case& str_Case : a_Cases) {
        Check(str_Case, false);
        Check(str_Case, true);
    }
}

// Every component is judged, not just the last ("dir./x"). Device names match in any case and with
// any extension, even after a space ("AUX .txt"), but COM0 and COM10 are ordinary. A colon is a
// drive only after a single leading letter, so "ab:c" and "1:x" are refused.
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
        // Only the verdict is compared here, since the rows leave Path blank for names that
        // Windows rules refuse.
        EXPECT_EQ(static_cast<int>(str_Out.Verdict), static_cast<int>(Allowed)) << str_Case.Name;
    }
}

}  // namespace

// Which entries are extracted in one chain, one after the other: the chains
// of each list of names, each chain its entries in table order.
struct ChainCase {
    const char* What;
    std::vector<std::string> Names;
    // Indexes into Names. The lists are compared whole, so the order of the chains counts too:
    // they come by their first entry.
    std::vector<std::vector<int>> Chains;
};

// Gives the chains as plain vectors. If MakeChains fails the list is empty, which no row with
// names expects.
std::vector<std::vector<int>> ChainsOf(const std::vector<std::string>& a_Names) {
    std::vector<ExtractPath> a_Paths;
    a_Paths.reserve(a_Names.size());
    // Refused names are kept in the list, so that index i stays entry i of the table.
    for (const std::string& s_Name : a_Names)
        a_Paths.push_back(MapStoredName(s_Name.data(), s_Name.size(), false));
    // An entry's previous is the last before it that goes to the same path.
    std::vector<int> a_Previous(a_Names.size(), -1);
    // The inner loop overwrites, so the largest j wins: "../x", "y", "x", "/x" give -1, -1, 0, 2.
    // Only equal paths are linked here; for "f", "g", "f/h" all stay -1, and MakeChains itself
    // must find that 0 and 2 touch.
    for (std::size_t i = 0; i < a_Names.size(); ++i)
        for (std::size_t j = 0; j < i; ++j)
            if (a_Paths[i].Verdict == Allowed && std::string(a_Paths[i].Path) == a_Paths[j].Path)
                a_Previous[i] = static_cast<int>(j);
    ExtractChains str_Chains;
    std::vector<std::vector<int>> a_Got;
    if (!MakeChains(a_Paths.data(), a_Previous.data(), a_Names.size(), str_Chains))
        return a_Got;
    // The chains lie end to end in Entries, and Starts holds one offset more than there are
    // chains: Entries 0, 2, 1 with Starts 0, 2, 3 read as {0, 2} and {1}.
    for (std::size_t k = 0; k < str_Chains.Count; ++k)
        a_Got.emplace_back(str_Chains.Entries + str_Chains.Starts[k], str_Chains.Entries + str_Chains.Starts[k + 1]);
    // Must follow the loop, which copies the entries out of the arrays.
    FreeChains(str_Chains);
    return a_Got;
}

// A chain may be wider than needed, which costs only parallel work: "cafe" joins its accented
// spellings. Files of one folder stay apart while the folder is spelled alike, but two spellings
// of it join them, since the first entry extracted decides the folder's stored name.
TEST(ExtractOrder, EntriesThatTouchShareAChain) {
    // Literals such as "stra\xC3\x9F" "e" must stay split: a hex escape takes in every hex digit
    // that follows, the "e" included.
    const ChainCase a_Cases[] = {
        {"files of one folder are apart", {"d/a", "d/b", "e/c"}, {{0}, {1}, {2}}},
        {"one name twice", {"a", "b", "a"}, {{0, 2}, {1}}},
        {"names that go to one place", {"../x", "y", "x", "/x"}, {{0, 2, 3}, {1}}},
        {"a file, then a folder of its name", {"f", "g", "f/h"}, {{0, 2}, {1}}},
        {"a folder, then a file of its name", {"h/i", "h"}, {{0, 1}}},
        {"a file deep in another's way", {"a/b/c", "x", "a/b"}, {{0, 2}, {1}}},
        {"names that differ in case alone", {"A", "a", "b"}, {{0, 1}, {2}}},
        {"a folder spelled two ways", {"Case/x", "other", "case/y"}, {{0, 2}, {1}}},
        {"a folder spelled alike", {"s/x", "s/y"}, {{0}, {1}}},
        {"a file and a folder that differ in case", {"x", "X/1", "y/2", "Y"}, {{0, 1}, {2, 3}}},
        {"letters with accents, by their letter",
         {"\xC3\xA9/1", "\xC3\x89/2", "\xC3\xBC", "plain", "U"},
         {{0, 1}, {2, 4}, {3}}},
        {"a long s and an s", {"d/\xC5\xBF", "d/t", "d/S"}, {{0, 2}, {1}}},
        {"the Kelvin sign and a k, as folders", {"\xE2\x84\xAA/1", "k/2", "K/3"}, {{0, 1, 2}}},
        {"a sharp s and a double s",
         {"stra\xC3\x9F"
          "e",
          "STRASSE",
          "stra\xE1\xBA\x9E"
          "e"},
         {{0, 1, 2}}},
        {"an accent composed and apart", {"caf\xC3\xA9", "cafe\xCC\x81", "cafe"}, {{0, 1, 2}}},
        {"a dotless i, an i and a dotted I", {"\xC4\xB1", "I", "\xC4\xB0"}, {{0, 1, 2}}},
        {"the three sigmas", {"\xCE\xA3", "\xCF\x83", "\xCF\x82", "s"}, {{0, 1, 2}, {3}}},
        {"a zero width space",
         {"a\xE2\x80\x8B"
          "b",
          "ab"},
         {{0, 1}}},
        {"other scripts are one", {"\xE6\x97\xA5/a", "\xE6\x97\xA5\xE6\x9C\xAC/b", "x"}, {{0, 1}, {2}}},
        {"refused names touch nothing", {"a/../b", "b", "../"}, {{0}, {1}, {2}}},
        {"no entries", {}, {}},
    };
    for (const ChainCase& str_Case : a_Cases)
        EXPECT_EQ(ChainsOf(str_Case.Names), str_Case.Chains) << str_Case.What;
}

// The key a component is compared by, written out by hand: "\x80" stands for
// any character that keys as other than ASCII.
TEST(NameFold, KeysOfComponents) {
    // A run of characters without an ASCII key gives a single "\x80", and an accent between them
    // does not break the run, while a "." does. Invalid bytes count as such characters, so
    // "\xE9\xFF" gives one "\x80".
    const struct {
        const char* What;
        std::string Part;
        std::string Key;
    } a_Cases[] = {
        {"ASCII, letters in lower case", "Read Me.TXT~1", "read me.txt~1"},
        {"a long s", "\xC5\xBF", "s"},
        {"the Kelvin sign", "\xE2\x84\xAA", "k"},
        {"the Angstrom sign", "\xE2\x84\xAB", "a"},
        {"a sharp s, small and capital", "\xC3\x9F\xE1\xBA\x9E", "ssss"},
        {"a ligature", "\xEF\xAC\x83", "ffi"},
        {"a letter with an accent, composed", "\xC3\x89t\xC3\xA9", "ete"},
        {"a letter with an accent, apart", "E\xCC\x81te\xCC\x81", "ete"},
        {"a dotless i and a dotted capital I", "\xC4\xB1\xC4\xB0", "ii"},
        {"sigmas, and other scripts in a row as one", "\xCE\xA3\xCF\x83\xCF\x82.\xE6\x97\xA5\xE6\x9C\xAC", "\x80.\x80"},
        {"n preceded by an apostrophe", "\xC5\x89", "\x80n"},
        {"marks and default-ignorables key as nothing",
         "a\xCC\x81\xE2\x80\x8B\xEF\xBB\xBF\xC2\xAD"
         "b",
         "ab"},
        {"a mark between other letters joins them", "\xCE\xB1\xCC\x81\xCE\xB2", "\x80"},
        {"bytes that are not UTF-8", "caf\xE9\xFF!", "caf\x80!"},
        {"a character cut short", "a\xE2\x82", "a\x80"},
        {"nothing", "", ""},
    };
    for (const auto& str_Case : a_Cases) {
        // The buffer is as long as the component, so a key must never outgrow its source. The
        // ligature row fits exactly: three bytes in, "ffi" out.
        std::string s_Key(str_Case.Part.size(), '\0');
        // FoldComponent returns the key's length, and the resize cuts off the unused rest: the
        // sigma row goes from 13 bytes to 3.
        s_Key.resize(FoldComponent(str_Case.Part.data(), str_Case.Part.size(), s_Key.data()));
        EXPECT_EQ(s_Key, str_Case.Key) << str_Case.What;
    }
}
