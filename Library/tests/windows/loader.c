/* SPDX-License-Identifier: MIT */
/*
 * A Windows user's C program over kvlpack.dll, linked through its import
 * library, built as C99 with every warning an error:
 *
 *     loader MISSING NOT-A-PACK PACK FOLDER NAME...
 *
 * prints the library's version, why MISSING and NOT-A-PACK do not open (the
 * fault's kind and text), then in PACK, with '/' and '\' alike and ASCII case
 * alike: for each NAME the entry found, its size and its stored name, and what
 * an exact lookup of that stored name and of NAME itself give; and the visits
 * of listing the top and FOLDER. loader.cpp prints the same lines.
 */
#include <kvlpack/kvlpack.h>

#include <stdio.h>
#include <string.h>

static const unsigned u_Match = KVL_MATCH_SEPARATORS | KVL_MATCH_CASE;

/* Prints why the file at c_Path does not open as a pack. */
static void PrintFault(const char* c_Path) {
    char a_Fault[256];
    enum kvl_fault e_Kind = KVL_FAULT_NONE;
    kvl_pack* p_Pack = kvl_open_fault(c_Path, &e_Kind, a_Fault, sizeof a_Fault);
    if (p_Pack != NULL) {
        printf("%s: opens\n", c_Path);
        kvl_close(p_Pack);
        return;
    }
    printf("%s: fault %d, %s\n", c_Path, (int)e_Kind, a_Fault);
}

static void PrintFound(const kvl_pack* p_Pack, const char* c_Name) {
    const long i_Index = kvl_find_match(p_Pack, c_Name, strlen(c_Name), u_Match);
    size_t u_Length = 0;
    const char* c_Stored = NULL;
    if (i_Index < 0) {
        printf("find %s: none\n", c_Name);
        return;
    }
    c_Stored = kvl_name(p_Pack, (size_t)i_Index, &u_Length);
    printf("find %s: entry %ld, %lu bytes, stored as %.*s; exactly so: %ld; exactly as asked: %ld\n", c_Name, i_Index,
           (unsigned long)kvl_size(p_Pack, (size_t)i_Index), (int)u_Length, c_Stored,
           kvl_find(p_Pack, c_Stored, u_Length), kvl_find(p_Pack, c_Name, strlen(c_Name)));
}

/* One visit of a listing; context is the folder listed. */
static int PrintVisit(void* context, const char* name, size_t length, long index) {
    if (index < 0)
        printf("list \"%s\": %.*s, a folder\n", (const char*)context, (int)length, name);
    else
        printf("list \"%s\": %.*s, entry %ld\n", (const char*)context, (int)length, name, index);
    return 0;
}

static void PrintList(const kvl_pack* p_Pack, const char* c_Folder) {
    printf("list \"%s\": %ld visits\n", c_Folder,
           kvl_list(p_Pack, c_Folder, strlen(c_Folder), u_Match, PrintVisit, (void*)c_Folder));
}

int main(int argc, char** argv) {
    char a_Fault[256];
    kvl_pack* p_Pack = NULL;
    int i_Arg = 0;
    if (argc < 5) {
        fprintf(stderr, "usage: loader MISSING NOT-A-PACK PACK FOLDER NAME...\n");
        return 2;
    }
    printf("kvlpack %s\n", kvl_version());
    PrintFault(argv[1]);
    PrintFault(argv[2]);
    p_Pack = kvl_open(argv[3], a_Fault, sizeof a_Fault);
    if (p_Pack == NULL) {
        fprintf(stderr, "%s: %s\n", argv[3], a_Fault);
        return 1;
    }
    for (i_Arg = 5; i_Arg < argc; ++i_Arg)
        PrintFound(p_Pack, argv[i_Arg]);
    PrintList(p_Pack, "");
    PrintList(p_Pack, argv[4]);
    kvl_close(p_Pack);
    return 0;
}
