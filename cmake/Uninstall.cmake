# SPDX-License-Identifier: MIT
# cmake --build BUILD --target uninstall: removes what the last
# cmake --install of BUILD installed, as its install_manifest.txt lists it
# (so under the prefix and DESTDIR that install had), and then the folders
# of kvlpack's own that it leaves empty: those of its files named kvlpack
# (include/kvlpack, lib/cmake/kvlpack, share/doc/kvlpack). Folders shared
# with other software (bin, lib, share/man/man1) stay, even empty. A file already gone is said and passed
# over; one that cannot be removed fails the run.
#
#   cmake -DMANIFEST=BUILD/install_manifest.txt -P cmake/Uninstall.cmake
if(NOT EXISTS "${MANIFEST}")
  message(FATAL_ERROR "Nothing to uninstall: ${MANIFEST} does not exist (cmake --install writes it)")
endif()
file(STRINGS "${MANIFEST}" a_Files)
set(a_Folders "")
foreach(s_File IN LISTS a_Files)
  if(IS_SYMLINK "${s_File}" OR EXISTS "${s_File}")
    message(STATUS "Removing ${s_File}")
    file(REMOVE "${s_File}")
    if(IS_SYMLINK "${s_File}" OR EXISTS "${s_File}")
      message(FATAL_ERROR "Could not remove ${s_File}")
    endif()
  else()
    message(STATUS "Already gone: ${s_File}")
  endif()
  # The folder of the file, where it is kvlpack's own: named kvlpack.
  get_filename_component(s_Folder "${s_File}" DIRECTORY)
  get_filename_component(s_Name "${s_Folder}" NAME)
  if(s_Name STREQUAL "kvlpack")
    list(APPEND a_Folders "${s_Folder}")
  endif()
endforeach()
list(REMOVE_DUPLICATES a_Folders)
foreach(s_Folder IN LISTS a_Folders)
  file(GLOB a_Left "${s_Folder}/*" "${s_Folder}/.*")
  if(IS_DIRECTORY "${s_Folder}" AND NOT a_Left)
    message(STATUS "Removing ${s_Folder}/")
    file(REMOVE_RECURSE "${s_Folder}")
  endif()
endforeach()
