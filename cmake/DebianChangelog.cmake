# SPDX-License-Identifier: MIT
# Writes the Debian form of CHANGELOG.md, gzipped reproducibly, for the
# package's usr/share/doc/kvlpack/changelog.gz.
#
#   cmake -DCHANGELOG=CHANGELOG.md -DMAINTAINER="Name <address>" -DOUTPUT=changelog.gz -P DebianChangelog.cmake
#
# Each released version ("## [X.Y.Z] - YYYY-MM-DD") becomes one entry, its
# bullets in order; what is not released yet is not in any package version,
# so it is left out.
file(STRINGS "${CHANGELOG}" a_Lines)
set(s_Out "")
set(b_InRelease FALSE)

macro(close_entry)
  if(b_InRelease)
    string(APPEND s_Out "\n -- ${MAINTAINER}  ${s_Date}\n\n")
  endif()
endmacro()

foreach(s_Line IN LISTS a_Lines)
  if(s_Line MATCHES "^## \\[([0-9]+\\.[0-9]+\\.[0-9]+)\\] - ([0-9]+-[0-9]+-[0-9]+)$")
    close_entry()
    set(b_InRelease TRUE)
    set(s_Version "${CMAKE_MATCH_1}")
    execute_process(COMMAND date -u -R -d "${CMAKE_MATCH_2} 00:00:00"
                    OUTPUT_VARIABLE s_Date OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    string(APPEND s_Out "kvlpack (${s_Version}) unstable; urgency=medium\n\n")
  elseif(s_Line MATCHES "^## ")
    close_entry()
    set(b_InRelease FALSE)
  elseif(b_InRelease AND s_Line MATCHES "^- (.*)$")
    string(APPEND s_Out "  * ${CMAKE_MATCH_1}\n")
  elseif(b_InRelease AND s_Line MATCHES "^  +(.*)$")
    string(APPEND s_Out "    ${CMAKE_MATCH_1}\n")
  endif()
endforeach()
close_entry()

get_filename_component(s_Plain "${OUTPUT}" NAME_WLE)
get_filename_component(s_Dir "${OUTPUT}" DIRECTORY)
string(REGEX REPLACE "\n\n$" "\n" s_Out "${s_Out}")
file(WRITE "${s_Dir}/${s_Plain}" "${s_Out}")
# -n leaves the name and time out of the gzip header, so the bytes depend on
# the text alone.
execute_process(COMMAND gzip -9nf "${s_Dir}/${s_Plain}" COMMAND_ERROR_IS_FATAL ANY)
