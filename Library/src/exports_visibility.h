// SPDX-License-Identifier: MIT
// Read first by every source of the library where symbols have a visibility
// (ELF and Mach-O; CMake passes it with -include). The library is compiled
// with hidden visibility, so that a shared library built from it exports
// nothing by accident; the interface's own declarations are read here, once
// and before anything else, with default visibility, so that its functions
// are the ones the linker may export, and the installed headers need no
// macro to say so. Which of them are exported is the linker's list, one file
// per platform (exports_linux.map, exports_macos.txt; exports_windows.def on
// Windows, where this file is not read).
#pragma once

#pragma GCC visibility push(default)
#include <kvlpack/kvlpack.h>
#include <kvlpack/kvlpack.hpp>
#pragma GCC visibility pop
