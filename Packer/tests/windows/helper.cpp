// SPDX-License-Identifier: MIT
// A helper for the end-to-end tests of the Windows program, which runs it:
//
//   helper hold FILE PROGRAM [ARG...]
//       holds FILE open for reading and writing, as another program might,
//       letting others read and write it but not delete or rename it, while
//       PROGRAM runs;
//   helper attributes FILE PROGRAM [ARG...]
//       runs PROGRAM, then prints the attributes of FILE, one line of words.
//
// Either way it exits with PROGRAM's status, or 2 when it cannot do its part.
// The arguments are simple words: none holds a quote.
#include <cstdio>
#include <cstring>
#include <string>
#include <windows.h>

namespace {

bool RunProgram(int argc, char** argv, DWORD& u_Status) {
    std::string s_Command;
    for (int i = 0; i < argc; ++i)
        s_Command += std::string(i > 0 ? " \"" : "\"") + argv[i] + "\"";
    STARTUPINFOA str_Startup = {};
    str_Startup.cb = sizeof str_Startup;
    PROCESS_INFORMATION str_Process = {};
    if (CreateProcessA(nullptr, s_Command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &str_Startup,
                       &str_Process) == 0) {
        std::fprintf(stderr, "helper: cannot run %s\n", argv[0]);
        return false;
    }
    WaitForSingleObject(str_Process.hProcess, INFINITE);
    bool b_Ok = GetExitCodeProcess(str_Process.hProcess, &u_Status) != 0;
    CloseHandle(str_Process.hThread);
    CloseHandle(str_Process.hProcess);
    return b_Ok;
}

void PrintAttributes(const char* c_File) {
    const struct {
        DWORD Bit;
        const char* Word;
    } a_Names[] = {{FILE_ATTRIBUTE_READONLY, "readonly"},   {FILE_ATTRIBUTE_HIDDEN, "hidden"},
                   {FILE_ATTRIBUTE_SYSTEM, "system"},       {FILE_ATTRIBUTE_ARCHIVE, "archive"},
                   {FILE_ATTRIBUTE_TEMPORARY, "temporary"}, {FILE_ATTRIBUTE_NORMAL, "normal"}};
    DWORD u_Attributes = GetFileAttributesA(c_File);
    if (u_Attributes == INVALID_FILE_ATTRIBUTES) {
        std::puts("missing");
        return;
    }
    std::string s_Line;
    for (const auto& str_Name : a_Names)
        if ((u_Attributes & str_Name.Bit) != 0)
            s_Line += std::string(s_Line.empty() ? "" : " ") + str_Name.Word;
    std::puts(s_Line.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    bool b_Hold = argc >= 4 && std::strcmp(argv[1], "hold") == 0;
    bool b_Attributes = argc >= 4 && std::strcmp(argv[1], "attributes") == 0;
    if (!b_Hold && !b_Attributes) {
        std::fputs("usage: helper hold|attributes FILE PROGRAM [ARG...]\n", stderr);
        return 2;
    }
    HANDLE h_Held = INVALID_HANDLE_VALUE;
    if (b_Hold) {
        h_Held = CreateFileA(argv[2], GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, 0, nullptr);
        if (h_Held == INVALID_HANDLE_VALUE) {
            std::fprintf(stderr, "helper: cannot open %s\n", argv[2]);
            return 2;
        }
    }
    DWORD u_Status = 2;
    bool b_Ran = RunProgram(argc - 3, argv + 3, u_Status);
    if (h_Held != INVALID_HANDLE_VALUE)
        CloseHandle(h_Held);
    if (b_Ran && b_Attributes)
        PrintAttributes(argv[2]);
    return b_Ran ? static_cast<int>(u_Status) : 2;
}
