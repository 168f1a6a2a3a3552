// SPDX-License-Identifier: MIT
// Packs the files named on the command line into out.kvl through the
// library's writer, kvl_writer_add_file, each under its own name, as kvlpack
// packs them: the benchmark times the two side by side, on the same files.
// Prints the fault and exits 1 when the pack cannot be written.
//
// Usage: writer_pack FILE...
#include <cstdio>
#include <cstring>

#include <kvlpack/kvlpack.h>

int main(int argc, char** argv) {
    char fault[1024];
    kvl_writer* writer = kvl_writer_open("out.kvl", fault, sizeof fault);
    if (writer == nullptr) {
        std::fprintf(stderr, "writer_pack: %s\n", fault);
        return 1;
    }
    for (int i = 1; i < argc; ++i) {
        if (kvl_writer_add_file(writer, argv[i], std::strlen(argv[i]), argv[i]) != 0) {
            std::fprintf(stderr, "writer_pack: %s\n", kvl_writer_fault(writer));
            kvl_writer_discard(writer);
            return 1;
        }
    }
    if (kvl_writer_commit(writer, fault, sizeof fault) != 0) {
        std::fprintf(stderr, "writer_pack: %s\n", fault);
        return 1;
    }
    return 0;
}
