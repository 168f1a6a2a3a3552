// SPDX-License-Identifier: MIT
// Probing and reading the files to be packed, by kvlpack and by the
// library's writer.
//
// Only regular files are packed. The probe looks at a name without opening
// it, so that a directory, a FIFO, a socket or a device is refused before it
// could make the program wait. A file is then read whole into memory, and the
// read makes sure that the file ended where its size said it would.
#ifndef KVL_INPUT_FILE_H
#define KVL_INPUT_FILE_H

#include <cstddef>
#include <cstdint>

#include "pack_format.h"

// True when c_FileName names a regular file that we may open for reading; its
// size goes to u8_Size. Nothing is opened or read.
bool FileExists(const char* c_FileName, byte8& u8_Size);

// A file opened for reading: the platform's own handle, held as an integer.
struct InputFile {
    std::intptr_t Handle = -1;
};

// Opens c_FileName for reading in binary mode. False when it cannot be opened.
bool OpenInput(const char* c_FileName, InputFile& str_File);

enum class ReadOutcome {
    Whole,   // exactly the bytes asked for, and then the end of the file
    Short,   // the file ended first, or reading it failed
    Longer,  // the file holds more bytes than were asked for
};

// Reads u4_Size bytes from str_File into p_Into, then makes sure that the file
// ends there: a file that grew since its size was taken, or that reports a
// smaller size than it holds, is Longer. p_Into may be null when u4_Size is 0.
ReadOutcome ReadInput(InputFile& str_File, byte* p_Into, byte4 u4_Size);

// Reads the next u_Size bytes of str_File into p_Into, for a file read a part
// at a time; the last part is read with ReadInput, which makes sure the file
// ends there. False when the file ends first or reading it fails.
bool ReadInputPart(InputFile& str_File, byte* p_Into, std::size_t u_Size);

// Closes str_File. A failed close changes nothing that was read, so it is not
// reported.
void CloseInput(InputFile& str_File);

#endif
