// SPDX-License-Identifier: MIT
// How the C runtime starts the Windows kvlunpack.
//
// Standard output carries files' bytes, and standard input a pack's (for the
// pack named "-"): both are switched to binary mode before main runs, so that
// no byte is translated (LF to CR LF, or Ctrl+Z). Standard
// error stays in text mode, its lines ending in CR LF as kvlpack's do, and is
// unbuffered, as C has it. No wildcard is expanded: the operands are a pack
// and names stored in it.
#include <fcntl.h>
#include <io.h>

#include <cstdio>

namespace {

const int i_Binary = _setmode(_fileno(stdout), _O_BINARY);          // NOLINT(cert-err58-cpp)
const int i_BinaryIn = _setmode(_fileno(stdin), _O_BINARY);         // NOLINT(cert-err58-cpp)
const int i_Unbuffered = std::setvbuf(stderr, nullptr, _IONBF, 0);  // NOLINT(cert-err58-cpp)

}  // namespace
