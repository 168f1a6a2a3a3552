// SPDX-License-Identifier: MIT
// Where a stored name is extracted to, below the chosen folder.
//
// Names are stored exactly as they were given to kvlpack, so a pack may hold
// "../shared/x.txt", "/home/me/notes.txt", "docs\a.txt" or "C:\work\b.bin".
// This is decided on the name alone, with no system call, so that every
// hostile name is a test on memory: the platform's file only creates what
// this allowed.
#ifndef KVL_EXTRACT_PATH_H
#define KVL_EXTRACT_PATH_H

#include <cstddef>

// The longest path a stored name can become (a name is at most 128 bytes),
// with its terminating zero.
const std::size_t c_ExtractPathSize = 129;

enum class PathVerdict {
    Allowed,
    Empty,        // nothing is left once the leading parts are removed
    Folder,       // the name ends in a separator or a "." component: a folder
    ClimbsOut,    // a ".." component remains after the leading ones
    WindowsName,  // a component Windows cannot hold or would misread
};

struct ExtractPath {
    PathVerdict Verdict = PathVerdict::Empty;
    // The relative path, components joined by '/', none of them empty, "."
    // or ".."; zero-terminated. Set when Allowed.
    char Path[c_ExtractPathSize] = {};
    // The leading part removed from the name (a drive such as "C:", separators,
    // and "." and ".." components), as stored; zero-terminated, empty when
    // nothing was removed.
    char Removed[c_ExtractPathSize] = {};
};

// Turns the u_Size bytes of the stored name p_Name into a path below the
// folder. Both '/' and '\' separate components. A leading drive, leading
// separators and leading "." and ".." components are removed; "." components
// later on are dropped; what is left must be non-empty, must not end in a
// separator and must hold no ".." component. With b_WindowsRules, each
// component must also be one Windows can hold: no device name (CON, PRN, AUX,
// NUL, COM1-COM9, LPT1-LPT9, in any case, with any extension), none of
// < > : " | ? * or a control byte, no trailing dot or space.
ExtractPath MapStoredName(const char* p_Name, std::size_t u_Size, bool b_WindowsRules);

#endif
