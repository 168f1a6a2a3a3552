/* SPDX-License-Identifier: MIT */
/*
 * A user's C program over the installed library, built as C99 with every
 * warning an error: it opens the pack named first on its command line, lists
 * its entries (size, a tab, the name), then for each NAME FILE pair that
 * follows finds NAME and checks that the entry's view and its read, made in
 * small blocks as a program streaming a large entry would, are FILE's bytes.
 * Then it writes the pack's entries again, as a program that makes packs
 * would: into from-memory.kvl from their bytes in place, and into
 * from-files.kvl from the files their names give, relative to the current
 * folder; it opens each pack it wrote and finds every name there.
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

/* Writes the entries of p_Pack to c_Path, from their bytes in place or from
   the files their names give, then opens what it wrote and finds every name
   where p_Pack has it; prints one line on what it wrote. */
static int WriteAgain(const kvl_pack* p_Pack, const char* c_Path, int b_FromFiles) {
    char a_Fault[1024];
    kvl_writer* p_Writer = kvl_writer_open(c_Path, a_Fault, sizeof a_Fault);
    kvl_pack* p_Written = NULL;
    size_t u_Index = 0;
    size_t u_Found = 0;
    if (p_Writer == NULL) {
        fprintf(stderr, "%s: %s\n", c_Path, a_Fault);
        return 0;
    }
    for (u_Index = 0; u_Index < kvl_count(p_Pack); ++u_Index) {
        size_t u_Length = 0;
        const char* c_Name = kvl_name(p_Pack, u_Index, &u_Length);
        char a_File[129];
        int i_Added = 0;
        memcpy(a_File, c_Name, u_Length);
        a_File[u_Length] = '\0';
        i_Added = b_FromFiles ? kvl_writer_add_file(p_Writer, c_Name, u_Length, a_File)
                              : kvl_writer_add(p_Writer, c_Name, u_Length, kvl_view(p_Pack, u_Index),
                                               kvl_size(p_Pack, u_Index));
        if (i_Added != 0) {
            fprintf(stderr, "%s: %s\n", a_File, kvl_writer_fault(p_Writer));
            kvl_writer_discard(p_Writer);
            return 0;
        }
    }
    if (kvl_writer_commit(p_Writer, a_Fault, sizeof a_Fault) != 0) {
        fprintf(stderr, "%s: %s\n", c_Path, a_Fault);
        return 0;
    }
    p_Written = kvl_open(c_Path, a_Fault, sizeof a_Fault);
    if (p_Written == NULL) {
        fprintf(stderr, "%s: %s\n", c_Path, a_Fault);
        return 0;
    }
    for (u_Index = 0; u_Index < kvl_count(p_Pack); ++u_Index) {
        size_t u_Length = 0;
        const char* c_Name = kvl_name(p_Pack, u_Index, &u_Length);
        u_Found += kvl_find(p_Written, c_Name, u_Length) == kvl_find(p_Pack, c_Name, u_Length);
    }
    printf("%s: written from %s, %lu entries, %lu of %lu names found where the pack has them\n", c_Path,
           b_FromFiles ? "files" : "memory", (unsigned long)kvl_count(p_Written), (unsigned long)u_Found,
           (unsigned long)kvl_count(p_Pack));
    kvl_close(p_Written);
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
    b_Ok = WriteAgain(p_Pack, "from-memory.kvl", 0) && WriteAgain(p_Pack, "from-files.kvl", 1) && b_Ok;
    kvl_close(p_Pack);
    return b_Ok ? 0 : 1;
}
