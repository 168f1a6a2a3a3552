// SPDX-License-Identifier: MIT
// A Windows user's C++ program over kvlpack.dll, linked through its import
// library, built without exceptions or run-time type information: it takes
// the arguments loader.c takes and prints the same lines, through
// <kvlpack/kvlpack.hpp>.
#include <cstdio>
#include <cstring>
#include <string_view>

#include <kvlpack/kvlpack.hpp>

namespace {

constexpr unsigned u_Match = KVL_MATCH_SEPARATORS | KVL_MATCH_CASE;

// Prints why the file at c_Path does not open as a pack.
void PrintFault(const char* c_Path) {
    // The reason for a failed open is read back from this object, so it has to outlive the Open
    // call; loader.c passes a buffer for the text instead.
    kvlpack::Pack str_Pack;
    if (str_Pack.Open(c_Path))
        std::printf("%s: opens\n", c_Path);
    else
        std::printf("%s: fault %d, %s\n", c_Path, static_cast<int>(str_Pack.FaultKind()), str_Pack.Fault());
}

// Looks the name up three times: loosely for the entry, then exactly by its stored spelling and by
// the spelling asked for. Where "A/b" is stored and "a\B" is asked, the loose lookup can find what
// the last one misses.
void PrintFound(const kvlpack::Pack& str_Pack, std::string_view str_Name) {
    const int i_Length = static_cast<int>(str_Name.size());
    const long i_Index = str_Pack.FindMatch(str_Name, u_Match);
    // Must come before the cast below, which would turn a negative index into a huge unsigned one.
    if (i_Index < 0) {
        std::printf("find %.*s: none\n", i_Length, str_Name.data());
        return;
    }
    const std::size_t u_Index = static_cast<std::size_t>(i_Index);
    const std::string_view str_Stored = str_Pack.Name(u_Index);
    std::printf("find %.*s: entry %ld, %lu bytes, stored as %.*s; exactly so: %ld; exactly as asked: %ld\n", i_Length,
                str_Name.data(), i_Index, static_cast<unsigned long>(str_Pack.Size(u_Index)),
                static_cast<int>(str_Stored.size()), str_Stored.data(), str_Pack.Find(str_Stored),
                str_Pack.Find(str_Name));
}

void PrintList(const kvlpack::Pack& str_Pack, const char* c_Folder) {
    // The visitor prints during the call, so the line with the count comes after the visits it
    // counts. A negative index marks a folder, which has no entry of its own.
    const long i_Visits = str_Pack.List(c_Folder, u_Match, [c_Folder](std::string_view str_Name, long i_Index) {
        const int i_Length = static_cast<int>(str_Name.size());
        if (i_Index < 0)
            std::printf("list \"%s\": %.*s, a folder\n", c_Folder, i_Length, str_Name.data());
        else
            std::printf("list \"%s\": %.*s, entry %ld\n", c_Folder, i_Length, str_Name.data(), i_Index);
        return true;
    });
    std::printf("list \"%s\": %ld visits\n", c_Folder, i_Visits);
}

}  // namespace

int main(int argc, char** argv) {
    // argc counts the program's own name, so 5 means the four fixed arguments and no NAME; the
    // lookup loop then does nothing.
    if (argc < 5) {
        std::fprintf(stderr, "usage: loader MISSING NOT-A-PACK PACK FOLDER NAME...\n");
        return 2;
    }
    std::printf("kvlpack %s\n", kvlpack::Version());
    PrintFault(argv[1]);
    PrintFault(argv[2]);
    kvlpack::Pack str_Pack;
    // Unlike the two opens above, this one has to succeed: a fault goes to standard error and ends
    // the program with status 1, apart from the 2 for wrong usage.
    if (!str_Pack.Open(argv[3])) {
        std::fprintf(stderr, "%s: %s\n", argv[3], str_Pack.Fault());
        return 1;
    }
    for (int i_Arg = 5; i_Arg < argc; ++i_Arg)
        PrintFound(str_Pack, argv[i_Arg]);
    PrintList(str_Pack, "");
    PrintList(str_Pack, argv[4]);
    return 0;
}
