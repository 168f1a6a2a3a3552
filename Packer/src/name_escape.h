// SPDX-License-Identifier: MIT
// Names in the lines both programs print.
//
// A name that holds control bytes (below 0x20, and 0x7F) is shown with them
// escaped as \n, \t, \r or \xHH, and with its backslashes doubled so that the
// escapes read back unambiguously: no name can break a line, forge one, or
// reach the terminal raw. Any other name is printed exactly as it is.
#ifndef KVL_NAME_ESCAPE_H
#define KVL_NAME_ESCAPE_H

#include <cstddef>
#include <cstdio>

// Writes c_Head, the u_NameSize bytes of p_Name and c_Tail to h_Out, in one
// write unless the escaped name is very long. c_Head and c_Tail are the
// program's own short texts, under 256 bytes each.
void PutNamed(std::FILE* h_Out, const char* c_Head, const char* p_Name, std::size_t u_NameSize, const char* c_Tail);

// PutNamed to standard error, for a zero-terminated name.
void SayNamed(const char* c_Head, const char* c_Name, const char* c_Tail);

#endif
