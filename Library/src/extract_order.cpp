// SPDX-License-Identifier: MIT
#include "extract_order.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "name_fold.h"

namespace {

// One place an entry reaches: its file (Length the whole path) or one of its
// folders (Length up to the separator before it), in the entry's path and in
// its folded key.
struct Reach {
    int Entry;
    unsigned short Length;
    unsigned short FoldedLength;
    bool File;
};

// Writes the folded key of c_Path into p_Key, component by component as
// FoldComponent folds them. Sets a_Ends[k] to the length of the key up to
// the end of component k, and returns the number of components.
std::size_t FoldPath(const char* c_Path, char* p_Key, unsigned short* a_Ends) {
    std::size_t u_Key = 0;
    std::size_t u_Parts = 0;
    for (const char* p = c_Path; *p != '\0';) {
        std::size_t u_Part = std::strcspn(p, "/");
        u_Key += FoldComponent(p, u_Part, p_Key + u_Key);
        a_Ends[u_Parts++] = static_cast<unsigned short>(u_Key);
        p += u_Part;
        if (*p == '/') {
            p_Key[u_Key++] = '/';
            ++p;
        }
    }
    return u_Parts;
}

int Root(int* a_Parent, int i) {
    while (a_Parent[i] != i) {
        a_Parent[i] = a_Parent[a_Parent[i]];
        i = a_Parent[i];
    }
    return i;
}

void Join(int* a_Parent, int a, int b) {
    int i_A = Root(a_Parent, a);
    int i_B = Root(a_Parent, b);
    // The smaller index is the root: a chain is known by its first entry.
    if (i_A < i_B)
        a_Parent[i_B] = i_A;
    else
        a_Parent[i_A] = i_B;
}

int CompareBytes(const char* p_A, std::size_t u_A, const char* p_B, std::size_t u_B) {
    int i_Cmp = std::memcmp(p_A, p_B, std::min(u_A, u_B));
    if (i_Cmp != 0)
        return i_Cmp;
    return u_A < u_B ? -1 : u_A > u_B ? 1 : 0;
}

}  // namespace

bool MakeChains(const ExtractPath* a_Paths, const int* a_Previous, std::size_t u_Count, ExtractChains& str_Chains) {
    str_Chains = ExtractChains{};
    // Each entry's key has the length of its path or less; it reaches one
    // place per component.
    std::size_t u_KeyBytes = 1;
    std::size_t u_MostReaches = 1;
    for (std::size_t i = 0; i < u_Count; ++i) {
        if (a_Paths[i].Verdict != PathVerdict::Allowed)
            continue;
        const char* c_Path = a_Paths[i].Path;
        u_KeyBytes += std::strlen(c_Path);
        u_MostReaches += 1 + static_cast<std::size_t>(std::count(c_Path, c_Path + std::strlen(c_Path), '/'));
    }
    int* a_Parent = static_cast<int*>(std::calloc(u_Count + 1, sizeof(int)));
    std::size_t* a_KeyAt = static_cast<std::size_t*>(std::calloc(u_Count + 1, sizeof(std::size_t)));
    char* p_Keys = static_cast<char*>(std::malloc(u_KeyBytes));
    Reach* a_Reaches = static_cast<Reach*>(std::calloc(u_MostReaches, sizeof(Reach)));
    str_Chains.Entries = static_cast<int*>(std::calloc(u_Count + 1, sizeof(int)));
    str_Chains.Starts = static_cast<std::size_t*>(std::calloc(u_Count + 1, sizeof(std::size_t)));
    auto* a_Cursor = static_cast<std::size_t*>(std::calloc(u_Count + 1, sizeof(std::size_t)));
    bool b_Memory = a_Parent != nullptr && a_KeyAt != nullptr && p_Keys != nullptr && a_Reaches != nullptr &&
                    str_Chains.Entries != nullptr && str_Chains.Starts != nullptr && a_Cursor != nullptr;
    if (!b_Memory) {
        std::free(a_Parent);
        std::free(a_KeyAt);
        std::free(p_Keys);
        std::free(a_Reaches);
        std::free(a_Cursor);
        FreeChains(str_Chains);
        return false;
    }
    std::size_t u_Reaches = 0;
    std::size_t u_KeyEnd = 0;
    for (std::size_t i = 0; i < u_Count; ++i) {
        a_Parent[i] = static_cast<int>(i);
        if (a_Paths[i].Verdict != PathVerdict::Allowed)
            continue;
        unsigned short a_Ends[c_ExtractPathSize];
        a_KeyAt[i] = u_KeyEnd;
        std::size_t u_Parts = FoldPath(a_Paths[i].Path, p_Keys + u_KeyEnd, a_Ends);
        const char* c_Path = a_Paths[i].Path;
        std::size_t u_At = 0;
        for (std::size_t k = 0; k < u_Parts; ++k) {
            u_At += std::strcspn(c_Path + u_At, "/");
            a_Reaches[u_Reaches++] =
                Reach{static_cast<int>(i), static_cast<unsigned short>(u_At), a_Ends[k], k + 1 == u_Parts};
            ++u_At;
        }
        u_KeyEnd += u_Parts > 0 ? a_Ends[u_Parts - 1] : 0;
    }
    for (std::size_t i = 0; i < u_Count; ++i) {
        if (a_Previous[i] >= 0)
            Join(a_Parent, static_cast<int>(i), a_Previous[i]);
    }

    // The places reached, by folded key, then as spelled.
    auto Folded = [p_Keys, a_KeyAt](const Reach& str_Reach) { return p_Keys + a_KeyAt[str_Reach.Entry]; };
    std::sort(a_Reaches, a_Reaches + u_Reaches, [&](const Reach& a, const Reach& b) {
        int i_Cmp = CompareBytes(Folded(a), a.FoldedLength, Folded(b), b.FoldedLength);
        if (i_Cmp == 0)
            i_Cmp = CompareBytes(a_Paths[a.Entry].Path, a.Length, a_Paths[b.Entry].Path, b.Length);
        return i_Cmp != 0 ? i_Cmp < 0 : a.Entry < b.Entry;
    });
    for (std::size_t u_First = 0, u_End = 0; u_First < u_Reaches; u_First = u_End) {
        const Reach& str_First = a_Reaches[u_First];
        bool b_File = false;
        bool b_Spellings = false;
        for (u_End = u_First; u_End < u_Reaches; ++u_End) {
            const Reach& str_This = a_Reaches[u_End];
            if (CompareBytes(Folded(str_First), str_First.FoldedLength, Folded(str_This), str_This.FoldedLength) != 0)
                break;
            b_File = b_File || str_This.File;
            b_Spellings = b_Spellings || CompareBytes(a_Paths[str_First.Entry].Path, str_First.Length,
                                                      a_Paths[str_This.Entry].Path, str_This.Length) != 0;
        }
        // Entries that only pass through one folder, spelled alike, touch
        // nothing of one another there.
        if (b_File || b_Spellings) {
            for (std::size_t k = u_First + 1; k < u_End; ++k)
                Join(a_Parent, str_First.Entry, a_Reaches[k].Entry);
        }
    }
    std::free(p_Keys);
    std::free(a_KeyAt);
    std::free(a_Reaches);

    // Each chain's entries in table order, chains by their first entry,
    // which is the root of its set: a counting sort. a_Parent[i] becomes
    // entry i's chain, Starts the chains' sizes, then where each starts.
    for (std::size_t i = 0; i < u_Count; ++i)
        a_Parent[i] = Root(a_Parent, static_cast<int>(i));
    for (std::size_t i = 0; i < u_Count; ++i) {
        int i_Root = a_Parent[i];
        a_Parent[i] = i_Root == static_cast<int>(i) ? static_cast<int>(str_Chains.Count++) : a_Parent[i_Root];
        ++str_Chains.Starts[a_Parent[i] + 1];
    }
    for (std::size_t k = 0; k < str_Chains.Count; ++k) {
        str_Chains.Starts[k + 1] += str_Chains.Starts[k];
        a_Cursor[k] = str_Chains.Starts[k];
    }
    // Each chain filled from its start on; a_Parent is done with once read.
    for (std::size_t i = 0; i < u_Count; ++i)
        str_Chains.Entries[a_Cursor[a_Parent[i]]++] = static_cast<int>(i);
    std::free(a_Parent);
    std::free(a_Cursor);
    return true;
}

void FreeChains(ExtractChains& str_Chains) {
    std::free(str_Chains.Entries);
    std::free(str_Chains.Starts);
    str_Chains = ExtractChains{};
}
