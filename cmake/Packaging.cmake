# SPDX-License-Identifier: MIT
# What is installed beside the programs and the reader library, and the
# Debian package made from them (cmake --workflow --preset deb makes
# build-deb/kvlpack_<version>_<arch>.deb).
#
# Every file is made so that its bytes depend on the sources alone: gzip -n
# leaves the name and time out of its header, and the package takes its
# times from SOURCE_DATE_EPOCH where that is set.

# The manual pages, gzipped.
foreach(s_Page kvlpack.1 kvlunpack.1)
  add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/${s_Page}.gz
                     COMMAND gzip -9nc ${PROJECT_BINARY_DIR}/${s_Page} > ${PROJECT_BINARY_DIR}/${s_Page}.gz
                     DEPENDS ${PROJECT_BINARY_DIR}/${s_Page})
endforeach()

# The changelog in the form Debian reads.
add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/changelog.gz
                   COMMAND ${CMAKE_COMMAND} -DCHANGELOG=${PROJECT_SOURCE_DIR}/CHANGELOG.md
                           "-DMAINTAINER=${KVL_MAINTAINER}" -DOUTPUT=${PROJECT_BINARY_DIR}/changelog.gz
                           -P ${PROJECT_SOURCE_DIR}/cmake/DebianChangelog.cmake
                   DEPENDS ${PROJECT_SOURCE_DIR}/CHANGELOG.md ${PROJECT_SOURCE_DIR}/cmake/DebianChangelog.cmake
                   VERBATIM)
add_custom_target(kvlpack_docs ALL DEPENDS ${PROJECT_BINARY_DIR}/kvlpack.1.gz ${PROJECT_BINARY_DIR}/kvlunpack.1.gz
                                           ${PROJECT_BINARY_DIR}/changelog.gz)

# The licence in Debian's machine-readable copyright form: its text without
# the title and the copyright line, each line indented, blank lines as " .".
file(READ ${PROJECT_SOURCE_DIR}/LICENSE s_Licence)
string(REGEX REPLACE "^MIT License\n\nCopyright[^\n]*\n\n" "" s_Licence "${s_Licence}")
string(REGEX REPLACE "\n$" "" s_Licence "${s_Licence}")
string(REPLACE "\n\n" "\n.\n" s_Licence "${s_Licence}")
string(REPLACE "\n" "\n " s_Licence "${s_Licence}")
file(WRITE ${PROJECT_BINARY_DIR}/copyright
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: kvlpack
Upstream-Contact: ${KVL_MAINTAINER}

Files: *
Copyright: 2026 the kvlpack authors
License: MIT

License: MIT
 ${s_Licence}
")

install(FILES ${PROJECT_BINARY_DIR}/kvlpack.1.gz ${PROJECT_BINARY_DIR}/kvlunpack.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_BINARY_DIR}/changelog.gz ${PROJECT_BINARY_DIR}/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_PACKAGE_NAME kvlpack)
set(CPACK_PACKAGE_CONTACT "${KVL_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
# The long description is wrapped within 80 columns.
set(CPACK_PACKAGE_DESCRIPTION "kvlpack reads every file named on its command line whole and writes
them into one pack, out.kvl, in the current directory: a 20-byte header,
a 136-byte table entry per file (its name as given, its size and where
its bytes lie), then the contents of all files end to end. It prints a
few fixed lines on standard error, exits 0 when the pack was saved and 1
on any failure, and never loses an existing pack on a failed run.
.
kvlunpack extracts, lists, checks and prints the files of a pack. The
package also holds the reader library that both programs use, for
programs of one's own: the static libkvlpack.a, its headers <kvlpack/kvlpack.h>
(C) and <kvlpack/kvlpack.hpp> (C++), a CMake package (kvlpack, target
kvlpack::reader) and kvlpack.pc for pkg-config.")
# The package holds everything installed but the shared library (the install
# component "shared"): Debian ships a shared library in a package of its own,
# named after its SONAME (libkvlpack1), with a symbols file and the ldconfig
# trigger, and its link and headers in a -dev package; one package holding
# it would be a package whose name does not match its SONAME. The static
# library serves programs built against the package.
set(CPACK_INSTALL_CMAKE_PROJECTS "${PROJECT_BINARY_DIR};kvlpack;Unspecified;/")
# A Debian package where there is dpkg; a tarball of the installed files on macOS.
if(APPLE)
  set(CPACK_GENERATOR TGZ)
else()
  set(CPACK_GENERATOR DEB)
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
# The Debian package is made only from a build configured for /usr.
set(CPACK_KVL_INSTALL_PREFIX "${CMAKE_INSTALL_PREFIX}")
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/CPackChecks.cmake)
include(CPack)
