// SPDX-License-Identifier: MIT
// The user documents against the program they describe, and their links
// against the files and headings they lead to.
#include <stdlib.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "program_paths.h"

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

// s_Doc without its fenced code blocks, where a hash or a bracket is not
// Markdown.
std::string WithoutFences(const std::string& s_Doc) {
    std::istringstream s_Lines(s_Doc);
    std::string s_Line;
    std::string s_Out;
    bool b_Fenced = false;
    for (; std::getline(s_Lines, s_Line); s_Out += '\n') {
        if (s_Line.rfind("```", 0) == 0)
            b_Fenced = !b_Fenced;
        else if (!b_Fenced)
            s_Out += s_Line;
    }
    return s_Out;
}

// s_Doc without its fenced code blocks and its inline code spans: the text
// whose brackets are links.
std::string ProseOf(const std::string& s_Doc) {
    std::string s_Out;
    bool b_Code = false;
    for (char c : WithoutFences(s_Doc)) {
        if (c == '`')
            b_Code = !b_Code;
        else if (!b_Code)
            s_Out += c;
    }
    return s_Out;
}

// The anchor a heading gets where the documents are read: lower case, spaces
// as dashes, every other character but letters, digits, dashes and
// underscores dropped.
std::string HeadingAnchor(const std::string& s_Heading) {
    std::string s_Anchor;
    for (char c : s_Heading) {
        auto u_Char = static_cast<unsigned char>(c);
        if (c == ' ')
            s_Anchor += '-';
        else if (std::isalnum(u_Char) != 0 || c == '-' || c == '_' || u_Char >= 0x80)
            s_Anchor += static_cast<char>(std::tolower(u_Char));
    }
    return s_Anchor;
}

// The anchors of every heading of s_Doc; a heading seen before gets "-1",
// "-2" and so on after its anchor.
std::set<std::string> HeadingAnchors(const std::string& s_Doc) {
    std::set<std::string> a_Anchors;
    std::map<std::string, int> a_Seen;
    std::istringstream s_Lines(WithoutFences(s_Doc));
    std::string s_Line;
    while (std::getline(s_Lines, s_Line)) {
        std::size_t u_Hashes = s_Line.find_first_not_of('#');
        if (u_Hashes == 0 || u_Hashes == std::string::npos || s_Line[u_Hashes] != ' ')
            continue;
        std::string s_Anchor = HeadingAnchor(s_Line.substr(u_Hashes + 1));
        int i_Seen = a_Seen[s_Anchor]++;
        a_Anchors.insert(i_Seen == 0 ? s_Anchor : s_Anchor + "-" + std::to_string(i_Seen));
    }
    return a_Anchors;
}

// The relative links of the Markdown file p_Doc that lead nowhere: to a file
// that does not exist, or to an anchor that no heading of the file it names
// has. Links with a scheme (https:, mailto:) are not followed.
std::vector<std::string> BrokenLinks(const fs::path& p_Doc) {
    std::vector<std::string> a_Broken;
    std::string s_Prose = ProseOf(ReadFile(p_Doc));
    for (std::size_t u_At = s_Prose.find("]("); u_At != std::string::npos; u_At = s_Prose.find("](", u_At + 2)) {
        std::size_t u_End = s_Prose.find(')', u_At);
        if (u_End == std::string::npos)
            break;
        std::string s_Target = s_Prose.substr(u_At + 2, u_End - u_At - 2);
        if (s_Target.find(':') != std::string::npos)
            continue;
        std::size_t u_Hash = s_Target.find('#');
        std::string s_File = s_Target.substr(0, u_Hash);
        fs::path p_Target = s_File.empty() ? p_Doc : p_Doc.parent_path() / s_File;
        bool b_Leads =
            fs::exists(p_Target) && (u_Hash == std::string::npos || p_Target.extension() != ".md" ||
                                     HeadingAnchors(ReadFile(p_Target)).count(s_Target.substr(u_Hash + 1)) != 0);
        if (!b_Leads)
            a_Broken.push_back(p_Doc.filename().string() + ": " + s_Target);
    }
    return a_Broken;
}

// A troff argument list: words, or "quoted words", with \- and \e written out.
std::vector<std::string> TroffArguments(const std::string& s_Text) {
    std::vector<std::string> a_Arguments;
    std::string s_Word;
    bool b_Quoted = false;
    bool b_InWord = false;
    for (std::size_t i = 0; i < s_Text.size(); ++i) {
        char c = s_Text[i];
        if (c == '"') {
            b_Quoted = !b_Quoted;
            b_InWord = true;
        } else if (c == ' ' && !b_Quoted) {
            if (b_InWord)
                a_Arguments.push_back(s_Word);
            s_Word.clear();
            b_InWord = false;
        } else if (c == '\\' && i + 1 < s_Text.size() && (s_Text[i + 1] == '-' || s_Text[i + 1] == 'e')) {
            s_Word.push_back(s_Text[++i] == '-' ? '-' : '\\');
            b_InWord = true;
        } else {
            s_Word.push_back(c);
            b_InWord = true;
        }
    }
    if (b_InWord)
        a_Arguments.push_back(s_Word);
    return a_Arguments;
}

// The messages a manual page's DIAGNOSTICS section lists (the tag of each
// paragraph, and each reason in a list in bold) as their bold parts: the
// program's own text, with the italic placeholders between them left out.
// The faults of an invalid pack, listed in italic and bold, are put together
// from a field's name and numbers, so they are not among them.
std::vector<std::vector<std::string>> ListedMessages(const std::string& s_Page) {
    std::vector<std::vector<std::string>> a_Messages;
    std::istringstream s_Lines(s_Page);
    std::string s_Line;
    std::string s_Previous;
    bool b_Inside = false;
    for (; std::getline(s_Lines, s_Line); s_Previous = s_Line) {
        if (s_Line.rfind(".SH ", 0) == 0)
            b_Inside = s_Line == ".SH DIAGNOSTICS";
        bool b_Tag = s_Previous == ".TP" && s_Line.rfind(".B", 0) == 0;
        bool b_Reason = s_Previous.rfind(".IP \\(bu", 0) == 0 && s_Line.rfind(".BR ", 0) == 0;
        if (!b_Inside || !(b_Tag || b_Reason))
            continue;
        std::size_t u_Space = s_Line.find(' ');
        std::string s_Macro = s_Line.substr(0, u_Space);
        std::vector<std::string> a_Arguments = TroffArguments(s_Line.substr(u_Space + 1));
        std::vector<std::string> a_Bold;
        if (s_Macro == ".B") {
            std::string s_Joined;
            for (const std::string& s_Word : a_Arguments)
                s_Joined += (s_Joined.empty() ? "" : " ") + s_Word;
            a_Bold.push_back(s_Joined);
        } else {
            for (std::size_t i = 0; i < a_Arguments.size(); i += 2)
                a_Bold.push_back(a_Arguments[i]);
        }
        a_Messages.push_back(a_Bold);
    }
    return a_Messages;
}

TEST(ManualPages, EveryListedMessageIsTheProgramsOwnText) {
    const struct {
        const char* Page;
        const char* Program;
        std::size_t AtLeast;  // a page whose list could not be read fails
    } a_Pages[] = {{"kvlpack.1", kvltest::c_KvlpackPath, 10}, {"kvlunpack.1", kvltest::c_KvlunpackPath, 20}};
    for (const auto& str_Page : a_Pages) {
        std::string s_Program = ReadFile(str_Page.Program);
        ASSERT_FALSE(s_Program.empty()) << str_Page.Program;
        std::vector<std::vector<std::string>> a_Messages =
            ListedMessages(ReadFile(fs::path(kvltest::c_DocsDir) / str_Page.Page));
        EXPECT_GE(a_Messages.size(), str_Page.AtLeast) << str_Page.Page;
        for (const std::vector<std::string>& a_Parts : a_Messages)
            for (const std::string& s_Part : a_Parts)
                EXPECT_NE(s_Program.find(s_Part), std::string::npos)
                    << str_Page.Page << " lists '" << s_Part << "', which " << str_Page.Program << " never prints";
    }
}

// The parsing above, on a made-up list.
TEST(ManualPages, ListedMessagesAreTheBoldPartsOfEachTag) {
    std::string s_Page =
        ".SH DESCRIPTION\n.TP\n.B Not a message\n.SH DIAGNOSTICS\nText\n.TP\n.B Plain text!\n"
        ".TP\n.BI \"File '\" NAME \"' is \\-o\\e!\"\n.RS\n.IP \\(bu 2\n.BR \"a reason\" :\n"
        ".IP \\(bu 2\n.BI \"entry \" I \" is bad\"\n.RE\n.BR kvlpack (1)\n.SH SEE ALSO\n.TP\n.B After\n";
    EXPECT_EQ(ListedMessages(s_Page),
              (std::vector<std::vector<std::string>>{{"Plain text!"}, {"File '", "' is -o\\!"}, {"a reason"}}));
}

// An example of a manual page: the commands of one .EX block (its lines that
// start with "$ ", without it) and the lines it shows them print.
struct PageExample {
    std::vector<std::string> Commands;
    std::string Output;
};

// The examples of the manual page s_Page, with \- and \e written out as the
// reader sees them.
std::vector<PageExample> PageExamples(const std::string& s_Page) {
    std::vector<PageExample> a_Examples;
    std::istringstream s_Lines(s_Page);
    std::string s_Line;
    bool b_Inside = false;
    while (std::getline(s_Lines, s_Line)) {
        if (s_Line == ".EX") {
            a_Examples.emplace_back();
            b_Inside = true;
            continue;
        }
        if (s_Line == ".EE")
            b_Inside = false;
        if (!b_Inside)
            continue;
        std::string s_Text;
        for (std::size_t i = 0; i < s_Line.size(); ++i) {
            if (s_Line[i] == '\\' && i + 1 < s_Line.size() && (s_Line[i + 1] == '-' || s_Line[i + 1] == 'e'))
                s_Text.push_back(s_Line[++i] == '-' ? '-' : '\\');
            else
                s_Text.push_back(s_Line[i]);
        }
        if (s_Text.rfind("$ ", 0) == 0)
            a_Examples.back().Commands.push_back(s_Text.substr(2));
        else
            a_Examples.back().Output += s_Text + "\n";
    }
    return a_Examples;
}

// The parsing above, on a made-up page.
TEST(ManualPages, ExamplesAreTheCommandsAndOutputOfEachBlock) {
    std::string s_Page =
        ".SH EXAMPLES\n.EX\n$ cd a && kvlpack \\-x\\e\nKVL:\tDone!\n$ echo $?\n0\n.EE\n"
        "text $ not a command\n.EX\n$ mapfile \\-d '' \\-t f\n.EE\n";
    std::vector<PageExample> a_Examples = PageExamples(s_Page);
    ASSERT_EQ(a_Examples.size(), 2U);
    EXPECT_EQ(a_Examples[0].Commands, (std::vector<std::string>{"cd a && kvlpack -x\\", "echo $?"}));
    EXPECT_EQ(a_Examples[0].Output, "KVL:\tDone!\n0\n");
    EXPECT_EQ(a_Examples[1].Commands, (std::vector<std::string>{"mapfile -d '' -t f"}));
    EXPECT_EQ(a_Examples[1].Output, "");
}

// The names and the bytes of every entry of the pack s_Pack, read from its
// table as the format lays it out: the count at offset 10, the content area's
// offset at 6, and from offset 20 one entry of 136 bytes per file (a name of
// at most 128 bytes, then its size and its offset in the content area).
std::vector<std::pair<std::string, std::string>> PackEntries(const std::string& s_Pack) {
    auto Le = [&s_Pack](std::size_t u_At, int i_Bytes) {
        std::size_t u_Value = 0;
        for (int i = i_Bytes - 1; i >= 0; --i)
            u_Value = (u_Value << 8) | static_cast<unsigned char>(s_Pack[u_At + static_cast<std::size_t>(i)]);
        return u_Value;
    };
    std::vector<std::pair<std::string, std::string>> a_Entries;
    if (s_Pack.size() < 20)
        return a_Entries;
    std::size_t u_Count = Le(10, 2);
    std::size_t u_Content = Le(6, 4);
    for (std::size_t i = 0; i < u_Count && 20 + 136 * (i + 1) <= s_Pack.size(); ++i) {
        std::size_t u_Entry = 20 + 136 * i;
        std::string s_Name = s_Pack.substr(u_Entry, 128);
        s_Name = s_Name.substr(0, s_Name.find('\0'));
        std::size_t u_At = u_Content + Le(u_Entry + 132, 4);
        a_Entries.emplace_back(s_Name, u_At <= s_Pack.size() ? s_Pack.substr(u_At, Le(u_Entry + 128, 4)) : "");
    }
    return a_Entries;
}

// Every example of kvlpack(1) is run as the page says (in bash, with kvlpack
// found on the PATH), twice, on a small tree that has subdirectories, names
// with spaces, a hidden file, a name that starts with a dash and a file named
// out.kvl that is not the pack. Each run must print what the page shows and
// leave one pack that holds exactly the files the example names, each with
// its own bytes: never the pack of the run before.
TEST(ManualPages, EveryKvlpackExampleWorksOnATreeTwice) {
    const std::vector<std::string> a_Tree = {
        "a.txt",
        "b.bin",
        "sprites/a.png",
        "sprites/title screen.png",
        "sprites/notes.txt",
        "assets/-dash.txt",
        "assets/.hidden",
        "assets/read me.txt",
        "assets/sounds/deep/er.wav",
        "assets/sounds/hit.wav",
        "assets/sprites/a.png",
        "assets/sprites/out.kvl",
        "assets/sprites/title screen.png",
    };
    const struct {
        const char* Folder;  // where the example leaves out.kvl
        std::vector<std::string> Entries;
    } a_Cases[] = {
        {"", {"a.txt", "b.bin"}},
        {"", {"sprites/a.png", "sprites/title screen.png"}},
        {"assets/",
         {"-dash.txt", ".hidden", "read me.txt", "sounds/deep/er.wav", "sounds/hit.wav", "sprites/a.png",
          "sprites/out.kvl", "sprites/title screen.png"}},
    };
    std::vector<PageExample> a_Examples = PageExamples(ReadFile(fs::path(kvltest::c_DocsDir) / "kvlpack.1"));
    ASSERT_EQ(a_Examples.size(), std::size(a_Cases)) << "an example of kvlpack(1) that this test does not know";
    std::string s_Programs = fs::path(kvltest::c_KvlpackPath).parent_path().string();
    for (std::size_t i = 0; i < a_Examples.size(); ++i) {
        std::string s_Template = (fs::temp_directory_path() / "kvlpack-example-XXXXXX").string();
        ASSERT_NE(mkdtemp(s_Template.data()), nullptr);
        fs::path p_Dir = s_Template;
        fs::path p_Tree = p_Dir / "tree";
        for (const std::string& s_Name : a_Tree) {
            fs::create_directories((p_Tree / s_Name).parent_path());
            std::ofstream(p_Tree / s_Name, std::ios::binary) << (s_Name == "b.bin" ? "" : "bytes of " + s_Name);
        }
        std::ofstream h_Script(p_Dir / "example.sh", std::ios::binary);
        for (const std::string& s_Command : a_Examples[i].Commands)
            h_Script << s_Command << "\n";
        h_Script.close();
        std::vector<std::pair<std::string, std::string>> a_Expected;
        for (const std::string& s_Entry : a_Cases[i].Entries) {
            std::string s_Name = a_Cases[i].Folder + s_Entry;
            a_Expected.emplace_back(s_Entry, s_Name == "b.bin" ? "" : "bytes of " + s_Name);
        }
        for (int i_Run = 1; i_Run <= 2; ++i_Run) {
            std::string s_Command = "cd '" + p_Tree.string() + "' && PATH='" + s_Programs +
                                    "':\"$PATH\" bash ../example.sh > ../transcript 2>&1";
            EXPECT_EQ(std::system(s_Command.c_str()), 0) << "example " << i + 1 << ", run " << i_Run;
            EXPECT_EQ(ReadFile(p_Dir / "transcript"), a_Examples[i].Output) << "example " << i + 1 << ", run " << i_Run;
            EXPECT_EQ(PackEntries(ReadFile(p_Tree / a_Cases[i].Folder / "out.kvl")), a_Expected)
                << "example " << i + 1 << ", run " << i_Run;
            std::size_t u_Packs = 0;
            for (const fs::directory_entry& str_Entry : fs::recursive_directory_iterator(p_Tree))
                u_Packs += str_Entry.path().filename() == "out.kvl" ? 1 : 0;
            EXPECT_EQ(u_Packs, 2U) << "example " << i + 1 << ", run " << i_Run << ": a pack beside the expected one";
        }
        fs::remove_all(p_Dir);
    }
}

TEST(FormatReference, WorkedExampleDumpIsWhatKvlpackWrites) {
    std::string s_Template = (fs::temp_directory_path() / "kvlpack-docs-XXXXXX").string();
    ASSERT_NE(mkdtemp(s_Template.data()), nullptr);
    fs::path p_Dir = s_Template;
    std::ofstream(p_Dir / "a.txt", std::ios::binary) << "abc";
    std::ofstream h_Empty(p_Dir / "b.bin", std::ios::binary);
    h_Empty.close();
    std::string s_Command =
        "cd '" + p_Dir.string() + "' && '" + std::string(kvltest::c_KvlpackPath) + "' a.txt b.bin 2>/dev/null";
    ASSERT_EQ(std::system(s_Command.c_str()), 0);
    std::string s_Pack = ReadFile(p_Dir / "out.kvl");
    fs::remove_all(p_Dir);

    std::string s_Doc = ReadFile(fs::path(kvltest::c_DocsDir) / "format.md");
    std::string s_Dump = ParseDump(s_Doc, "<!-- the dump below is checked against kvlpack's output -->");
    EXPECT_EQ(s_Dump.size(), 295U);
    EXPECT_EQ(s_Dump, s_Pack);
}

// The .def file the Windows document gives MSVC's users lists kvlpack.dll
// and every C function the DLL exports, in the order of the DLL's own list.
TEST(LibraryReference, WindowsDefFileListsTheDllsCFunctions) {
    std::string s_Doc = ReadFile(fs::path(kvltest::c_DocsDir) / "windows.md");
    const std::string c_Fence = "<!-- the .def of the C interface, checked against the DLL's exports -->\n```def\n";
    std::size_t u_Start = s_Doc.find(c_Fence);
    ASSERT_NE(u_Start, std::string::npos) << "windows.md shows no .def file below its marker";
    u_Start += c_Fence.size();
    std::size_t u_End = s_Doc.find("```\n", u_Start);
    ASSERT_NE(u_End, std::string::npos);

    std::istringstream s_Exports(
        ReadFile(fs::path(kvltest::c_DocsDir).parent_path() / "Library" / "src" / "exports_windows.def"));
    std::string s_Expected;
    for (std::string s_Line; std::getline(s_Exports, s_Line);)
        if (s_Line.rfind("LIBRARY ", 0) == 0 || s_Line == "EXPORTS" || s_Line.rfind("    kvl_", 0) == 0)
            s_Expected += s_Line + "\n";
    EXPECT_EQ(s_Expected.rfind("LIBRARY kvlpack.dll\nEXPORTS\n    kvl_open\n", 0), 0U) << s_Expected;
    EXPECT_EQ(s_Doc.substr(u_Start, u_End - u_Start), s_Expected);
}

TEST(DocumentLinks, HeadingAnchorsAreTheReadersOwn) {
    const struct {
        const char* Heading;
        const char* Anchor;
    } a_Cases[] = {
        {"Download and install", "download-and-install"},
        {"How out.kvl is replaced", "how-outkvl-is-replaced"},
        {"kvlunpack.exe", "kvlunpackexe"},
        {"Reading packs from your own program", "reading-packs-from-your-own-program"},
        {"On any other Linux on x86-64", "on-any-other-linux-on-x86-64"},
        {"The `Arch` field: 32 (or not)", "the-arch-field-32-or-not"},
    };
    for (const auto& str_Case : a_Cases)
        EXPECT_EQ(HeadingAnchor(str_Case.Heading), str_Case.Anchor) << str_Case.Heading;
}

// The checker itself, on two small documents with links of every kind.
TEST(DocumentLinks, BrokenLinksAreFoundAndOnlyThey) {
    std::string s_Template = (fs::temp_directory_path() / "kvlpack-links-XXXXXX").string();
    ASSERT_NE(mkdtemp(s_Template.data()), nullptr);
    fs::path p_Dir = s_Template;
    fs::create_directory(p_Dir / "docs");
    std::ofstream(p_Dir / "docs" / "b.md") << "# B\n\n## Twice\n\n## Twice\n\n```sh\n# not a heading\n```\n";
    std::ofstream(p_Dir / "LICENSE") << "text\n";
    std::ofstream(p_Dir / "a.md") << "# A top\n\n"
                                     "[ok](docs/b.md) [ok](docs/b.md#twice-1) [ok](#a-top) [ok](LICENSE)\n"
                                     "[ok](https://example.org/x.md) [a split\nlink](docs/b.md#b)\n"
                                     "[no file](docs/c.md) [no anchor](docs/b.md#twice-2) [no anchor](#b)\n"
                                     "[fenced](docs/b.md#not-a-heading) `[code](gone.md)`\n"
                                     "```\n[code](gone.md)\n```\n";
    std::vector<std::string> a_Broken = BrokenLinks(p_Dir / "a.md");
    fs::remove_all(p_Dir);
    EXPECT_EQ(a_Broken, (std::vector<std::string>{"a.md: docs/c.md", "a.md: docs/b.md#twice-2", "a.md: #b",
                                                  "a.md: docs/b.md#not-a-heading"}));
}

TEST(DocumentLinks, EveryRelativeLinkOfTheDocumentsLeadsSomewhere) {
    fs::path p_Docs = kvltest::c_DocsDir;
    std::vector<fs::path> a_Docs = {p_Docs.parent_path() / "README.md"};
    for (const fs::directory_entry& str_Entry : fs::directory_iterator(p_Docs))
        if (str_Entry.path().extension() == ".md")
            a_Docs.push_back(str_Entry.path());
    EXPECT_GT(a_Docs.size(), 1U);
    for (const fs::path& p_Doc : a_Docs)
        EXPECT_EQ(BrokenLinks(p_Doc), std::vector<std::string>{}) << p_Doc;
}

}  // namespace
