// SPDX-License-Identifier: MIT
// Where the programs and documents under test are, as the build gives them.
// Each test program gets them from a small source the build writes for it
// (kvl_program_paths in this folder's CMakeLists.txt), so that only that
// source depends on where the build is: the tests' own sources then compile
// alike in every build folder, and a compiler cache serves them to any clone.
// What a test program is not given is "".
#ifndef KVL_PROGRAM_PATHS_H
#define KVL_PROGRAM_PATHS_H

namespace kvltest {

extern const char* const c_KvlpackPath;       // the kvlpack under test
extern const char* const c_KvlunpackPath;     // the kvlunpack under test
extern const char* const c_KvlpackLauncher;   // what runs them, where they are Windows programs (wine)
extern const char* const c_HelperPath;        // the Windows helper that runs kvlpack beside another program
extern const char* const c_DocsDir;           // the documents, docs/
extern const char* const c_CasefoldFsPath;    // the FUSE file system that folds names, where it is built
extern const char* const c_ReadmeLoaderPath;  // the README's C++ loader, built from the README
extern const char* const c_Version;           // the version the build gives everything it makes
extern const char* const c_ExtractorPath;     // the C program that extracts through kvl_extract

}  // namespace kvltest

#endif
