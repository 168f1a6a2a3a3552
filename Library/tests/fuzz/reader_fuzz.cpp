// SPDX-License-Identifier: MIT
// Arbitrary bytes, read as a pack file exactly as the reader reads one: the
// header from the first min(20, size) bytes with the input's size as the
// file's, then, when the header passes, the table from the bytes after it.
// Beyond not crashing, the decoder must accept exactly the inputs that the
// rules, restated here, allow; what it accepts must encode back to the very
// bytes it came from; and its listing (as kvlunpack -l prints it) must hold
// one line per entry. The library's interface, opening the same bytes with
// kvl_open_memory, must accept and refuse exactly what the decoder does, find
// every name at the last entry that carries it, and give each entry's bytes
// in place as kvl_read copies them. The same bytes, read as a stored name, must map to a
// path that stays below the folder it is extracted into; read as a list of
// names, they must split in chains that keep every entry whose extraction
// touches another's in one chain.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <kvlpack/kvlpack.h>
#include <kvlpack/kvlpack.hpp>

#include "extract_order.h"
#include "extract_path.h"
#include "name_escape.h"
#include "name_fold.h"
#include "pack_format.h"

namespace {

// A broken promise: the fuzzer reports it as a crash, with the input.
void Require(bool b_Holds, const char* c_What) {
    if (b_Holds)
        return;
    std::fprintf(stderr, "reader_fuzz: %s\n", c_What);
    std::abort();
}

// The little-endian number of u_Width bytes at p.
byte8 Number(const byte* p, std::size_t u_Width) {
    byte8 u8_Value = 0;
    for (std::size_t i = u_Width; i > 0; --i)
        u8_Value = (u8_Value << 8) | p[i - 1];
    return u8_Value;
}

// Whether the u_Size bytes at p are a valid pack, by the rules restated here
// on the bytes themselves, apart from the decoder: the two must agree on
// every input, so that a rule the decoder skips, or one it adds, is found.
bool RulesHold(const byte* p, std::size_t u_Size) {
    if (u_Size < 20 || Number(p, 2) != 32 || Number(p + 2, 4) != 10 || Number(p + 16, 4) != 16)
        return false;
    byte8 u8_Count = Number(p + 10, 2);
    byte8 u8_FilesSize = Number(p + 12, 4);
    if (Number(p + 6, 4) != 20 + 136 * u8_Count || u_Size != 20 + 136 * u8_Count + u8_FilesSize)
        return false;
    byte8 u8_Sum = 0;
    for (byte8 i = 0; i < u8_Count; ++i) {
        const byte* p_Entry = p + 20 + 136 * i;
        if (p_Entry[0] == 0 || Number(p_Entry + 132, 4) != u8_Sum)
            return false;
        bool b_Ended = false;
        for (std::size_t j = 0; j < 128; ++j) {
            if (b_Ended && p_Entry[j] != 0)
                return false;
            b_Ended = b_Ended || p_Entry[j] == 0;
        }
        u8_Sum += Number(p_Entry + 128, 4);
    }
    return u8_Sum == u8_FilesSize;
}

// The bytes an accepted header encodes to equal the input's.
void CheckHeaderEncodesBack(const Korvel32& str_Pack, const byte* p_Data) {
    byte a_Header[c_HeaderSize32];
    EncodeHeader32(str_Pack, a_Header);
    Require(std::memcmp(a_Header, p_Data, c_HeaderSize32) == 0, "the header does not encode back to its bytes");
}

// The bytes every entry of an accepted table encodes to equal the input's.
void CheckTableEncodesBack(const Korvel32& str_Pack, const byte* p_Data) {
    for (byte2 i = 0; i < str_Pack.FilesCount; ++i) {
        byte a_Entry[c_EntrySize32];
        EncodeEntry32(str_Pack.FileList[i], a_Entry);
        Require(std::memcmp(a_Entry, p_Data + PackHeadSize32(i), c_EntrySize32) == 0,
                "an entry does not encode back to its bytes");
    }
}

// The listing has exactly one line per entry: escaping leaves no newline in
// a name.
void CheckListing(const Korvel32& str_Pack) {
    char* p_Listing = nullptr;
    std::size_t u_Listing = 0;
    std::FILE* h_Out = open_memstream(&p_Listing, &u_Listing);
    Require(h_Out != nullptr, "no memory stream");
    for (byte2 i = 0; i < str_Pack.FilesCount; ++i) {
        const FileListElement32& str_Entry = str_Pack.FileList[i];
        PutNamed(h_Out, "", reinterpret_cast<const char*>(str_Entry.FileName), EntryNameSize32(str_Entry), "\n");
    }
    Require(std::fclose(h_Out) == 0, "the memory stream failed");
    std::size_t u_Lines = 0;
    for (std::size_t i = 0; i < u_Listing; ++i)
        u_Lines += p_Listing[i] == '\n' ? 1 : 0;
    std::free(p_Listing);
    Require(u_Lines == str_Pack.FilesCount, "the listing does not hold one line per entry");
}

// A refusal is an invalid pack, said in one line.
void CheckRefused(const PackFault& str_Fault) {
    Require(str_Fault.Kind == PackFaultKind::Invalid, "a refused pack is not Invalid");
    Require(str_Fault.Text[0] != 0 && std::strchr(str_Fault.Text, '\n') == nullptr, "a fault is not one line");
}

// A name's bytes as the lookup of u_Match compares them, restated: '\' is
// '/' when separators are alike, and ASCII capitals are small letters when
// case is.
std::string Folded(const std::string& s_Name, unsigned u_Match) {
    std::string s_Folded = s_Name;
    for (char& c : s_Folded) {
        if ((u_Match & KVL_MATCH_SEPARATORS) != 0 && c == '\\')
            c = '/';
        if ((u_Match & KVL_MATCH_CASE) != 0 && c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return s_Folded;
}

// s_Name as another program may ask for it: what u_Match forgives turned
// round (each separator the other one, each ASCII letter the other case).
std::string AskedOtherwise(const std::string& s_Name, unsigned u_Match) {
    std::string s_Asked = s_Name;
    for (char& c : s_Asked) {
        if ((u_Match & KVL_MATCH_SEPARATORS) != 0 && (c == '/' || c == '\\'))
            c = c == '/' ? '\\' : '/';
        else if ((u_Match & KVL_MATCH_CASE) != 0 && ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')))
            c = static_cast<char>(c ^ 0x20);
    }
    return s_Asked;
}

// A name's components, restated: split at '/' (and '\' when separators are
// alike), empty and "." ones passed over; each with where it ends.
struct Part {
    std::string Key;  // folded
    std::size_t End;
};
std::vector<Part> PartsOf(const std::string& s_Name, unsigned u_Match) {
    std::vector<Part> a_Parts;
    std::string s_Folded = Folded(s_Name, u_Match & KVL_MATCH_SEPARATORS);
    std::size_t u_Start = 0;
    for (std::size_t i = 0; i <= s_Folded.size(); ++i) {
        if (i < s_Folded.size() && s_Folded[i] != '/')
            continue;
        std::string s_Part = s_Folded.substr(u_Start, i - u_Start);
        if (!s_Part.empty() && s_Part != ".")
            a_Parts.push_back({Folded(s_Part, u_Match), i});
        u_Start = i + 1;
    }
    return a_Parts;
}

// What kvl_list must visit in the folder of the first u_Depth components of
// a_Parts[u_Of], from the names alone, as "name index" lines and the count.
std::string ExpectedListing(const std::vector<std::string>& a_Names, const std::vector<std::vector<Part>>& a_Parts,
                            std::size_t u_Of, std::size_t u_Depth) {
    std::string s_Lines;
    long i_Visits = 0;
    std::vector<std::string> a_Seen;
    for (std::size_t j = 0; j < a_Names.size(); ++j) {
        const std::vector<Part>& a_Mine = a_Parts[j];
        bool b_Below = a_Mine.size() > u_Depth;
        for (std::size_t k = 0; b_Below && k < u_Depth; ++k)
            b_Below = a_Mine[k].Key == a_Parts[u_Of][k].Key;
        if (!b_Below)
            continue;
        bool b_File = a_Mine.size() == u_Depth + 1 && a_Mine.back().End == a_Names[j].size();
        if (b_File) {
            s_Lines += a_Names[j] + " " + std::to_string(j) + "\n";
            ++i_Visits;
            continue;
        }
        const std::string& s_Key = a_Mine[u_Depth].Key;
        if (std::find(a_Seen.begin(), a_Seen.end(), s_Key) != a_Seen.end())
            continue;
        a_Seen.push_back(s_Key);
        s_Lines += a_Names[j].substr(0, a_Mine[u_Depth].End) + " -1\n";
        ++i_Visits;
    }
    return s_Lines + "= " + std::to_string(i_Visits == 0 ? -1 : i_Visits) + "\n";
}

std::string Listing(const kvl_pack* p_Pack, const std::string& s_Folder, unsigned u_Match) {
    std::string s_Lines;
    long i_Visits = kvl_list(
        p_Pack, s_Folder.data(), s_Folder.size(), u_Match,
        [](void* p_Context, const char* p_Name, std::size_t u_Length, long i_Index) {
            *static_cast<std::string*>(p_Context) +=
                std::string(p_Name, u_Length) + " " + std::to_string(i_Index) + "\n";
            return 0;
        },
        &s_Lines);
    return s_Lines + "= " + std::to_string(i_Visits) + "\n";
}

// kvl_find_match finds each name asked for otherwise at the entry that the
// rules restated give, and kvl_list lists the top and every folder of every
// name as the names alone say; for every kvl_match. The first 64 entries
// are asked for, to keep a run quick.
void CheckMatchAndFolders(const kvl_pack* p_Pack) {
    std::vector<std::string> a_Names;
    for (std::size_t i = 0; i < kvl_count(p_Pack); ++i) {
        std::size_t u_Name = 0;
        const char* p_Name = kvl_name(p_Pack, i, &u_Name);
        a_Names.emplace_back(p_Name, u_Name);
    }
    std::size_t u_Asked = std::min<std::size_t>(a_Names.size(), 64);
    for (unsigned u_Match = 0; u_Match <= (KVL_MATCH_SEPARATORS | KVL_MATCH_CASE); ++u_Match) {
        for (std::size_t i = 0; i < u_Asked; ++i) {
            std::string s_Asked = AskedOtherwise(a_Names[i], u_Match);
            long i_Exact = -1;
            long i_Matched = -1;
            for (std::size_t j = 0; j < a_Names.size(); ++j) {
                i_Exact = a_Names[j] == s_Asked ? static_cast<long>(j) : i_Exact;
                i_Matched = Folded(a_Names[j], u_Match) == Folded(s_Asked, u_Match) ? static_cast<long>(j) : i_Matched;
            }
            long i_Want = i_Exact >= 0 || u_Match == 0 ? i_Exact : i_Matched;
            Require(kvl_find_match(p_Pack, s_Asked.data(), s_Asked.size(), u_Match) == i_Want,
                    "kvl_find_match does not give the entry the rules give");
        }
        std::vector<std::vector<Part>> a_Parts;
        a_Parts.reserve(a_Names.size());
        for (const std::string& s_Name : a_Names)
            a_Parts.push_back(PartsOf(s_Name, u_Match));
        Require(Listing(p_Pack, "", u_Match) == ExpectedListing(a_Names, a_Parts, 0, 0),
                "kvl_list does not list the top as the names say");
        for (std::size_t i = 0; i < u_Asked; ++i)
            for (std::size_t k = 1; k <= a_Parts[i].size(); ++k) {
                std::string s_Folder = AskedOtherwise(a_Names[i].substr(0, a_Parts[i][k - 1].End), u_Match);
                Require(Listing(p_Pack, s_Folder, u_Match) == ExpectedListing(a_Names, a_Parts, i, k),
                        "kvl_list does not list a folder as the names say");
            }
    }
}

// kvl_open_memory on the same bytes agrees with the decoder: p_Decoded is the
// decoded pack when the decoder accepted it, and null with c_Fault its reason
// otherwise.
void CheckInterface(const byte* p_Data, std::size_t u_Size, const Korvel32* p_Decoded, const char* c_Fault) {
    char a_Fault[256];
    // An empty input is given as a pointer that is not null, as a caller's
    // buffer of no bytes would be.
    static const byte c_Nothing = 0;
    kvl_pack* p_Pack = kvl_open_memory(u_Size == 0 ? &c_Nothing : p_Data, u_Size, a_Fault, sizeof a_Fault);
    if (p_Decoded == nullptr) {
        Require(p_Pack == nullptr, "kvl_open_memory accepts what the decoder refuses");
        Require(std::strcmp(a_Fault, c_Fault) == 0, "kvl_open_memory's fault is not the decoder's");
        return;
    }
    Require(p_Pack != nullptr, "kvl_open_memory refuses what the decoder accepts");
    Require(kvl_count(p_Pack) == p_Decoded->FilesCount, "kvl_count is not the decoder's FilesCount");
    for (std::size_t i = 0; i < p_Decoded->FilesCount; ++i) {
        std::size_t u_Name = 0;
        const char* p_Name = kvl_name(p_Pack, i, &u_Name);
        Require(p_Name != nullptr && u_Name == EntryNameSize32(p_Decoded->FileList[i]) &&
                    std::memcmp(p_Name, p_Decoded->FileList[i].FileName, u_Name) == 0,
                "kvl_name is not the decoded name");
        // Found at or after i, under the same name: so, for the last entry of
        // a name, at that very entry.
        long i_Found = kvl_find(p_Pack, p_Name, u_Name);
        std::size_t u_Found = 0;
        const char* p_FoundName = kvl_name(p_Pack, static_cast<std::size_t>(i_Found), &u_Found);
        Require(i_Found >= static_cast<long>(i) && p_FoundName != nullptr && u_Found == u_Name &&
                    std::memcmp(p_FoundName, p_Name, u_Name) == 0,
                "kvl_find does not give the last entry of a name");
        long i_Previous = kvlpack::FindPrevious(p_Pack, i);
        Require(i_Previous < static_cast<long>(i), "FindPrevious does not go back");
        if (i_Previous >= 0) {
            std::size_t u_Previous = 0;
            const char* p_Previous = kvl_name(p_Pack, static_cast<std::size_t>(i_Previous), &u_Previous);
            Require(u_Previous == u_Name && std::memcmp(p_Previous, p_Name, u_Name) == 0,
                    "FindPrevious gives an entry of another name");
        }
        std::size_t u_Bytes = kvl_size(p_Pack, i);
        Require(u_Bytes == p_Decoded->FileList[i].FileSize, "kvl_size is not the decoded FileSize");
        const unsigned char* p_View = kvl_view(p_Pack, i);
        byte* p_Read = static_cast<byte*>(std::malloc(u_Bytes == 0 ? 1 : u_Bytes));
        Require(p_View != nullptr && p_Read != nullptr, "no view, or no memory");
        Require(kvl_read(p_Pack, i, 0, p_Read, u_Bytes) == 0 && std::memcmp(p_View, p_Read, u_Bytes) == 0,
                "a view is not what kvl_read copies");
        std::free(p_Read);
    }
    CheckMatchAndFolders(p_Pack);
    kvl_close(p_Pack);
}

// True when the component of u_Size bytes at p is one Windows can hold and
// reads as given.
bool WindowsHolds(const char* p, std::size_t u_Size) {
    for (std::size_t i = 0; i < u_Size; ++i)
        if (static_cast<unsigned char>(p[i]) < 0x20 || p[i] == 0x7F || std::strchr("<>:\"|?*", p[i]) != nullptr)
            return false;
    return p[u_Size - 1] != '.' && p[u_Size - 1] != ' ';
}

// A stored name of up to 128 bytes maps to a path below the folder, or to a
// refusal: every component of an allowed path is a plain name (not empty, not
// "." or "..", no separator), and the part said to be removed leads the name.
void CheckStoredName(const byte* p_Data, std::size_t u_Size, bool b_WindowsRules) {
    // A stored name ends at its first zero byte, as EntryNameSize32 has it.
    std::size_t u_Name = u_Size < c_NameSize ? u_Size : c_NameSize;
    const char* p_Name = reinterpret_cast<const char*>(p_Data);
    const void* p_Zero = std::memchr(p_Name, 0, u_Name);
    if (p_Zero != nullptr)
        u_Name = static_cast<std::size_t>(static_cast<const char*>(p_Zero) - p_Name);
    ExtractPath str_Out = MapStoredName(p_Name, u_Name, b_WindowsRules);
    std::size_t u_Removed = strnlen(str_Out.Removed, sizeof str_Out.Removed);
    Require(u_Removed < sizeof str_Out.Removed && u_Removed <= u_Name &&
                std::memcmp(str_Out.Removed, p_Name, u_Removed) == 0,
            "the removed part does not lead the name");
    if (str_Out.Verdict != PathVerdict::Allowed)
        return;
    std::size_t u_Path = strnlen(str_Out.Path, sizeof str_Out.Path);
    Require(u_Path > 0 && u_Path < sizeof str_Out.Path && u_Path <= u_Name - u_Removed,
            "an allowed path is empty or long");
    Require(std::memchr(str_Out.Path, '\\', u_Path) == nullptr, "an allowed path holds a backslash");
    for (std::size_t u_At = 0; u_At <= u_Path;) {
        const char* p_Part = str_Out.Path + u_At;
        const char* p_End = static_cast<const char*>(std::memchr(p_Part, '/', u_Path - u_At));
        std::size_t u_Part = p_End == nullptr ? u_Path - u_At : static_cast<std::size_t>(p_End - p_Part);
        Require(u_Part > 0, "an allowed path holds an empty component");
        Require(!(u_Part == 1 && p_Part[0] == '.') && !(u_Part == 2 && p_Part[0] == '.' && p_Part[1] == '.'),
                "an allowed path holds a dot component");
        Require(!b_WindowsRules || WindowsHolds(p_Part, u_Part), "an allowed path holds what Windows cannot");
        u_At += u_Part + 1;
    }
}

// The key a component is compared by: FoldComponent's, which must be no
// longer than the component, hold no separator, and fold to itself.
std::string FoldedPart(const std::string& s_Part) {
    std::string s_Key(s_Part.size(), '\0');
    s_Key.resize(FoldComponent(s_Part.data(), s_Part.size(), s_Key.data()));
    Require(s_Key.size() <= s_Part.size(), "a key longer than its component");
    Require(s_Key.find_first_of("/\\") == std::string::npos, "a key that holds a separator");
    std::string s_Again(s_Key.size(), '\0');
    s_Again.resize(FoldComponent(s_Key.data(), s_Key.size(), s_Again.data()));
    Require(s_Again == s_Key, "a key that does not fold to itself");
    return s_Key;
}

// The key two paths are compared by when extraction decides which touch:
// each component's key, joined by '/'. Restated here, apart from the code
// under test.
std::string FoldedKey(const std::string& s_Path) {
    std::string s_Key;
    std::size_t u_At = 0;
    while (u_At <= s_Path.size()) {
        std::size_t u_End = s_Path.find('/', u_At);
        if (u_End == std::string::npos)
            u_End = s_Path.size();
        s_Key += FoldedPart(s_Path.substr(u_At, u_End - u_At));
        if (u_End < s_Path.size())
            s_Key += '/';
        u_At = u_End + 1;
    }
    return s_Key;
}

// Whether s_Folder is a folder on the way to s_Path, component-wise.
bool LeadsTo(const std::string& s_Folder, const std::string& s_Path) {
    return s_Path.size() > s_Folder.size() && s_Path.compare(0, s_Folder.size(), s_Folder) == 0 &&
           s_Path[s_Folder.size()] == '/';
}

// The folders on the way to s_Path, each as the path up to it.
std::vector<std::string> FoldersOf(const std::string& s_Path) {
    std::vector<std::string> a_Folders;
    for (std::size_t u_At = s_Path.find('/'); u_At != std::string::npos; u_At = s_Path.find('/', u_At + 1))
        a_Folders.push_back(s_Path.substr(0, u_At));
    return a_Folders;
}

// The input read as up to 64 stored names, each ended by a newline, mapped
// to paths and split in chains: every entry is in one chain, in table order;
// entries of one path, a file and an entry it stands in the way of, and
// folders spelled two ways under one key are in one chain.
void CheckChains(const byte* p_Data, std::size_t u_Size, bool b_WindowsRules) {
    std::vector<ExtractPath> a_Paths;
    const char* p_Text = reinterpret_cast<const char*>(p_Data);
    for (std::size_t u_At = 0; u_At < u_Size && a_Paths.size() < 64;) {
        const void* p_End = std::memchr(p_Text + u_At, '\n', u_Size - u_At);
        std::size_t u_Name = p_End == nullptr ? u_Size - u_At : static_cast<const char*>(p_End) - (p_Text + u_At);
        std::size_t u_Stored = std::min(u_Name, c_NameSize);
        const void* p_Zero = std::memchr(p_Text + u_At, 0, u_Stored);
        if (p_Zero != nullptr)
            u_Stored = static_cast<std::size_t>(static_cast<const char*>(p_Zero) - (p_Text + u_At));
        a_Paths.push_back(MapStoredName(p_Text + u_At, u_Stored, b_WindowsRules));
        u_At += u_Name + 1;
    }
    std::size_t u_Count = a_Paths.size();
    std::vector<int> a_Previous(u_Count + 1, -1);
    for (std::size_t i = 0; i < u_Count; ++i)
        for (std::size_t j = 0; j < i && a_Paths[i].Verdict == PathVerdict::Allowed; ++j)
            if (std::strcmp(a_Paths[i].Path, a_Paths[j].Path) == 0)
                a_Previous[i] = static_cast<int>(j);
    ExtractChains str_Chains;
    Require(MakeChains(a_Paths.data(), a_Previous.data(), u_Count, str_Chains), "no memory for the chains");
    std::vector<int> a_ChainOf(u_Count, -1);
    for (std::size_t k = 0; k < str_Chains.Count; ++k) {
        Require(str_Chains.Starts[k] < str_Chains.Starts[k + 1], "an empty chain");
        Require(k == 0 || str_Chains.Entries[str_Chains.Starts[k]] > str_Chains.Entries[str_Chains.Starts[k - 1]],
                "the chains are not in the order of their first entry");
        for (std::size_t e = str_Chains.Starts[k]; e < str_Chains.Starts[k + 1]; ++e) {
            int i = str_Chains.Entries[e];
            Require(i >= 0 && static_cast<std::size_t>(i) < u_Count && a_ChainOf[i] < 0, "an entry is in two chains");
            Require(e == str_Chains.Starts[k] || i > str_Chains.Entries[e - 1], "a chain is not in table order");
            a_ChainOf[i] = static_cast<int>(k);
        }
    }
    Require(str_Chains.Starts[str_Chains.Count] == u_Count, "the chains do not hold every entry");
    for (std::size_t i = 0; i < u_Count; ++i) {
        Require(a_ChainOf[i] >= 0, "an entry is in no chain");
        Require(a_Previous[i] < 0 || a_ChainOf[i] == a_ChainOf[a_Previous[i]], "one path in two chains");
        for (std::size_t j = 0; j < i; ++j) {
            if (a_Paths[i].Verdict != PathVerdict::Allowed || a_Paths[j].Verdict != PathVerdict::Allowed)
                continue;
            std::string s_I = a_Paths[i].Path;
            std::string s_J = a_Paths[j].Path;
            std::string s_KeyI = FoldedKey(s_I);
            std::string s_KeyJ = FoldedKey(s_J);
            bool b_Touch = s_KeyI == s_KeyJ || LeadsTo(s_KeyI, s_KeyJ) || LeadsTo(s_KeyJ, s_KeyI);
            for (const std::string& s_FolderI : FoldersOf(s_I))
                for (const std::string& s_FolderJ : FoldersOf(s_J))
                    b_Touch = b_Touch || (FoldedKey(s_FolderI) == FoldedKey(s_FolderJ) && s_FolderI != s_FolderJ);
            Require(!b_Touch || a_ChainOf[i] == a_ChainOf[j], "entries that touch are in two chains");
        }
    }
    FreeChains(str_Chains);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const byte* p_Data, std::size_t u_Size) {
    CheckStoredName(p_Data, u_Size, false);
    CheckStoredName(p_Data, u_Size, true);
    CheckChains(p_Data, u_Size, false);
    CheckChains(p_Data, u_Size, true);

    // The header in a buffer of its own size, so that a read past the bytes
    // the reader gives the decoder is caught.
    std::size_t u_Head = u_Size < c_HeaderSize32 ? u_Size : c_HeaderSize32;
    byte* p_Head = static_cast<byte*>(std::malloc(u_Head == 0 ? 1 : u_Head));
    Require(p_Head != nullptr, "no memory");
    std::memcpy(p_Head, p_Data, u_Head);
    Korvel32 str_Pack;
    PackFault str_Fault;
    bool b_Header = DecodeHeader32(p_Head, u_Size, str_Pack, str_Fault);
    std::free(p_Head);
    bool b_Valid = RulesHold(p_Data, u_Size);
    if (!b_Header) {
        Require(!b_Valid, "a valid pack's header is refused");
        CheckRefused(str_Fault);
        CheckInterface(p_Data, u_Size, nullptr, str_Fault.Text);
        return 0;
    }
    CheckHeaderEncodesBack(str_Pack, p_Data);
    // The header vouches that the table lies within the input. The table,
    // like the header, is given in a buffer of its own size, as the reader
    // gives it; a pack of no entries has neither table nor list.
    std::size_t u_Table = c_EntrySize32 * str_Pack.FilesCount;
    Require(c_HeaderSize32 + u_Table <= u_Size, "an accepted header claims more than the input");
    byte* p_Table = nullptr;
    if (u_Table > 0) {
        p_Table = static_cast<byte*>(std::malloc(u_Table));
        str_Pack.FileList =
            static_cast<FileListElement32*>(std::calloc(str_Pack.FilesCount, sizeof(FileListElement32)));
        Require(p_Table != nullptr && str_Pack.FileList != nullptr, "no memory");
        std::memcpy(p_Table, p_Data + c_HeaderSize32, u_Table);
    }
    bool b_Table = DecodeTable32(p_Table, str_Pack, str_Fault);
    Require(b_Table == b_Valid, b_Valid ? "a valid pack's table is refused" : "an invalid pack is accepted");
    if (b_Table) {
        Require(PackHeadSize32(str_Pack.FilesCount) + str_Pack.FilesSize == u_Size, "an accepted pack is not its size");
        CheckTableEncodesBack(str_Pack, p_Data);
        CheckListing(str_Pack);
    } else
        CheckRefused(str_Fault);
    CheckInterface(p_Data, u_Size, b_Table ? &str_Pack : nullptr, str_Fault.Text);
    std::free(p_Table);
    std::free(str_Pack.FileList);
    return 0;
}
