// SPDX-License-Identifier: MIT
// Creating extracted files on Windows: each case runs in a fresh folder, and
// checks the outcome and everything in the folder afterwards (names, kinds
// and contents), which also proves that no temporary file is left.
#include <algorithm>
#include <ostream>
#include <cstring>
#include <string>
#include <vector>
#include <windows.h>
#include <winioctl.h>

#include <gtest/gtest.h>

#include "extract_file.h"

// Outcomes by name in failure messages.
void PrintTo(ExtractOutcome e_Outcome, std::ostream* p_Out) {
    const char* a_Names[] = {"Done", "LinkInPath", "FileInPath", "Exists", "FolderThere", "Failed"};
    *p_Out << a_Names[static_cast<int>(e_Outcome)];
}

namespace {

std::wstring Widen(const std::string& s_Text) {
    std::wstring w_Text(s_Text.size() + 1, L'\0');
    int i_Length = MultiByteToWideChar(CP_UTF8, 0, s_Text.c_str(), -1, w_Text.data(), static_cast<int>(w_Text.size()));
    w_Text.resize(i_Length > 0 ? static_cast<std::size_t>(i_Length) - 1 : 0);
    return w_Text;
}

std::string Narrow(const std::wstring& w_Text) {
    std::string s_Text(w_Text.size() * 3 + 1, '\0');
    int i_Length = WideCharToMultiByte(CP_UTF8, 0, w_Text.c_str(), -1, s_Text.data(), static_cast<int>(s_Text.size()),
                                       nullptr, nullptr);
    s_Text.resize(i_Length > 0 ? static_cast<std::size_t>(i_Length) - 1 : 0);
    return s_Text;
}

// The path below w_Root of the '/'-separated s_Path.
std::wstring Below(const std::wstring& w_Root, const std::string& s_Path) {
    std::wstring w_Path = w_Root + L"\\" + Widen(s_Path);
    std::replace(w_Path.begin(), w_Path.end(), L'/', L'\\');
    return w_Path;
}

bool WriteWhole(const std::wstring& w_Path, const std::string& s_Content) {
    HANDLE h_File = CreateFileW(w_Path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h_File == INVALID_HANDLE_VALUE)
        return false;
    DWORD u_Done = 0;
    bool b_Ok = WriteFile(h_File, s_Content.data(), static_cast<DWORD>(s_Content.size()), &u_Done, nullptr) != 0 &&
                u_Done == s_Content.size();
    return CloseHandle(h_File) != 0 && b_Ok;
}

std::string ReadWhole(const std::wstring& w_Path) {
    HANDLE h_File = CreateFileW(w_Path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h_File == INVALID_HANDLE_VALUE)
        return "<cannot open>";
    std::string s_Content;
    char a_Block[4096];
    DWORD u_Got = 0;
    while (ReadFile(h_File, a_Block, sizeof a_Block, &u_Got, nullptr) != 0 && u_Got > 0)
        s_Content.append(a_Block, u_Got);
    CloseHandle(h_File);
    return s_Content;
}

// Every entry below w_Dir, sorted, one line each: "dir/" for a folder,
// "name@" for a link or other reparse point (not entered), and
// "name=content" for a file.
void ListTree(const std::wstring& w_Dir, const std::string& s_Prefix, std::vector<std::string>& a_Lines) {
    WIN32_FIND_DATAW str_Found;
    HANDLE h_Find = FindFirstFileW((w_Dir + L"\\*").c_str(), &str_Found);
    if (h_Find == INVALID_HANDLE_VALUE)
        return;
    do {
        std::wstring w_Name = str_Found.cFileName;
        if (w_Name == L"." || w_Name == L"..")
            continue;
        std::string s_Name = s_Prefix + Narrow(w_Name);
        std::wstring w_Path = w_Dir + L"\\" + w_Name;
        if ((str_Found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
            a_Lines.push_back(s_Name + "@");
        } else if ((str_Found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            a_Lines.push_back(s_Name + "/");
            ListTree(w_Path, s_Name + "/", a_Lines);
        } else {
            a_Lines.push_back(s_Name + "=" + ReadWhole(w_Path));
        }
    } while (FindNextFileW(h_Find, &str_Found) != 0);
    FindClose(h_Find);
}

std::string Tree(const std::wstring& w_Dir) {
    std::vector<std::string> a_Lines;
    ListTree(w_Dir, "", a_Lines);
    std::sort(a_Lines.begin(), a_Lines.end());
    std::string s_Tree;
    for (const std::string& s_Line : a_Lines)
        s_Tree += s_Line + "\n";
    return s_Tree;
}

// Removes w_Dir and everything below it; links are removed, not entered.
void RemoveTree(const std::wstring& w_Dir) {
    WIN32_FIND_DATAW str_Found;
    HANDLE h_Find = FindFirstFileW((w_Dir + L"\\*").c_str(), &str_Found);
    if (h_Find != INVALID_HANDLE_VALUE) {
        do {
            std::wstring w_Name = str_Found.cFileName;
            if (w_Name == L"." || w_Name == L"..")
                continue;
            std::wstring w_Path = w_Dir + L"\\" + w_Name;
            DWORD u_Attributes = str_Found.dwFileAttributes;
            if ((u_Attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
                SetFileAttributesW(w_Path.c_str(), FILE_ATTRIBUTE_NORMAL);
                DeleteFileW(w_Path.c_str());
            } else if ((u_Attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
                RemoveDirectoryW(w_Path.c_str());
            } else {
                RemoveTree(w_Path);
            }
        } while (FindNextFileW(h_Find, &str_Found) != 0);
        FindClose(h_Find);
    }
    RemoveDirectoryW(w_Dir.c_str());
}

// Makes what s_Spec lists below w_Root, one entry a line: "a/b/" a folder,
// "a/b=text" a file holding text.
bool Make(const std::wstring& w_Root, const std::string& s_Spec) {
    std::size_t u_At = 0;
    while (u_At < s_Spec.size()) {
        std::size_t u_End = s_Spec.find('\n', u_At);
        std::string s_Line = s_Spec.substr(u_At, u_End - u_At);
        u_At = u_End == std::string::npos ? s_Spec.size() : u_End + 1;
        std::size_t u_Equal = s_Line.find('=');
        bool b_Ok = u_Equal == std::string::npos
                        ? CreateDirectoryW(Below(w_Root, s_Line.substr(0, s_Line.size() - 1)).c_str(), nullptr) != 0
                        : WriteWhole(Below(w_Root, s_Line.substr(0, u_Equal)), s_Line.substr(u_Equal + 1));
        if (!b_Ok)
            return false;
    }
    return true;
}

// A pack of one file holding s_Content, its bytes written out by hand.
bool WritePack(const std::wstring& w_Path, const std::string& s_Content) {
    const auto u_Size = static_cast<unsigned char>(s_Content.size());  // under 256 bytes here
    std::string s_Pack = {32, 0, 10, 0, 0, 0, static_cast<char>(156), 0, 0, 0, 1, 0};
    s_Pack += {static_cast<char>(u_Size), 0, 0, 0, 16, 0, 0, 0};
    s_Pack += "f";
    s_Pack.append(127, '\0');
    s_Pack += {static_cast<char>(u_Size), 0, 0, 0, 0, 0, 0, 0};
    return WriteWhole(w_Path, s_Pack + s_Content);
}

// Makes a link to the folder w_Target at w_Link: a symbolic link where this
// user may make one, a junction otherwise. False when neither can be made.
bool MakeFolderLink(const std::wstring& w_Link, const std::wstring& w_Target) {
    auto IsLinkThere = [&w_Link] {
        DWORD u_Attributes = GetFileAttributesW(w_Link.c_str());
        return u_Attributes != INVALID_FILE_ATTRIBUTES && (u_Attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    };
    if (CreateSymbolicLinkW(w_Link.c_str(), w_Target.c_str(),
                            SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) != 0 &&
        IsLinkThere())
        return true;
    RemoveDirectoryW(w_Link.c_str());
    if (CreateDirectoryW(w_Link.c_str(), nullptr) == 0)
        return false;
    // A junction's data: the target as an NT path, then the name shown.
    std::wstring w_Nt = L"\\??\\" + w_Target.substr(4);  // w_Target starts with \\?\.
    std::wstring w_Names = w_Nt + L'\0' + w_Nt + L'\0';
    auto PutLe16 = [](std::string& s_Out, std::size_t u_Value) {
        s_Out += static_cast<char>(u_Value & 0xFF);
        s_Out += static_cast<char>((u_Value >> 8) & 0xFF);
    };
    const std::size_t u_Bytes = w_Nt.size() * 2;
    std::string s_Data;
    PutLe16(s_Data, IO_REPARSE_TAG_MOUNT_POINT & 0xFFFF);
    PutLe16(s_Data, IO_REPARSE_TAG_MOUNT_POINT >> 16);
    PutLe16(s_Data, 8 + w_Names.size() * 2);
    PutLe16(s_Data, 0);
    PutLe16(s_Data, 0);
    PutLe16(s_Data, u_Bytes);
    PutLe16(s_Data, u_Bytes + 2);
    PutLe16(s_Data, u_Bytes);
    for (wchar_t w_Unit : w_Names)
        PutLe16(s_Data, static_cast<std::size_t>(w_Unit));
    HANDLE h_Link = CreateFileW(w_Link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    DWORD u_Returned = 0;
    bool b_Ok = h_Link != INVALID_HANDLE_VALUE &&
                DeviceIoControl(h_Link, FSCTL_SET_REPARSE_POINT, s_Data.data(), static_cast<DWORD>(s_Data.size()),
                                nullptr, 0, &u_Returned, nullptr) != 0;
    if (h_Link != INVALID_HANDLE_VALUE)
        CloseHandle(h_Link);
    if (b_Ok && IsLinkThere())
        return true;
    RemoveDirectoryW(w_Link.c_str());
    return false;
}

// A fresh folder with a one-file pack in it and the folder to extract into.
class ExtractFileTest : public testing::Test {
protected:
    void SetUp() override {
        static int i_Count = 0;
        wchar_t a_Temp[MAX_PATH + 1];
        DWORD u_Length = GetTempPathW(MAX_PATH + 1, a_Temp);
        ASSERT_GT(u_Length, 0U);
        w_Scratch = std::wstring(L"\\\\?\\") + a_Temp + L"kvl-extract-" + std::to_wstring(GetCurrentProcessId()) +
                    L"-" + std::to_wstring(++i_Count);
        RemoveTree(w_Scratch);
        ASSERT_NE(CreateDirectoryW(w_Scratch.c_str(), nullptr), 0);
        w_Out = w_Scratch + L"\\out";
        ASSERT_NE(CreateDirectoryW(w_Out.c_str(), nullptr), 0);
        ASSERT_TRUE(WritePack(w_Scratch + L"\\in.kvl", "new"));
        PackFault str_Fault;
        ASSERT_TRUE(OpenPack32(Narrow(w_Scratch + L"\\in.kvl").c_str(), str_Pack, str_Fault)) << str_Fault.Text;
    }

    void TearDown() override {
        CloseTargetDir(str_Dir);
        ClosePack32(str_Pack);
        RemoveTree(w_Scratch);
    }

    bool OpenOut(const std::wstring& w_Dir) { return OpenTargetDir(Narrow(w_Dir).c_str(), str_Dir); }

    // Extracts the pack's one file to s_Path.
    ExtractOutcome Extract(const std::string& s_Path, bool b_Replace) {
        ExtractFile str_File;
        ExtractOutcome e_Outcome = BeginExtract(str_Dir, s_Path.c_str(), 0, b_Replace, 0, str_File);
        if (e_Outcome != ExtractOutcome::Done)
            return e_Outcome;
        byte a_Block[2];  // smaller than the content, so that it takes more than one step
        if (!CopyEntry(str_Pack, 0, nullptr, str_File, a_Block, sizeof a_Block)) {
            AbortExtract(str_File);
            return ExtractOutcome::Failed;
        }
        return CommitExtract(str_File);
    }

    // The cases (subclasses made by TEST_F) use these directly, as fixtures do.
    // NOLINTBEGIN(misc-non-private-member-variables-in-classes)
    std::wstring w_Scratch;
    std::wstring w_Out;
    PackFile32 str_Pack;
    TargetDir str_Dir;
    // NOLINTEND(misc-non-private-member-variables-in-classes)
};

struct PlaceCase {
    const char* Before;  // what is in the folder first, as Make takes it
    const char* Path;
    bool Replace;
    ExtractOutcome Outcome;
    const char* After;  // the whole folder afterwards, as Tree gives it
};

TEST_F(ExtractFileTest, WhatIsAtThePlaceDecides) {
    const PlaceCase a_Cases[] = {
        {"", "x/y/z.txt", false, ExtractOutcome::Done, "x/\nx/y/\nx/y/z.txt=new\n"},
        {"a/\na/c=old", "a/b", false, ExtractOutcome::Done, "a/\na/b=new\na/c=old\n"},
        {"", "\xC3\xBC/\xC3\xB1.txt", false, ExtractOutcome::Done, "\xC3\xBC/\n\xC3\xBC/\xC3\xB1.txt=new\n"},
        {"a=old", "a", false, ExtractOutcome::Exists, "a=old\n"},
        {"a=old", "A", false, ExtractOutcome::Exists, "a=old\n"},
        {"a=old", "a", true, ExtractOutcome::Done, "a=new\n"},
        {"a/", "a", false, ExtractOutcome::FolderThere, "a/\n"},
        {"a/", "a", true, ExtractOutcome::FolderThere, "a/\n"},
        {"a=old", "a/b", false, ExtractOutcome::FileInPath, "a=old\n"},
        {"a/\na/b=old", "a/b/c/d", true, ExtractOutcome::FileInPath, "a/\na/b=old\n"},
        // No path MapStoredName gives, but each would reach past one name.
        {"a/", "a\\b", false, ExtractOutcome::Failed, "a/\n"},
        {"a=old", "a:s", false, ExtractOutcome::Failed, "a=old\n"},
        {"", "a//b", false, ExtractOutcome::Failed, ""},
    };
    for (const PlaceCase& str_Case : a_Cases) {
        SCOPED_TRACE(std::string(str_Case.Path) + " over \"" + str_Case.Before + "\"");
        RemoveTree(w_Out);
        ASSERT_NE(CreateDirectoryW(w_Out.c_str(), nullptr), 0);
        ASSERT_TRUE(Make(w_Out, str_Case.Before));
        ASSERT_TRUE(OpenOut(w_Out));
        EXPECT_EQ(Extract(str_Case.Path, str_Case.Replace), str_Case.Outcome);
        CloseTargetDir(str_Dir);
        EXPECT_EQ(Tree(w_Out), str_Case.After);
    }
}

TEST_F(ExtractFileTest, PathsLongerThanTheOldLimitWork) {
    // The folder alone is past 260 characters, and the file's path is past
    // 400; the folder is named without any prefix.
    std::string s_Deep;
    std::wstring w_Deep = w_Out;
    for (int i = 0; i < 5; ++i) {
        std::string s_Part = std::string(50, static_cast<char>('a' + i));
        w_Deep += L"\\" + Widen(s_Part);
        ASSERT_NE(CreateDirectoryW(w_Deep.c_str(), nullptr), 0);
        s_Deep += s_Part + "/";
    }
    ASSERT_TRUE(OpenOut(w_Deep.substr(4)));
    const std::string s_Path = std::string(60, 'p') + "/" + std::string(60, 'q');
    ASSERT_GT(w_Deep.size() + s_Path.size(), 400U);
    EXPECT_EQ(Extract(s_Path, false), ExtractOutcome::Done);
    EXPECT_EQ(Tree(w_Deep), std::string(60, 'p') + "/\n" + s_Path + "=new\n");
}

TEST_F(ExtractFileTest, OnlyAnExistingFolderOpens) {
    ASSERT_TRUE(Make(w_Out, "file=old"));
    EXPECT_FALSE(OpenOut(w_Out + L"\\missing"));
    EXPECT_FALSE(OpenOut(w_Out + L"\\file"));
    EXPECT_EQ(str_Dir.Handle, -1);
}

TEST_F(ExtractFileTest, AbortLeavesNoFile) {
    ASSERT_TRUE(OpenOut(w_Out));
    ExtractFile str_File;
    ASSERT_EQ(BeginExtract(str_Dir, "x/y", 0, false, 0, str_File), ExtractOutcome::Done);
    byte a_Block[16];
    ASSERT_TRUE(CopyEntry(str_Pack, 0, nullptr, str_File, a_Block, sizeof a_Block));
    AbortExtract(str_File);
    // The folder made for it stays; the file does not.
    EXPECT_EQ(Tree(w_Out), "x/\n");
}

TEST_F(ExtractFileTest, WhatAppearsBeforeTheCommitIsKept) {
    ASSERT_TRUE(OpenOut(w_Out));
    ExtractFile str_File;
    ASSERT_EQ(BeginExtract(str_Dir, "a", 0, false, 0, str_File), ExtractOutcome::Done);
    ASSERT_TRUE(Make(w_Out, "a=other"));
    EXPECT_EQ(CommitExtract(str_File), ExtractOutcome::Exists);
    EXPECT_EQ(Tree(w_Out), "a=other\n");

    ASSERT_EQ(BeginExtract(str_Dir, "b", 0, true, 0, str_File), ExtractOutcome::Done);
    ASSERT_TRUE(Make(w_Out, "b/"));
    EXPECT_EQ(CommitExtract(str_File), ExtractOutcome::FolderThere);
    EXPECT_EQ(Tree(w_Out), "a=other\nb/\n");
}

TEST_F(ExtractFileTest, LinksAreNeverFollowed) {
    const std::wstring w_Elsewhere = w_Scratch + L"\\elsewhere";
    ASSERT_TRUE(Make(w_Scratch, "elsewhere/\nelsewhere/b=old"));
    if (!MakeFolderLink(w_Out + L"\\link", w_Elsewhere))
        GTEST_SKIP() << "this system makes neither a symbolic link to a folder nor a junction";
    ASSERT_TRUE(OpenOut(w_Out));
    EXPECT_EQ(Extract("link/b", true), ExtractOutcome::LinkInPath);
    EXPECT_EQ(Extract("link/c/d", true), ExtractOutcome::LinkInPath);
    EXPECT_EQ(Extract("link", false), ExtractOutcome::Exists);
    EXPECT_EQ(Tree(w_Out), "link@\n");
    // Replacing the link puts a file in its place and leaves what it pointed
    // to alone.
    EXPECT_EQ(Extract("link", true), ExtractOutcome::Done);
    EXPECT_EQ(Tree(w_Out), "link=new\n");
    EXPECT_EQ(Tree(w_Elsewhere), "b=old\n");
}

// The child's part of the next test: begins an extraction to x/y, says so on
// standard output and waits to be killed.
int BeginAndWait(const char* c_Pack, const char* c_Dir) {
    PackFile32 str_Pack;
    PackFault str_Fault;
    TargetDir str_Dir;
    ExtractFile str_File;
    byte a_Block[16];
    if (!OpenPack32(c_Pack, str_Pack, str_Fault) || !OpenTargetDir(c_Dir, str_Dir) ||
        BeginExtract(str_Dir, "x/y", 0, false, 0, str_File) != ExtractOutcome::Done ||
        !CopyEntry(str_Pack, 0, nullptr, str_File, a_Block, sizeof a_Block))
        return 1;
    DWORD u_Done = 0;
    if (WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), "ready\n", 6, &u_Done, nullptr) == 0)
        return 1;
    Sleep(INFINITE);
    return 0;
}

TEST_F(ExtractFileTest, AKilledExtractionLeavesNoFile) {
    SECURITY_ATTRIBUTES str_Inherit = {sizeof str_Inherit, nullptr, TRUE};
    HANDLE h_Read = INVALID_HANDLE_VALUE;
    HANDLE h_Write = INVALID_HANDLE_VALUE;
    ASSERT_NE(CreatePipe(&h_Read, &h_Write, &str_Inherit, 0), 0);
    SetHandleInformation(h_Read, HANDLE_FLAG_INHERIT, 0);
    wchar_t a_Self[MAX_PATH + 1];
    ASSERT_GT(GetModuleFileNameW(nullptr, a_Self, MAX_PATH + 1), 0U);
    std::wstring w_Command =
        std::wstring(L"\"") + a_Self + L"\" --begin-and-wait \"" + w_Scratch + L"\\in.kvl\" \"" + w_Out + L"\"";
    STARTUPINFOW str_Startup = {};
    str_Startup.cb = sizeof str_Startup;
    str_Startup.dwFlags = STARTF_USESTDHANDLES;
    str_Startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    str_Startup.hStdOutput = h_Write;
    str_Startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION str_Child = {};
    BOOL b_Started = CreateProcessW(nullptr, w_Command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                                    &str_Startup, &str_Child);
    CloseHandle(h_Write);
    if (b_Started == 0) {
        CloseHandle(h_Read);
        FAIL() << "cannot start the child";
    }
    std::string s_Said;
    char a_Block[16];
    DWORD u_Got = 0;
    while (s_Said.find('\n') == std::string::npos && ReadFile(h_Read, a_Block, sizeof a_Block, &u_Got, nullptr) != 0 &&
           u_Got > 0)
        s_Said.append(a_Block, u_Got);
    std::vector<std::string> a_During;
    ListTree(w_Out, "", a_During);
    TerminateProcess(str_Child.hProcess, 9);
    WaitForSingleObject(str_Child.hProcess, INFINITE);
    CloseHandle(str_Child.hThread);
    CloseHandle(str_Child.hProcess);
    CloseHandle(h_Read);
    ASSERT_EQ(s_Said, "ready\n");
    // The temporary file was there while the child ran, under a name of its
    // own, and went with the child.
    std::sort(a_During.begin(), a_During.end());
    ASSERT_EQ(a_During.size(), 2U);
    EXPECT_EQ(a_During[0], "x/");
    EXPECT_EQ(a_During[1].substr(0, 13), "x/.kvlunpack.");
    EXPECT_EQ(a_During[1].find('='), 29U);  // x/.kvlunpack. and 16 hex digits
    EXPECT_EQ(Tree(w_Out), "x/\n");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--begin-and-wait") == 0)
        return BeginAndWait(argv[2], argv[3]);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
