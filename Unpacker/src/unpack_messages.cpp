// SPDX-License-Identifier: MIT
#include "unpack_messages.h"

#include <cstdio>

#include "name_escape.h"

void SayPackFile(const char* c_Head, const char* c_PackName, const PackFault& str_Fault) {
    // For Open and Misuse the line stops after the pack's name; every other kind adds
    // str_Fault.Text.
    bool b_Reason = str_Fault.Kind != PackFaultKind::Open && str_Fault.Kind != PackFaultKind::Misuse;
    // The 32 bytes beyond Text leave room for the quote, colon and ending around it, so even a
    // full Text is not cut.
    char a_Tail[sizeof str_Fault.Text + 32];
    std::snprintf(a_Tail, sizeof a_Tail, "': %s!\n", str_Fault.Text);
    SayNamed(c_Head, c_PackName, b_Reason ? a_Tail : "'!\n");
}

void SayFault(const char* c_PackName, const PackFault& str_Fault) {
    switch (str_Fault.Kind) {
    case PackFaultKind::Missing:
    case PackFaultKind::Folder:
    case PackFaultKind::NoPermission:
    case PackFaultKind::NotAFile:
    case PackFaultKind::Open:
    case PackFaultKind::Misuse:
        SayPackFile("KVL:\tCan not open pack '", c_PackName, str_Fault);
        return;
    case PackFaultKind::Read:
    case PackFaultKind::Shrank:
        SayPackFile("KVL:\tCan not read pack '", c_PackName, str_Fault);
        return;
    case PackFaultKind::Memory:
        std::fputs("KVL:\tNot enough memory, aborting!\n", stderr);
        return;
    // Invalid leaves the switch for the line below, where Text continues the sentence after "is".
    case PackFaultKind::Invalid:
    case PackFaultKind::None:
        break;
    }
    char a_Tail[sizeof str_Fault.Text + 32];
    // The text starts "not a pack: ".
    std::snprintf(a_Tail, sizeof a_Tail, "' is %s!\n", str_Fault.Text);
    SayNamed("KVL:\tPack '", c_PackName, a_Tail);
}

void SayPackChecked(const char* c_PackName, const Korvel32& str_Pack) {
    // With a 32-bit count and a 64-bit size the tail needs at most 79 bytes: 48 of wording, 10 and
    // 20 digits, and the final zero.
    char a_Tail[96];
    std::snprintf(a_Tail, sizeof a_Tail, "' has a whole header and table: %u files, %lu bytes!\n",
                  static_cast<unsigned>(str_Pack.FilesCount), static_cast<unsigned long>(str_Pack.FilesSize));
    SayNamed("KVL:\tPack '", c_PackName, a_Tail);
}

bool OutputWritten() {
    // The flush brings out errors of bytes still buffered; ferror remembers a write that failed
    // earlier, even if this flush succeeds.
    if (std::fflush(stdout) == 0 && std::ferror(stdout) == 0)
        return true;
    std::fputs("KVL:\tCan not write to standard output!\n", stderr);
    return false;
}
