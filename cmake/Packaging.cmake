# SPDX-License-Identifier: MIT
# What is installed beside the programs and the library, and the Debian
# packages made from them (cmake --workflow --preset deb makes
# build-deb/kvlpack_<version>_<arch>.deb and the three others below).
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

# cmake --build BUILD --target uninstall removes what cmake --install of
# BUILD installed.
add_custom_target(uninstall COMMAND ${CMAKE_COMMAND} -DMANIFEST=${PROJECT_BINARY_DIR}/install_manifest.txt
                                    -P ${PROJECT_SOURCE_DIR}/cmake/Uninstall.cmake
                  VERBATIM)

# The Debian packages, one per group of install components, as Debian ships
# a library:
#   kvlpack          the programs, their manual pages (component Unspecified)
#   libkvlpack1      libkvlpack.so.1, named after its SONAME, with its shlibs
#                    file and the ldconfig trigger (component shared)
#   libkvlpack-dev   the headers, libkvlpack.a, the libkvlpack.so link,
#                    kvlpack.pc and the CMake package (dev, shared-dev)
#   python3-kvlpack  the Python package, over libkvlpack1's library (python)
# Each holds the changelog and copyright under /usr/share/doc/NAME/. The
# Python package and the other packages' documents are installed only into
# a package (EXCLUDE_FROM_ALL): cmake --install of the whole build installs
# neither.
set(KVL_DEB_PACKAGES kvlpack libkvlpack1 libkvlpack-dev python3-kvlpack)
set(KVL_DEB_COMPONENTS Unspecified shared dev python)
foreach(s_Package s_Component IN ZIP_LISTS KVL_DEB_PACKAGES KVL_DEB_COMPONENTS)
  if(NOT s_Package STREQUAL "kvlpack")
    install(FILES ${PROJECT_BINARY_DIR}/changelog.gz ${PROJECT_BINARY_DIR}/copyright
            DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${s_Package} COMPONENT ${s_Component} EXCLUDE_FROM_ALL)
  endif()
endforeach()
# Debian's python3 finds the package in /usr/lib/python3/dist-packages, and it
# loads libkvlpack.so.1 by its name, as libkvlpack1 installs it.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/Python/kvlpack DESTINATION lib/python3/dist-packages COMPONENT python
        EXCLUDE_FROM_ALL FILES_MATCHING PATTERN "*.py" PATTERN "py.typed" PATTERN "__pycache__" EXCLUDE)

# The deb preset sets KVL_DEBIAN_PACKAGES: the tools the packages need are
# checked as it configures.
option(KVL_DEBIAN_PACKAGES "Configure the build that makes the Debian packages" OFF)
if(KVL_DEBIAN_PACKAGES)
  include(${PROJECT_SOURCE_DIR}/cmake/DebianTools.cmake)
endif()
if(BUILD_TESTING AND CMAKE_SYSTEM_NAME STREQUAL "Linux" AND NOT CMAKE_CROSSCOMPILING)
  # On a machine without them (here: a PATH that holds none of them), the
  # check fails naming every Debian package to install, and nothing else.
  add_test(NAME DebianPackagesNameWhatTheyLack
           COMMAND sh -c "out=$(PATH=/nonexistent \"$1\" -P \"$2\" 2>&1) && exit 1
                          expected='  The Debian packages cannot be made here: install the Debian packages file
  dpkg-dev dpkg binutils (apt-get install file dpkg-dev dpkg binutils, as
  root)'
                          [ \"$(printf '%s\\n' \"$out\" | sed '1d')\" = \"$expected\" ] || { echo \"$out\"; exit 1; }"
                   sh ${CMAKE_COMMAND} ${PROJECT_SOURCE_DIR}/cmake/DebianTools.cmake)
endif()

set(CPACK_PACKAGE_NAME kvlpack)
set(CPACK_PACKAGE_CONTACT "${KVL_MAINTAINER}")
# Each package's description starts with its own summary line.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "")
set(s_About "kvlpack reads every file named on its command line whole and writes
them into one pack, out.kvl, in the current directory: a 20-byte header,
a 136-byte table entry per file (its name as given, its size and where
its bytes lie), then the contents of all files end to end.")
# The long descriptions are wrapped within 80 columns.
set(CPACK_DEBIAN_PROGRAMS_DESCRIPTION "${PROJECT_DESCRIPTION}
${s_About} It prints a
few fixed lines on standard error, exits 0 when the pack was saved and 1
on any failure, and never loses an existing pack on a failed run.
.
kvlunpack extracts, lists, checks and prints the files of a pack.")
set(CPACK_DEBIAN_LIBRARY_DESCRIPTION "Library that reads and writes kvlpack's packs
${s_About}
.
This package holds the shared library, libkvlpack.so.1, with its C
interface and a C++ layer over it: it opens a pack with every check of
the format, finds an entry by its name, gives its bytes in place, and
writes packs byte for byte as kvlpack does.")
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION "Library that reads and writes kvlpack's packs (development files)
${s_About}
.
This package holds what programs are built against: the headers
<kvlpack/kvlpack.h> (C) and <kvlpack/kvlpack.hpp> (C++), the static
libkvlpack.a, the libkvlpack.so link, kvlpack.pc for pkg-config and a
CMake package (kvlpack, targets kvlpack::kvlpack and
kvlpack::kvlpack_shared).")
set(CPACK_DEBIAN_PYTHON_DESCRIPTION "Python package that reads and writes kvlpack's packs
${s_About}
.
This package holds the Python package kvlpack, over the shared library
of libkvlpack1: kvlpack.open reads a pack in place, kvlpack.write and
kvlpack.Writer write one.")
# A Debian package where there is dpkg; a tarball of the installed files on macOS.
if(APPLE)
  set(CPACK_GENERATOR TGZ)
else()
  set(CPACK_GENERATOR DEB)
endif()
set(CPACK_DEB_COMPONENT_INSTALL ON)
include(CPackComponent)
set(CPACK_COMPONENTS_ALL Unspecified shared dev shared-dev python)
cpack_add_component_group(programs)
cpack_add_component_group(library)
cpack_add_component_group(development)
cpack_add_component_group(python)
cpack_add_component(Unspecified GROUP programs)
cpack_add_component(shared GROUP library)
cpack_add_component(dev GROUP development)
cpack_add_component(shared-dev GROUP development)
cpack_add_component(python GROUP python)
set(CPACK_DEBIAN_PROGRAMS_PACKAGE_NAME kvlpack)
set(CPACK_DEBIAN_LIBRARY_PACKAGE_NAME libkvlpack1)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libkvlpack-dev)
set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-kvlpack)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PROGRAMS_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_LIBRARY_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
# dpkg-shlibdeps computes what the binaries need; the shared library gets a
# shlibs file (a program built against 1.4.0 needs libkvlpack1 1.4.0 or
# later) and the ldconfig trigger.
set(CPACK_DEBIAN_PROGRAMS_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_LIBRARY_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
# The maintainer scripts of the two packages that have some, in
# cmake/debian/PACKAGE/: the library's trigger, and the bytecode of the
# Python package compiled when it is installed and removed before it goes.
set(s_Scripts ${PROJECT_SOURCE_DIR}/cmake/debian)
set(CPACK_DEBIAN_LIBRARY_PACKAGE_CONTROL_EXTRA ${s_Scripts}/libkvlpack1/triggers ${s_Scripts}/libkvlpack1/postinst
    ${s_Scripts}/libkvlpack1/postrm)
set(CPACK_DEBIAN_PYTHON_PACKAGE_CONTROL_EXTRA ${s_Scripts}/python3-kvlpack/postinst ${s_Scripts}/python3-kvlpack/prerm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "libkvlpack1 (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS "python3:any, libkvlpack1 (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_PYTHON_PACKAGE_ARCHITECTURE all)
set(CPACK_STRIP_FILES ON)
# The Debian packages are made only from a build configured for /usr.
set(CPACK_KVL_INSTALL_PREFIX "${CMAKE_INSTALL_PREFIX}")
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/CPackChecks.cmake)
include(CPack)
