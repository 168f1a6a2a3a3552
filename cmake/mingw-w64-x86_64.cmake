# SPDX-License-Identifier: MIT
# Cross build for 64-bit Windows with Debian's mingw-w64 compilers (the
# "posix" thread model of g++-mingw-w64-x86-64-posix). Programs built with it
# run here under wine; see CMAKE_CROSSCOMPILING_EMULATOR in the top-level
# CMakeLists.txt.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(KVL_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${KVL_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KVL_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${KVL_MINGW_TRIPLE}-windres)

# Libraries and headers come from the cross sysroot only; programs the build
# runs (compilers, wine) come from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${KVL_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
