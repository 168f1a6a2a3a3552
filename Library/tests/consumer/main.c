/* SPDX-License-Identifier: MIT */
/*
 * A user's C program over the installed library, built as C99 with every
 * warning an error: it opens the pack named first on its command line, lists
 * its entries (size, a tab, the name), then for each NAME FILE pair that
 * follows finds NAME and checks that the entry's view and its read, made in
 * small blocks as a program streaming a large entry would, are FILE's bytes.
 */
#include <kvlpack/kvlpack.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* The whole of the file at path into *bytes (malloc'd), its size in *size. */
static int ReadWhole(const char* path, unsigned char** bytes, size_t* size) {
    FILE* h_File = fopen(path, "rb");
    size_t u_Size = 0;
    unsigned char* p_Bytes = NULL;
    int b_Ok = h_File != NULL;
    while (b_Ok) {
        unsigned char* p_More = (unsigned char*)realloc(p_Bytes, u_Size + 4096);
        size_t u_Got = 0;
        if (p_More == NULL) {
            b_Ok = 0;
            break;
        }
        p_Bytes = p_More;
        u_Got = fread(p_Bytes + u_Size, 1, 4096, h_File);
        u_Size += u_Got;
        if (u_Got < 4096) {
            b_Ok = !ferror(h_File);
            break;
        }
    }
    if (h_File != NULL)
        fclose(h_File);
    if (!b_Ok) {
        free(p_Bytes);
        return 0;
    }
    *bytes = p_Bytes;
    *size = u_Size;
    return 1;
}

/* Checks the entry stored under c_Name against the file at c_File, and
   prints one line on what it found. */
static int CheckEntry(const kvl_pack* p_Pack, const char* c_Name, const char* c_File) {
    const long i_Index = kvl_find(p_Pack, c_Name, strlen(c_Name));
    unsigned char* p_Expected = NULL;
    size_t u_Expected = 0;
    const unsigned char* p_View = NULL;
    unsigned char a_Block[5];
    size_t u_From = 0;
    int b_Same = 1;
    if (i_Index < 0) {
        printf("%s: not found\n", c_Name);
        return 1;
    }
    if (!ReadWhole(c_File, &p_Expected, &u_Expected)) {
        fprintf(stderr, "%s cannot be read\n", c_File);
        return 0;
    }
    p_View = kvl_view(p_Pack, (size_t)i_Index);
    if (kvl_size(p_Pack, (size_t)i_Index) != u_Expected || p_View == NULL ||
        (u_Expected > 0 && memcmp(p_View, p_Expected, u_Expected) != 0)) {
        printf("%s: entry %ld, its view differs from %s\n", c_Name, i_Index, c_File);
        free(p_Expected);
        return 0;
    }
    for (u_From = 0; b_Same && u_From < u_Expected; u_From += sizeof a_Block) {
        const size_t u_Size = u_Expected - u_From < sizeof a_Block ? u_Expected - u_From : sizeof a_Block;
        b_Same = kvl_read(p_Pack, (size_t)i_Index, u_From, a_Block, u_Size) == 0 &&
                 memcmp(a_Block, p_Expected + u_From, u_Size) == 0;
    }
    free(p_Expected);
    if (!b_Same) {
        printf("%s: entry %ld, its read differs from %s\n", c_Name, i_Index, c_File);
        return 0;
    }
    printf("%s: entry %ld, %lu bytes, the view and the read are the file's; a read past the end %s\n", c_Name, i_Index,
           (unsigned long)u_Expected,
           kvl_read(p_Pack, (size_t)i_Index, u_Expected, a_Block, 1) == -1 ? "fails" : "does not fail");
    return 1;
}

int main(int argc, char** argv) {
    char a_Fault[256];
    kvl_pack* p_Pack = NULL;
    size_t u_Index = 0;
    int b_Ok = 1;
    int i_Arg = 0;
    if (argc < 2 || argc % 2 != 0) {
        fprintf(stderr, "usage: consumer PACK [NAME FILE]...\n");
        return 2;
    }
    p_Pack = kvl_open(argv[1], a_Fault, sizeof a_Fault);
    if (p_Pack == NULL) {
        fprintf(stderr, "%s: %s\n", argv[1], a_Fault);
        return 1;
    }
    printf("%lu entries\n", (unsigned long)kvl_count(p_Pack));
    for (u_Index = 0; u_Index < kvl_count(p_Pack); ++u_Index) {
        size_t u_Length = 0;
        const char* c_Name = kvl_name(p_Pack, u_Index, &u_Length);
        printf("%lu\t%.*s\n", (unsigned long)kvl_size(p_Pack, u_Index), (int)u_Length, c_Name);
    }
    for (i_Arg = 2; i_Arg + 1 < argc; i_Arg += 2)
        b_Ok = CheckEntry(p_Pack, argv[i_Arg], argv[i_Arg + 1]) && b_Ok;
    kvl_close(p_Pack);
    return b_Ok ? 0 : 1;
}
