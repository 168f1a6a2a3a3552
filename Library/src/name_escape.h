// SPDX-License-Identifier: MIT
// Names in the lines both programs print.
//
// A name is printed exactly as it is unless it holds something a terminal
// would act on or hide, something that shows as nothing, or something that
// reads as an escape: a control byte (below 0x20, 0x7F, and the C1 controls
// U+0080 to U+009F), a line or paragraph separator (U+2028, U+2029), a
// default-ignorable character (the bidirectional formats such as U+202E,
// zero-width spaces and joiners, the soft hyphen, fillers such as U+3164,
// the variation selectors U+FE00 to U+FE0F and U+E0100 to U+E01EF, the tag
// characters U+E0000 to U+E007F), a noncharacter (U+FDD0 to U+FDEF, and the
// last two code points of every plane, such as U+FFFE), a byte that is not
// part of a well-formed UTF-8 character, or a backslash followed by n, t, r,
// x or another backslash. Such a name is shown escaped: \n, \t and \r, every
// other such byte as \x and two lower-case hexadecimal digits, and every
// backslash doubled. So no name can break a line, forge one or reach the
// terminal raw, any UTF-8 name without those characters reads as it is
// (accents, CJK and emoji alike, but for an emoji sequence held together by
// a joiner or a variation selector), and no two names are shown alike: a
// line holds \n, \t, \r, \x or \\ exactly when its name was escaped.
#ifndef KVL_NAME_ESCAPE_H
#define KVL_NAME_ESCAPE_H

#include <cstddef>
#include <cstdio>

// Writes c_Head, the u_NameSize bytes of p_Name and c_Tail to h_Out, in one
// write unless the escaped name is very long. c_Head and c_Tail are the
// program's own short texts, under 256 bytes each.
void PutNamed(std::FILE* h_Out, const char* c_Head, const char* p_Name, std::size_t u_NameSize, const char* c_Tail);

// The text c_Head, the escaped u_NameSize bytes of p_Name, c_Tail, in one
// zero-terminated string the caller frees with free(); null when there is
// not enough memory.
char* NamedText(const char* c_Head, const char* p_Name, std::size_t u_NameSize, const char* c_Tail);

// PutNamed to standard error, for a zero-terminated name.
void SayNamed(const char* c_Head, const char* c_Name, const char* c_Tail);

#endif
