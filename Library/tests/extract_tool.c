/* SPDX-License-Identifier: MIT */
/*
 * A user's C program that extracts a pack through kvl_extract alone, with
 * kvlunpack's options and its lines:
 *     kvl_extract_tool [-o] [-S] [-v] [-C DIR] [-j N] PACK [NAME...]
 * Each report with a reason is a line "KVL:", a tab and the reason on
 * standard error, each extracted path (-v) a line on standard output; the
 * exit status is kvlunpack's. The end-to-end tables of extraction run it
 * beside kvlunpack, so that the library's results are held to the program's.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <kvlpack/kvlpack.h>

static void Report(void* context, long index, enum kvl_outcome outcome, const char* path, const char* reason) {
    (void)index;
    if (outcome == KVL_EXTRACTED && *(const int*)context)
        printf("%s\n", path);
    if (reason != NULL) {
        fflush(stdout);
        fprintf(stderr, "KVL:\t%s\n", reason);
    }
}

int main(int argc, char** argv) {
    struct kvl_extract_options options;
    const char* folder = ".";
    int verbose = 0;
    int i = 1;
    char fault[1024];
    kvl_pack* pack;
    int status;
    memset(&options, 0, sizeof options);
    options.size = sizeof options;
    for (; i < argc && argv[i][0] == '-'; ++i) {
        if (strcmp(argv[i], "-o") == 0) {
            options.replace = 1;
        } else if (strcmp(argv[i], "-S") == 0) {
            options.sync = 1;
        } else if (strcmp(argv[i], "-v") == 0) {
            verbose = 1;
        } else if (strcmp(argv[i], "-C") == 0 && i + 1 < argc) {
            folder = argv[++i];
        } else if (strcmp(argv[i], "-j") == 0 && i + 1 < argc) {
            options.jobs = (unsigned)strtoul(argv[++i], NULL, 10);
        } else {
            fprintf(stderr, "KVL:\tUnknown option '%s'!\n", argv[i]);
            return 2;
        }
    }
    if (i >= argc) {
        fputs("KVL:\tA pack must be named!\n", stderr);
        return 2;
    }
    pack = kvl_open(argv[i], fault, sizeof fault);
    if (pack == NULL) {
        fprintf(stderr, "KVL:\tCan not open pack '%s': %s!\n", argv[i], fault);
        return 1;
    }
    if (i + 1 < argc) {
        options.names = (const char* const*)(argv + i + 1);
        options.names_count = (size_t)(argc - i - 1);
    }
    status = kvl_extract(pack, folder, &options, Report, &verbose, fault, sizeof fault);
    kvl_close(pack);
    if (status < 0)
        fprintf(stderr, "KVL:\t%s\n", fault);
    if (fflush(stdout) != 0)
        return 1;
    return status == 0 ? 0 : 1;
}
