// SPDX-License-Identifier: MIT
// kvlunpack's command line: what a run is asked to do, read and checked
// before the pack is opened, and the sizes a run goes by where the command
// line says nothing.
#ifndef KVL_UNPACK_OPTIONS_H
#define KVL_UNPACK_OPTIONS_H

#include <cstddef>

// The content is printed a block at a time: peak memory does not depend on
// the size of a file.
const std::size_t c_BlockSize = std::size_t(1) << 20;

// What a run does: extraction unless -l, -t or -p says otherwise.
enum class Command { Extract, List, Test, Print };

// What the command line asks for; the operands point into argv.
struct Options {
    Command Mode = Command::Extract;
    bool ModeGiven = false;
    bool Verbose = false;
    bool Raw = false;  // -0: names as stored, each ended by a zero byte
    bool Overwrite = false;
    bool Sync = false;  // -S: each file on disk before it takes its name
    const char* Folder = ".";
    bool FolderGiven = false;
    std::size_t Workers = 0;  // 0: one per processor, at most 8
    const char* PackName = nullptr;
    const char* ListFolder = nullptr;  // -l's FOLDER operand; null lists every entry
    char** Names = nullptr;            // the NAME operands of -p and of extraction
    int NameCount = 0;
};

// Fills str_Options from the command line, or says what is wrong with it and
// returns false. i_Exit is set when the run ends here (--help, --version).
bool ParseOptions(int argc, char** argv, Options& str_Options, int& i_Exit);

#endif
