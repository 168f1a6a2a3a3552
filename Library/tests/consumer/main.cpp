// SPDX-License-Identifier: MIT
// A user's C++ program over the installed library, built without exceptions
// or run-time type information, every warning an error, and with
// `using namespace std;` before and after the header as careless code has
// it: the header must then add no name at global scope that clashes with the
// standard library's (std::byte) or with the user's own names (a member
// called isNULL survives only if no macro of that name exists). It prints
// what the C program (main.c) prints, and for a name stored more than once,
// the earlier entries of that name; and it writes the pack again as the C
// program does, through kvlpack::Writer.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

using namespace std;

#include <kvlpack/kvlpack.hpp>

namespace {

struct Options {
    bool isNULL = false;
    byte Unused{0};
};

// The whole of the file at c_Path, or false.
bool ReadWhole(const char* c_Path, vector<unsigned char>& v_Bytes) {
    FILE* h_File = fopen(c_Path, "rb");
    if (h_File == nullptr)
        return false;
    unsigned char a_Block[4096];
    size_t u_Got = 0;
    while ((u_Got = fread(a_Block, 1, sizeof a_Block, h_File)) > 0)
        v_Bytes.insert(v_Bytes.end(), a_Block, a_Block + u_Got);
    const bool b_Ok = ferror(h_File) == 0;
    fclose(h_File);
    return b_Ok;
}

bool CheckEntry(const kvlpack::Pack& str_Pack, const char* c_Name, const char* c_File) {
    const long i_Index = str_Pack.Find(c_Name);
    if (i_Index < 0) {
        printf("%s: not found\n", c_Name);
        return true;
    }
    vector<unsigned char> v_Expected;
    if (!ReadWhole(c_File, v_Expected)) {
        fprintf(stderr, "%s cannot be read\n", c_File);
        return false;
    }
    const size_t u_Index = static_cast<size_t>(i_Index);
    const kvlpack::Bytes str_View = str_Pack.View(u_Index);
    if (str_View.Data == nullptr || str_View.Size != v_Expected.size() ||
        (str_View.Size > 0 && memcmp(str_View.Data, v_Expected.data(), str_View.Size) != 0)) {
        printf("%s: entry %ld, its view differs from %s\n", c_Name, i_Index, c_File);
        return false;
    }
    unsigned char a_Block[5];
    bool b_Same = true;
    for (size_t u_From = 0; b_Same && u_From < v_Expected.size(); u_From += sizeof a_Block) {
        const size_t u_Size = min(sizeof a_Block, v_Expected.size() - u_From);
        b_Same = str_Pack.Read(u_Index, u_From, a_Block, u_Size) && memcmp(a_Block, &v_Expected[u_From], u_Size) == 0;
    }
    if (!b_Same) {
        printf("%s: entry %ld, its read differs from %s\n", c_Name, i_Index, c_File);
        return false;
    }
    printf("%s: entry %ld, %lu bytes, the view and the read are the file's; a read past the end %s\n", c_Name, i_Index,
           static_cast<unsigned long>(v_Expected.size()),
           str_Pack.Read(u_Index, v_Expected.size(), a_Block, 1) ? "does not fail" : "fails");
    for (long i_Earlier = str_Pack.FindPrevious(u_Index); i_Earlier >= 0;
         i_Earlier = str_Pack.FindPrevious(static_cast<size_t>(i_Earlier)))
        printf("%s: also entry %ld\n", c_Name, i_Earlier);
    return true;
}

// Writes the entries of str_Pack to c_Path, from their bytes in place or
// from the files their names give, then opens what it wrote and finds every
// name where str_Pack has it; prints one line on what it wrote.
bool WriteAgain(const kvlpack::Pack& str_Pack, const char* c_Path, bool b_FromFiles) {
    kvlpack::Writer str_Writer;
    bool b_Ok = str_Writer.Open(c_Path);
    for (size_t u_Index = 0; b_Ok && u_Index < str_Pack.Count(); ++u_Index) {
        const string_view str_Name = str_Pack.Name(u_Index);
        const string s_File(str_Name);
        const kvlpack::Bytes str_Bytes = str_Pack.View(u_Index);
        b_Ok = b_FromFiles ? str_Writer.AddFile(str_Name, s_File.c_str())
                           : str_Writer.Add(str_Name, str_Bytes.Data, str_Bytes.Size);
    }
    if (!b_Ok || !str_Writer.Commit()) {
        fprintf(stderr, "%s: %s\n", c_Path, str_Writer.Fault());
        return false;
    }
    kvlpack::Pack str_Written;
    if (!str_Written.Open(c_Path)) {
        fprintf(stderr, "%s: %s\n", c_Path, str_Written.Fault());
        return false;
    }
    unsigned long u_Found = 0;
    for (size_t u_Index = 0; u_Index < str_Pack.Count(); ++u_Index)
        u_Found += str_Written.Find(str_Pack.Name(u_Index)) == str_Pack.Find(str_Pack.Name(u_Index)) ? 1 : 0;
    printf("%s: written from %s, %lu entries, %lu of %lu names found where the pack has them\n", c_Path,
           b_FromFiles ? "files" : "memory", static_cast<unsigned long>(str_Written.Count()), u_Found,
           static_cast<unsigned long>(str_Pack.Count()));
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const Options str_Options;
    if (argc < 2 || argc % 2 != 0 || str_Options.isNULL || str_Options.Unused != byte{0}) {
        fprintf(stderr, "usage: consumer PACK [NAME FILE]...\n");
        return 2;
    }
    kvlpack::Pack str_Pack;
    if (!str_Pack.Open(argv[1])) {
        fprintf(stderr, "%s: %s\n", argv[1], str_Pack.Fault());
        return 1;
    }
    // Moved into another Pack, which closes it when main returns.
    const kvlpack::Pack str_Moved(static_cast<kvlpack::Pack&&>(str_Pack));
    printf("%lu entries\n", static_cast<unsigned long>(str_Moved.Count()));
    for (size_t u_Index = 0; u_Index < str_Moved.Count(); ++u_Index) {
        const string_view str_Name = str_Moved.Name(u_Index);
        printf("%lu\t%.*s\n", static_cast<unsigned long>(str_Moved.Size(u_Index)), static_cast<int>(str_Name.size()),
               str_Name.data());
    }
    bool b_Ok = true;
    for (int i_Arg = 2; i_Arg + 1 < argc; i_Arg += 2)
        b_Ok = CheckEntry(str_Moved, argv[i_Arg], argv[i_Arg + 1]) && b_Ok;
    b_Ok = WriteAgain(str_Moved, "from-memory.kvl", false) && WriteAgain(str_Moved, "from-files.kvl", true) && b_Ok;
    return b_Ok ? 0 : 1;
}
