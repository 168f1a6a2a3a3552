// SPDX-License-Identifier: MIT
// The user documents against the program they describe, and their links
// against the files and headings they lead to.
#include <stdlib.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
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

// Adds a line of an example to str_Example: a command, after "$ ", or a line
// of what the commands print.
void AddExampleLine(PageExample& str_Example, const std::string& s_Line) {
    if (s_Line.rfind("$ ", 0) == 0)
        str_Example.Commands.push_back(s_Line.substr(2));
    else
        str_Example.Output += s_Line + "\n";
}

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
        AddExampleLine(a_Examples.back(), s_Text);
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

// The transcripts of a Markdown document: its plain fenced blocks (a fence
// of three backticks alone) that hold a command, a line that starts with
// "$ ", read as a manual page's examples are.
std::vector<PageExample> Transcripts(const std::string& s_Doc) {
    std::vector<PageExample> a_Transcripts;
    std::istringstream s_Lines(s_Doc);
    std::string s_Line;
    bool b_Plain = false;
    bool b_Fenced = false;
    PageExample str_Block;
    while (std::getline(s_Lines, s_Line)) {
        if (s_Line.rfind("```", 0) == 0) {
            if (b_Fenced && b_Plain && !str_Block.Commands.empty())
                a_Transcripts.push_back(str_Block);
            b_Plain = !b_Fenced && s_Line == "```";
            b_Fenced = !b_Fenced;
            str_Block = PageExample();
        } else if (b_Fenced && b_Plain) {
            AddExampleLine(str_Block, s_Line);
        }
    }
    return a_Transcripts;
}

// The parsing above, on a made-up document.
TEST(Readme, TranscriptsAreThePlainBlocksThatHoldCommands) {
    std::string s_Doc =
        "text\n```\nusage: kvlpack FILE...\n```\n```sh\n$ not a transcript\n```\n"
        "```\n$ kvlpack a\nKVL:\tDone!\n$ echo $?\n0\n```\n$ outside\n```\n$ x\n```\n";
    std::vector<PageExample> a_Transcripts = Transcripts(s_Doc);
    ASSERT_EQ(a_Transcripts.size(), 2U);
    EXPECT_EQ(a_Transcripts[0].Commands, (std::vector<std::string>{"kvlpack a", "echo $?"}));
    EXPECT_EQ(a_Transcripts[0].Output, "KVL:\tDone!\n0\n");
    EXPECT_EQ(a_Transcripts[1].Commands, std::vector<std::string>{"x"});
    EXPECT_EQ(a_Transcripts[1].Output, "");
}

// Runs the commands of s_Example in bash, in p_Dir, with both programs and
// the README's loader (as ./app) at hand, and gives all it printed, standard
// output and standard error together, as a terminal shows them.
std::string RunTranscript(const PageExample& str_Example, const fs::path& p_Dir, const fs::path& p_Script) {
    std::ofstream h_Script(p_Script, std::ios::binary);
    for (const std::string& s_Command : str_Example.Commands)
        h_Script << s_Command << "\n";
    h_Script.close();
    std::string s_Programs = fs::path(kvltest::c_KvlpackPath).parent_path().string();
    std::string s_Command = "cd '" + p_Dir.string() + "' && PATH='" + s_Programs + "':\"$PATH\" bash '" +
                            p_Script.string() + "' > '" + p_Script.string() + ".out' 2>&1";
    // The status is the last command's, which may fail on purpose: the
    // transcript's "echo $?" lines show the ones that count.
    EXPECT_NE(std::system(s_Command.c_str()), -1) << "bash did not run";
    return ReadFile(p_Script.string() + ".out");
}

// Every transcript of the README, run as it is written, in a folder named
// sess (as one of them says) that holds the files its first one packs:
// hello.txt of 13 bytes, sprites/a.png of 4 and the empty empty.bin. The
// first two run there in turn; the third (extraction) there after them, and
// the fourth (the C++ loader, built from the README's own code) in a copy of
// the folder as the first two left it, with the pack "made above". Each must
// print exactly what the README shows.
TEST(Readme, EveryTranscriptPrintsWhatItShows) {
    std::vector<PageExample> a_Transcripts = Transcripts(ReadFile(fs::path(kvltest::c_DocsDir) / ".." / "README.md"));
    ASSERT_EQ(a_Transcripts.size(), 4U) << "a transcript of the README that this test does not know";
    std::string s_Template = (fs::temp_directory_path() / "kvlpack-readme-XXXXXX").string();
    ASSERT_NE(mkdtemp(s_Template.data()), nullptr);
    fs::path p_Dir = s_Template;
    fs::path p_Sess = p_Dir / "sess";
    fs::create_directories(p_Sess / "sprites");
    std::ofstream(p_Sess / "hello.txt", std::ios::binary) << "hello, world\n";
    std::ofstream(p_Sess / "sprites" / "a.png", std::ios::binary) << "\x89PNG";
    std::ofstream(p_Sess / "empty.bin", std::ios::binary).close();
    for (std::size_t i = 0; i < 2; ++i)
        EXPECT_EQ(RunTranscript(a_Transcripts[i], p_Sess, p_Dir / ("t" + std::to_string(i))), a_Transcripts[i].Output)
            << "transcript " << i + 1;
    fs::path p_App = p_Dir / "app" / "sess";
    fs::create_directories(p_App.parent_path());
    fs::copy(p_Sess, p_App, fs::copy_options::recursive);
    fs::copy_file(kvltest::c_ReadmeLoaderPath, p_App / "app");
    EXPECT_EQ(RunTranscript(a_Transcripts[2], p_Sess, p_Dir / "t2"), a_Transcripts[2].Output) << "transcript 3";
    EXPECT_EQ(RunTranscript(a_Transcripts[3], p_App, p_Dir / "t3"), a_Transcripts[3].Output) << "transcript 4";
    fs::remove_all(p_Dir);
}

// The files of a release of version s_Version, as .ci/release names them.
std::set<std::string> ReleaseFiles(const std::string& s_Version) {
    return {"kvlpack_" + s_Version + "_amd64.deb",
            "libkvlpack1_" + s_Version + "_amd64.deb",
            "libkvlpack-dev_" + s_Version + "_amd64.deb",
            "python3-kvlpack_" + s_Version + "_all.deb",
            "kvlpack-" + s_Version + "-linux-x86_64.tar.gz",
            "kvlpack-" + s_Version + "-win64.zip",
            "kvlpack-" + s_Version + "-py3-none-linux_x86_64.whl",
            "kvlpack-" + s_Version + ".tgz"};
}

// What s_Doc says of versions of kvlpack that another version than s_Version
// would make: a word that holds a version (a run of letters, digits and
// ._+-/) and names kvlpack (a file or folder of a release, a library's file
// name), or a version the text says a release is shown for; and every file
// of a release it names (a word ending in .deb, .tar.gz, .tgz, .zip or .whl), or an
// archive's folder, that is not one of a release of s_Version.
std::vector<std::string> StaleVersions(const std::string& s_Doc, const std::string& s_Version) {
    std::vector<std::string> a_Stale;
    std::set<std::string> a_Files = ReleaseFiles(s_Version);
    std::set<std::string> a_Folders;
    for (const std::string& s_File : a_Files)
        for (const char* c_Suffix : {".tar.gz", ".zip"})
            if (s_File.size() > std::strlen(c_Suffix) &&
                s_File.compare(s_File.size() - std::strlen(c_Suffix), std::string::npos, c_Suffix) == 0)
                a_Folders.insert(s_File.substr(0, s_File.size() - std::strlen(c_Suffix)));
    const std::regex c_Word(R"([A-Za-z0-9_.+/-]*[0-9]+\.[0-9]+\.[0-9]+[A-Za-z0-9_.+/-]*)");
    const std::regex c_Version(R"([0-9]+\.[0-9]+\.[0-9]+)");
    const std::regex c_Release(R"(.*\.(deb|tar\.gz|tgz|zip|whl))");
    for (std::sregex_iterator it(s_Doc.begin(), s_Doc.end(), c_Word), end; it != end; ++it) {
        std::string s_Word = it->str();
        while (!s_Word.empty() && (s_Word.back() == '.' || s_Word.back() == '/'))
            s_Word.pop_back();
        std::string s_Name = s_Word.substr(s_Word.rfind('/') == std::string::npos ? 0 : s_Word.rfind('/') + 1);
        std::size_t u_At = static_cast<std::size_t>(it->position());
        bool b_Shown = u_At >= 10 && s_Doc.compare(u_At - 10, 10, "shown for ") == 0;
        if (s_Name.find("kvlpack") == std::string::npos && !b_Shown)
            continue;
        std::smatch m_Version;
        std::string s_Named = std::regex_search(s_Name, m_Version, c_Version) ? m_Version.str() : "";
        bool b_Release = std::regex_match(s_Name, c_Release);
        bool b_Folder = s_Name.rfind("kvlpack-", 0) == 0 && !b_Release && s_Name.find(".so") == std::string::npos;
        if (s_Named != s_Version || (b_Release && a_Files.count(s_Name) == 0) ||
            (b_Folder && a_Folders.count(s_Name) == 0))
            a_Stale.push_back(s_Word);
    }
    return a_Stale;
}

// The check above, on made-up text.
TEST(Documents, StaleVersionsAreFoundAndOnlyThey) {
    std::string s_Doc =
        "A release (shown for 1.4.0), `kvlpack_1.4.0_amd64.deb`, ./build-deb/libkvlpack-dev_1.4.0_amd64.deb,\n"
        "python3-kvlpack_1.4.0_all.deb, lib/libkvlpack.so.1.4.0, kvlpack-1.4.0-win64.zip and its folder\n"
        "kvlpack-1.4.0-win64. CMake 3.25.1, bsdtar 3.6.2, version 1.0.0 of the table.\n"
        "Stale: shown for 1.3.0, kvlpack_1.1.0_amd64.deb, kvlpack-1.4.0-win32.zip, kvlpack-1.4.0-linux,\n"
        "libkvlpack.so.1.3.0, kvlpack_1.4.0_i386.deb.\n";
    EXPECT_EQ(StaleVersions(s_Doc, "1.4.0"),
              (std::vector<std::string>{"1.3.0", "kvlpack_1.1.0_amd64.deb", "kvlpack-1.4.0-win32.zip",
                                        "kvlpack-1.4.0-linux", "libkvlpack.so.1.3.0", "kvlpack_1.4.0_i386.deb"}));
}

// The README and every document name the version this build makes, and the
// files of its release.
TEST(Documents, EveryVersionAndReleaseFileIsTheBuilds) {
    ASSERT_NE(std::string(kvltest::c_Version), "");
    fs::path p_Docs = kvltest::c_DocsDir;
    std::vector<fs::path> a_Docs = {p_Docs.parent_path() / "README.md"};
    for (const fs::directory_entry& str_Entry : fs::directory_iterator(p_Docs))
        if (str_Entry.path().extension() == ".md" || str_Entry.path().extension() == ".1")
            a_Docs.push_back(str_Entry.path());
    for (const fs::path& p_Doc : a_Docs)
        EXPECT_EQ(StaleVersions(ReadFile(p_Doc), kvltest::c_Version), std::vector<std::string>{})
            << p_Doc << " names another version than " << kvltest::c_Version << ", or a file no release has";
}

// The words of s_Text that name the library: C names that start with kvl_
// or KVL_, and C++ names in namespace kvlpack (kvlpack::Name, with any
// ::Member after it) or of a type in it (Pack::Open, with the namespace
// left out). A C name that ends in _ is a prefix, as in kvl_writer_*.
std::set<std::string> LibraryNames(const std::string& s_Text) {
    std::set<std::string> a_Names;
    const std::regex c_Name(
        R"(\b(kvl_[A-Za-z0-9_]*|KVL_[A-Za-z0-9_]*|kvlpack(::[A-Za-z_][A-Za-z0-9_]*)+|[A-Z][A-Za-z0-9]*(::[A-Za-z_][A-Za-z0-9_]*)+))");
    for (std::sregex_iterator it(s_Text.begin(), s_Text.end(), c_Name), end; it != end; ++it)
        a_Names.insert(it->str());
    return a_Names;
}

// s_Source without its comments (/* */ and //) and string literals, so that
// only the names it declares or uses are left.
std::string CodeOf(const std::string& s_Source) {
    std::string s_Out;
    for (std::size_t i = 0; i < s_Source.size(); ++i) {
        if (s_Source.compare(i, 2, "/*") == 0) {
            std::size_t u_End = s_Source.find("*/", i + 2);
            i = u_End == std::string::npos ? s_Source.size() : u_End + 1;
            s_Out += ' ';
        } else if (s_Source.compare(i, 2, "//") == 0) {
            i = std::min(s_Source.find('\n', i), s_Source.size()) - 1;
        } else if (s_Source[i] == '"') {
            for (++i; i < s_Source.size() && s_Source[i] != '"'; ++i)
                i += s_Source[i] == '\\' ? 1 : 0;
            s_Out += "\"\"";
        } else {
            s_Out += s_Source[i];
        }
    }
    return s_Out;
}

// The names of a_Used that nothing of a_Declared accounts for: a C name
// must be one of them (a prefix, one that some name starts with); a C++
// name kvlpack::A::B (or A::B) each of whose parts is a name of the C++
// headers.
std::vector<std::string> Undeclared(const std::set<std::string>& a_Used, const std::set<std::string>& a_Declared,
                                    const std::set<std::string>& a_CxxWords) {
    std::vector<std::string> a_Undeclared;
    for (const std::string& s_Name : a_Used) {
        bool b_Known = a_Declared.count(s_Name) != 0;
        if (s_Name.find("::") != std::string::npos) {
            std::size_t u_First = s_Name.rfind("kvlpack::", 0) == 0 ? 7 : 0;
            b_Known = u_First != 0 || a_CxxWords.count(s_Name.substr(0, s_Name.find("::"))) != 0;
            for (std::size_t u_At = u_First == 0 ? s_Name.find("::") : 7; u_At != std::string::npos;
                 u_At = s_Name.find("::", u_At + 2)) {
                std::size_t u_End = s_Name.find("::", u_At + 2);
                b_Known = b_Known && a_CxxWords.count(s_Name.substr(u_At + 2, u_End - u_At - 2)) != 0;
            }
        } else if (s_Name.back() == '_') {
            auto it = a_Declared.lower_bound(s_Name);
            b_Known = it != a_Declared.end() && it->rfind(s_Name, 0) == 0;
        }
        if (!b_Known)
            a_Undeclared.push_back(s_Name);
    }
    return a_Undeclared;
}

// The check above, on made-up names.
TEST(Documents, UndeclaredNamesAreFoundAndOnlyThey) {
    std::set<std::string> a_Used = LibraryNames(
        "kvl_open, `kvl_writer_*`, KVL_FAULT_NONE, kvlpack::Pack::Open, kvlpack::Bytes; kvl_gone,\n"
        "kvl_none_*, KVL_FAULT_GONE, kvlpack::Gone, kvlpack::Pack::Gone, kvlpack.open, xkvl_open,\n"
        "Pack::Open, PackFaultKind::Invalid, Pack::Gone");
    EXPECT_EQ(Undeclared(a_Used, {"kvl_open", "kvl_writer_add", "KVL_FAULT_NONE"}, {"Pack", "Open", "Bytes"}),
              (std::vector<std::string>{"KVL_FAULT_GONE", "Pack::Gone", "PackFaultKind::Invalid", "kvl_gone",
                                        "kvl_none_", "kvlpack::Gone", "kvlpack::Pack::Gone"}));
    EXPECT_EQ(LibraryNames(CodeOf("/* kvl_a */ int kvl_b(void); // kvl_c\nconst char* s = \"kvl_d\";")),
              std::set<std::string>{"kvl_b"});
}

// Every name of the library that the README and the documents give is one
// that the installed headers (every header of Library/include/kvlpack)
// declare, or one the build itself defines: a CMake option, variable,
// target or function (KVL_..., kvl_...), the CMake package's exported
// targets (kvlpack::NAME), or a variable a script of the source tree reads.
TEST(Documents, EveryLibraryNameIsDeclared) {
    fs::path p_Source = fs::path(kvltest::c_DocsDir).parent_path();
    std::set<std::string> a_Declared;
    std::set<std::string> a_CxxWords;
    for (const fs::directory_entry& str_Entry : fs::directory_iterator(p_Source / "Library" / "include" / "kvlpack")) {
        std::string s_Code = CodeOf(ReadFile(str_Entry.path()));
        for (const std::string& s_Name : LibraryNames(s_Code))
            a_Declared.insert(s_Name);
        const std::regex c_Word(R"([A-Za-z_][A-Za-z0-9_]*)");
        for (std::sregex_iterator it(s_Code.begin(), s_Code.end(), c_Word), end; it != end; ++it)
            a_CxxWords.insert(it->str());
    }
    ASSERT_GT(a_Declared.count("kvl_open"), 0U);
    ASSERT_GT(a_CxxWords.count("Pack"), 0U);
    // What the build defines, from its CMake files; and what its scripts read.
    std::set<std::string> a_Build;
    const std::regex c_Defined(
        R"((?:option|set|add_library|add_executable|add_custom_target|function)\((KVL_[A-Za-z0-9_]+|kvl_[a-z0-9_]+))");
    const std::regex c_Exported(R"((?:EXPORT_NAME |add_library\(kvlpack::)([a-z_]+))");
    const std::regex c_Read(R"(\$\{?(KVL_[A-Z0-9_]+))");
    for (fs::recursive_directory_iterator it(p_Source), end; it != end; ++it) {
        std::string s_Name = it->path().filename().string();
        if (it->is_directory() && (s_Name.rfind("build", 0) == 0 || s_Name.rfind('.', 0) == 0 || s_Name == "dist" ||
                                   s_Name == "node_modules")) {
            it.disable_recursion_pending();
            continue;
        }
        if (!it->is_regular_file())
            continue;
        std::string s_Text = ReadFile(it->path());
        bool b_CMake = s_Name == "CMakeLists.txt" || it->path().extension() == ".cmake" ||
                       s_Name.find(".cmake.in") != std::string::npos;
        bool b_Script = it->path().extension() == ".sh" || s_Name == "run" || s_Text.rfind("#!", 0) == 0;
        if (b_CMake) {
            for (std::sregex_iterator m(s_Text.begin(), s_Text.end(), c_Defined), m_End; m != m_End; ++m)
                a_Build.insert((*m)[1].str());
            for (std::sregex_iterator m(s_Text.begin(), s_Text.end(), c_Exported), m_End; m != m_End; ++m)
                a_Build.insert("kvlpack::" + (*m)[1].str());
        }
        if (b_Script)
            for (std::sregex_iterator m(s_Text.begin(), s_Text.end(), c_Read), m_End; m != m_End; ++m)
                a_Build.insert((*m)[1].str());
    }
    std::vector<fs::path> a_Docs = {p_Source / "README.md"};
    for (const fs::directory_entry& str_Entry : fs::directory_iterator(p_Source / "docs"))
        if (str_Entry.path().extension() == ".md")
            a_Docs.push_back(str_Entry.path());
    for (const fs::path& p_Doc : a_Docs) {
        std::set<std::string> a_Used;
        for (const std::string& s_Name : LibraryNames(ReadFile(p_Doc)))
            if (a_Build.count(s_Name) == 0)
                a_Used.insert(s_Name);
        EXPECT_EQ(Undeclared(a_Used, a_Declared, a_CxxWords), std::vector<std::string>{})
            << p_Doc << " names what no installed header declares";
    }
}

// The text of the manual page s_Page as a reader sees it: rendered by
// man -l (groff) or by mandoc, plain, for a terminal wide enough that no
// example's line is broken.
std::string Rendered(const std::string& s_Renderer, const fs::path& p_Page, const fs::path& p_Out) {
    std::string s_Command = s_Renderer == "man" ? "MANWIDTH=200 MANPAGER=cat man -l '" + p_Page.string() + "'"
                                                : "mandoc -T utf8 -O width=200 '" + p_Page.string() + "'";
    s_Command += " 2>&1 | col -b -x > '" + p_Out.string() + "'";
    EXPECT_EQ(std::system(s_Command.c_str()), 0) << s_Command;
    return ReadFile(p_Out);
}

// Each example of both manual pages, rendered by man -l and by mandoc,
// shows every line of output that holds a tab as a terminal shows the
// program's line: the tab reaching the next column of 8, counted from the
// example's left edge.
TEST(ManualPages, ExampleTabsRenderAsTheProgramsPrintThem) {
    std::string s_Template = (fs::temp_directory_path() / "kvlpack-render-XXXXXX").string();
    ASSERT_NE(mkdtemp(s_Template.data()), nullptr);
    fs::path p_Dir = s_Template;
    for (const char* c_Page : {"kvlpack.1", "kvlunpack.1"}) {
        fs::path p_Page = fs::path(kvltest::c_DocsDir) / c_Page;
        std::vector<std::string> a_Tabbed;
        for (const PageExample& str_Example : PageExamples(ReadFile(p_Page))) {
            std::istringstream s_Lines(str_Example.Output);
            for (std::string s_Line; std::getline(s_Lines, s_Line);) {
                if (s_Line.find('\t') == std::string::npos)
                    continue;
                std::string s_Shown;
                for (char c : s_Line)
                    s_Shown += c == '\t' ? std::string(8 - s_Shown.size() % 8, ' ') : std::string(1, c);
                a_Tabbed.push_back(s_Shown);
            }
        }
        EXPECT_GE(a_Tabbed.size(), 2U) << c_Page;
        for (const char* c_Renderer : {"man", "mandoc"}) {
            std::istringstream s_Lines(Rendered(c_Renderer, p_Page, p_Dir / "rendered"));
            std::vector<std::string> a_Rendered;
            for (std::string s_Line; std::getline(s_Lines, s_Line);)
                if (s_Line.find_first_not_of(' ') != std::string::npos)
                    a_Rendered.push_back(s_Line.substr(s_Line.find_first_not_of(' ')));
            for (const std::string& s_Shown : a_Tabbed)
                EXPECT_TRUE(std::find(a_Rendered.begin(), a_Rendered.end(), s_Shown) != a_Rendered.end())
                    << c_Renderer << " renders " << c_Page << " without the line '" << s_Shown << "'";
        }
    }
    fs::remove_all(p_Dir);
}

// The pages a manual page's SEE ALSO section names, as "name(section)".
std::vector<std::string> SeeAlso(const std::string& s_Page) {
    std::vector<std::string> a_Pages;
    std::istringstream s_Lines(s_Page.substr(std::min(s_Page.find(".SH SEE ALSO"), s_Page.size())));
    std::string s_Line;
    std::getline(s_Lines, s_Line);
    const std::regex c_Reference(R"(^\.BR ([A-Za-z0-9_.+-]+) \(([0-9][a-z]*)\),?$)");
    while (std::getline(s_Lines, s_Line) && s_Line.rfind(".SH", 0) != 0) {
        std::smatch m_Reference;
        EXPECT_TRUE(std::regex_match(s_Line, m_Reference, c_Reference)) << "SEE ALSO line: " << s_Line;
        if (!m_Reference.empty())
            a_Pages.push_back(m_Reference[1].str() + "(" + m_Reference[2].str() + ")");
    }
    return a_Pages;
}

// Every page that SEE ALSO names is one of the two programs' or a page that
// man finds on this system, in the section named.
TEST(ManualPages, SeeAlsoNamesOnlyPagesThatExist) {
    for (const char* c_Page : {"kvlpack.1", "kvlunpack.1"}) {
        std::vector<std::string> a_Pages = SeeAlso(ReadFile(fs::path(kvltest::c_DocsDir) / c_Page));
        EXPECT_GE(a_Pages.size(), 2U) << c_Page;
        for (const std::string& s_Reference : a_Pages) {
            if (s_Reference == "kvlpack(1)" || s_Reference == "kvlunpack(1)")
                continue;
            std::string s_Name = s_Reference.substr(0, s_Reference.find('('));
            std::string s_Section = s_Reference.substr(s_Name.size() + 1, s_Reference.size() - s_Name.size() - 2);
            std::string s_Command = "man -w '";
            s_Command.append(s_Section).append("' '").append(s_Name).append("' > /dev/null 2>&1");
            EXPECT_EQ(std::system(s_Command.c_str()), 0)
                << c_Page << " names " << s_Reference << ", which man does not find";
        }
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
