# SPDX-License-Identifier: MIT
# What making the Debian packages needs beside the compiler and CMake: file
# (which cpack asks what each installed file is), dpkg-shlibdeps of dpkg-dev
# (which computes the packages' dependencies) and readelf of binutils (which
# reads the shared library's SONAME for its shlibs file). The deb preset
# reads this when it configures, so that a machine that lacks one fails at
# once, naming the Debian packages to install, rather than after the build
# or with a package whose dependencies are empty. `cmake -P` runs it alone.
set(s_Missing "")
foreach(s_Pair file:file dpkg-shlibdeps:dpkg-dev dpkg-deb:dpkg readelf:binutils)
  string(REPLACE ":" ";" a_Pair ${s_Pair})
  list(GET a_Pair 0 s_Program)
  list(GET a_Pair 1 s_Package)
  find_program(KVL_HAS_${s_Program} ${s_Program})
  if(NOT KVL_HAS_${s_Program})
    list(APPEND s_Missing ${s_Package})
  endif()
  unset(KVL_HAS_${s_Program} CACHE)
endforeach()
if(s_Missing)
  list(JOIN s_Missing " " s_Missing)
  message(FATAL_ERROR "The Debian packages cannot be made here: install the Debian packages ${s_Missing} "
                      "(apt-get install ${s_Missing}, as root)")
endif()
