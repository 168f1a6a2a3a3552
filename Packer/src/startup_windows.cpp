// SPDX-License-Identifier: MIT
// How the C runtime starts the Windows program.
//
// On Windows the program, not the shell, expands wildcards. Setting
// _dowildcard switches on the C runtime's own expansion at start-up: an
// argument holding * or ? in its last path component becomes the names that
// match it, in the order the directory lists them, and one that matches
// nothing is passed on as typed. The manifest (kvlpack_windows.manifest)
// makes the arguments UTF-8.
#include <cstdio>

extern "C" {
int _dowildcard = -1;
}

namespace {

// The Windows C runtime buffers standard error when it is not a console, so
// that lines could be lost when the process is ended (by Ctrl+C, say) and
// come out late beside another program's. Unbuffered, as C has it and as it
// is elsewhere, every message is out as soon as it is printed. Standard error
// stays in text mode: its lines end in CR LF.
// It is set here, before main runs; setvbuf throws nothing.
const int i_Unbuffered = std::setvbuf(stderr, nullptr, _IONBF, 0);  // NOLINT(cert-err58-cpp)

}  // namespace
