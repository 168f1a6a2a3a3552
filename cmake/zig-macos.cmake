# SPDX-License-Identifier: MIT
# Cross build for macOS with zig's C and C++ compilers, which carry the macOS
# headers and C++ library and link Mach-O programs themselves. Nothing here
# runs a macOS program: the build compiles and links only.
#
# KVL_MACOS_ARCH chooses the processor, x86_64 or arm64. zig 0.11 must be on
# PATH; the small wrappers in zig-macos/ adapt it to what CMake asks of a
# compiler, an archiver and a strip tool.
set(CMAKE_SYSTEM_NAME Darwin)
if(NOT KVL_MACOS_ARCH)
  set(KVL_MACOS_ARCH x86_64)
endif()
# The checks that CMake compiles on the side see the same choice.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES KVL_MACOS_ARCH)
set(CMAKE_SYSTEM_PROCESSOR ${KVL_MACOS_ARCH})
if(KVL_MACOS_ARCH STREQUAL "arm64")
  set(s_ZigArch aarch64)
elseif(KVL_MACOS_ARCH STREQUAL "x86_64")
  set(s_ZigArch x86_64)
else()
  message(FATAL_ERROR "KVL_MACOS_ARCH is x86_64 or arm64, not '${KVL_MACOS_ARCH}'")
endif()

find_program(KVL_ZIG zig REQUIRED)

set(s_Wrappers ${CMAKE_CURRENT_LIST_DIR}/zig-macos)
set(CMAKE_C_COMPILER ${s_Wrappers}/cc)
set(CMAKE_CXX_COMPILER ${s_Wrappers}/c++)
set(CMAKE_C_COMPILER_TARGET ${s_ZigArch}-macos)
set(CMAKE_CXX_COMPILER_TARGET ${s_ZigArch}-macos)
set(CMAKE_AR ${s_Wrappers}/ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${s_Wrappers}/ranlib CACHE FILEPATH "")
set(CMAKE_STRIP ${s_Wrappers}/strip CACHE FILEPATH "")
# CMake asks for this tool for every Darwin build, though nothing here
# changes an install name.
find_program(CMAKE_INSTALL_NAME_TOOL NAMES llvm-install-name-tool-14 llvm-install-name-tool REQUIRED)

# Nothing is looked up on the host: zig brings the headers and libraries.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
