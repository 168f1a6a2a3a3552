// SPDX-License-Identifier: MIT
// Times the library's name index on a full pack. "write" writes a pack of
// 65,535 entries to PACK. "time", in a process of its own so that its first
// open finds no memory that an earlier one freed, opens PACK with kvl_open
// (the table read and checked, the file mapped, the names indexed) and looks
// every name up with kvl_find, ROUNDS times each, and prints as table rows
// the first open and the medians; then it looks up SAMPLE names by walking
// the table, as a reader without the index must, and gives that walk's time
// for all 65,535 names from the sample. Then the lookups that forgive
// separators and case, and the folder listing: each name asked for in
// capitals with backslashes (kvl_find_match, both options: the first call,
// which builds that index, and the medians of all names), and the folder
// assets\LEVEL07 (1,639 files) listed (kvl_list: the first call, which
// builds the folder index, and the median of the calls after it), with the
// heap each index takes (glibc's count of bytes in use). Asserts nothing
// about time.
//
// Usage: find_bench write PACK
//        find_bench time PACK ROUNDS SAMPLE
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <malloc.h>

#include <kvlpack/kvlpack.h>

namespace {

const std::size_t c_Count = 65535;

void Le(std::string& s_To, unsigned long long u_Value, int i_Bytes) {
    for (int i = 0; i < i_Bytes; ++i)
        s_To.push_back(static_cast<char>(u_Value >> (8 * i)));
}

// Names as a game's assets might be named: a folder, then a numbered file.
std::string NameOf(std::size_t u_Index) {
    char a_Name[64];
    std::snprintf(a_Name, sizeof a_Name, "assets/level%02zu/texture-%05zu.png", u_Index % 40, u_Index);
    return a_Name;
}

// The pack of c_Count entries of one byte each, from the format's layout.
bool WritePack(const char* c_Path) {
    std::string s_Pack;
    Le(s_Pack, 32, 2);
    Le(s_Pack, 10, 4);
    Le(s_Pack, 20 + 136 * c_Count, 4);
    Le(s_Pack, c_Count, 2);
    Le(s_Pack, c_Count, 4);
    Le(s_Pack, 16, 4);
    for (std::size_t i = 0; i < c_Count; ++i) {
        std::string s_Name = NameOf(i);
        s_Pack += s_Name;
        s_Pack.append(128 - s_Name.size(), '\0');
        Le(s_Pack, 1, 4);
        Le(s_Pack, i, 4);
    }
    for (std::size_t i = 0; i < c_Count; ++i)
        s_Pack.push_back(static_cast<char>(i));
    std::FILE* h_File = std::fopen(c_Path, "wb");
    if (h_File == nullptr)
        return false;
    bool b_Ok = std::fwrite(s_Pack.data(), 1, s_Pack.size(), h_File) == s_Pack.size();
    return std::fclose(h_File) == 0 && b_Ok;
}

double MsSince(std::chrono::steady_clock::time_point u_Start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - u_Start).count();
}

double Median(std::vector<double> a_Values) {
    std::sort(a_Values.begin(), a_Values.end());
    return a_Values[a_Values.size() / 2];
}

// The entry named s_Name, found by walking the table from its start.
long WalkFor(const kvl_pack* p_Pack, const std::string& s_Name) {
    long i_Found = -1;
    for (std::size_t i = 0; i < kvl_count(p_Pack); ++i) {
        std::size_t u_Length = 0;
        const char* p_Name = kvl_name(p_Pack, i, &u_Length);
        if (u_Length == s_Name.size() && std::memcmp(p_Name, s_Name.data(), u_Length) == 0)
            i_Found = static_cast<long>(i);  // the last of a name, as kvl_find gives
    }
    return i_Found;
}

// The bytes of heap in use now.
std::size_t HeapInUse() {
    return mallinfo2().uordblks;
}

// s_Name as a program on another system might ask for it.
std::string Shouted(std::string s_Name) {
    for (char& c : s_Name)
        c = c == '/' ? '\\' : (c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
    return s_Name;
}

int CountVisit(void* p_Context, const char*, std::size_t, long) {
    ++*static_cast<std::size_t*>(p_Context);
    return 0;
}

// The lookups that forgive separators and case, and a folder listing, timed
// on the pack at c_Path, printed as table rows.
bool TimeMatchAndList(const char* c_Path, const std::vector<std::string>& a_Names, std::size_t u_Rounds) {
    const unsigned c_Both = KVL_MATCH_SEPARATORS | KVL_MATCH_CASE;
    std::vector<std::string> a_Asked;
    for (const std::string& s_Name : a_Names)
        a_Asked.push_back(Shouted(s_Name));
    std::vector<double> a_Match;
    std::vector<double> a_List;
    double f_FirstMatch = 0;
    double f_FirstList = 0;
    std::size_t u_MatchHeap = 0;
    std::size_t u_ListHeap = 0;
    std::size_t u_Wrong = 0;
    for (std::size_t r = 0; r < u_Rounds; ++r) {
        kvl_pack* p_Pack = kvl_open(c_Path, nullptr, 0);
        if (p_Pack == nullptr)
            return false;
        std::size_t u_Heap = HeapInUse();
        auto u_Start = std::chrono::steady_clock::now();
        u_Wrong += kvl_find_match(p_Pack, a_Asked[0].data(), a_Asked[0].size(), c_Both) == 0 ? 0 : 1;
        f_FirstMatch = MsSince(u_Start);
        u_MatchHeap = HeapInUse() - u_Heap;
        u_Start = std::chrono::steady_clock::now();
        for (std::size_t i = 0; i < a_Asked.size(); ++i)
            u_Wrong +=
                kvl_find_match(p_Pack, a_Asked[i].data(), a_Asked[i].size(), c_Both) == static_cast<long>(i) ? 0 : 1;
        a_Match.push_back(MsSince(u_Start));

        const char c_Folder[] = "assets\\LEVEL07";
        std::size_t u_Visits = 0;
        u_Heap = HeapInUse();
        u_Start = std::chrono::steady_clock::now();
        kvl_list(p_Pack, c_Folder, sizeof c_Folder - 1, c_Both, CountVisit, &u_Visits);
        f_FirstList = MsSince(u_Start);
        u_ListHeap = HeapInUse() - u_Heap;
        for (int k = 0; k < 100; ++k) {
            u_Visits = 0;
            u_Start = std::chrono::steady_clock::now();
            kvl_list(p_Pack, c_Folder, sizeof c_Folder - 1, c_Both, CountVisit, &u_Visits);
            a_List.push_back(MsSince(u_Start));
            u_Wrong += u_Visits == 1639 ? 0 : 1;
        }
        kvl_close(p_Pack);
    }
    if (u_Wrong != 0) {
        std::fprintf(stderr, "KVL:	%zu lookups or listings gave another result\n", u_Wrong);
        return false;
    }
    std::printf("| kvl_find_match, both options, first call (builds its index: %zu KiB) | %.2f |\n", u_MatchHeap / 1024,
                f_FirstMatch);
    std::printf("| kvl_find_match of all 65,535 names in capitals with backslashes | %.2f |\n", Median(a_Match));
    std::printf("| kvl_list of a folder of 1,639 files, first call (builds its index: %zu KiB) | %.2f |\n",
                u_ListHeap / 1024, f_FirstList);
    std::printf("| kvl_list of a folder of 1,639 files, median | %.3f |\n", Median(a_List));
    return true;
}

// The whole of c_Text as a number from 1 to 1,000,000, or 0.
std::size_t Count(const char* c_Text) {
    char* p_End = nullptr;
    long i_Value = std::strtol(c_Text, &p_End, 10);
    return *c_Text != 0 && *p_End == 0 && i_Value >= 1 && i_Value <= 1000000 ? static_cast<std::size_t>(i_Value) : 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "write") == 0) {
        if (WritePack(argv[2]))
            return 0;
        std::fprintf(stderr, "KVL:\t%s: the pack cannot be written\n", argv[2]);
        return 1;
    }
    if (argc != 5 || std::strcmp(argv[1], "time") != 0 || Count(argv[3]) == 0 || Count(argv[4]) == 0) {
        std::fprintf(stderr, "KVL:\tusage: find_bench write PACK | find_bench time PACK ROUNDS SAMPLE\n");
        return 2;
    }
    const char* c_Path = argv[2];
    std::size_t u_Rounds = Count(argv[3]);
    std::size_t u_Sample = std::min(Count(argv[4]), c_Count);
    std::vector<std::string> a_Names;
    for (std::size_t i = 0; i < c_Count; ++i)
        a_Names.push_back(NameOf(i));

    std::vector<double> a_Open;
    std::vector<double> a_Find;
    for (std::size_t r = 0; r < u_Rounds; ++r) {
        char a_Fault[256];
        auto u_Start = std::chrono::steady_clock::now();
        kvl_pack* p_Pack = kvl_open(c_Path, a_Fault, sizeof a_Fault);
        a_Open.push_back(MsSince(u_Start));
        if (p_Pack == nullptr) {
            std::fprintf(stderr, "KVL:\t%s: %s\n", c_Path, a_Fault);
            return 1;
        }
        u_Start = std::chrono::steady_clock::now();
        std::size_t u_Wrong = 0;
        for (std::size_t i = 0; i < c_Count; ++i)
            u_Wrong += kvl_find(p_Pack, a_Names[i].data(), a_Names[i].size()) == static_cast<long>(i) ? 0 : 1;
        a_Find.push_back(MsSince(u_Start));
        kvl_close(p_Pack);
        if (u_Wrong != 0) {
            std::fprintf(stderr, "KVL:\t%zu names were not found where they are\n", u_Wrong);
            return 1;
        }
    }

    kvl_pack* p_Pack = kvl_open(c_Path, nullptr, 0);
    if (p_Pack == nullptr)
        return 1;
    // Spread over the table, so that the walk's length averages out.
    auto u_Start = std::chrono::steady_clock::now();
    std::size_t u_Wrong = 0;
    for (std::size_t k = 0; k < u_Sample; ++k) {
        std::size_t i = k * (c_Count / u_Sample);
        u_Wrong += WalkFor(p_Pack, a_Names[i]) == static_cast<long>(i) ? 0 : 1;
    }
    double f_Walk = MsSince(u_Start) * static_cast<double>(c_Count) / static_cast<double>(u_Sample);
    kvl_close(p_Pack);
    if (u_Wrong != 0)
        return 1;

    std::printf("| kvl_open of 65,535 entries, with the index, first in the process | %.2f |\n", a_Open[0]);
    std::printf("| kvl_open of 65,535 entries, with the index, median | %.2f |\n", Median(a_Open));
    std::printf("| kvl_find of all 65,535 names | %.2f |\n", Median(a_Find));
    std::printf("| a walk of the table for all 65,535 names (from %zu) | %.0f |\n", u_Sample, f_Walk);
    return TimeMatchAndList(c_Path, a_Names, u_Rounds) ? 0 : 1;
}
