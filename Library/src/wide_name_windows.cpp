// SPDX-License-Identifier: MIT
#include "wide_name.h"

#include <windows.h>

bool WidenName(const char* c_Name, wchar_t* w_Out) {
    // Invalid UTF-8 is refused rather than replaced, which could name another file.
    return c_Name[0] != '\0' &&
           MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, c_Name, -1, w_Out, static_cast<int>(c_WideNameMax)) > 0;
}
