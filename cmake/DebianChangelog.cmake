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

# Each release's date, newest first: a release made on the day of an older
# one is dated an hour after it for each, since Debian's changelog wants
# every entry newer than the one below it.
set(a_Dates "")
foreach(s_Line IN LISTS a_Lines)
  if(s_Line MATCHES "^## \\[[0-9]+\\.[0-9]+\\.[0-9]+\\] - ([0-9]+-[0-9]+-[0-9]+)$")
    list(APPEND a_Dates "${CMAKE_MATCH_1}")
  endif()
endforeach()
set(i_Release 0)

# The date YYYY-MM-DD, i_Hour hours after midnight UTC, in the form Debian's
# changelog takes ("Tue, 15 Dec 2026 00:00:00 +0000"), worked out here so
# that the build needs no particular date command.
function(rfc2822_date s_Iso i_Hour s_OutVar)
  string(REGEX MATCH "^([0-9]+)-([0-9]+)-([0-9]+)$" s_Match "${s_Iso}")
  math(EXPR i_Year "${CMAKE_MATCH_1}")
  math(EXPR i_Month "${CMAKE_MATCH_2}")
  math(EXPR i_Day "${CMAKE_MATCH_3}")
  # Day of the week by Sakamoto's method, 0 for Sunday.
  set(a_Offsets 0 3 2 5 0 3 5 1 4 6 2 4)
  math(EXPR i_Index "${i_Month} - 1")
  list(GET a_Offsets ${i_Index} i_Offset)
  set(i_Y ${i_Year})
  if(i_Month LESS 3)
    math(EXPR i_Y "${i_Y} - 1")
  endif()
  math(EXPR i_Weekday "(${i_Y} + ${i_Y} / 4 - ${i_Y} / 100 + ${i_Y} / 400 + ${i_Offset} + ${i_Day}) % 7")
  set(a_Weekdays Sun Mon Tue Wed Thu Fri Sat)
  set(a_Months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
  list(GET a_Weekdays ${i_Weekday} s_Weekday)
  list(GET a_Months ${i_Index} s_Month)
  if(i_Hour LESS 10)
    set(i_Hour "0${i_Hour}")
  endif()
  set(${s_OutVar} "${s_Weekday}, ${CMAKE_MATCH_3} ${s_Month} ${i_Year} ${i_Hour}:00:00 +0000" PARENT_SCOPE)
endfunction()

foreach(s_Line IN LISTS a_Lines)
  if(s_Line MATCHES "^## \\[([0-9]+\\.[0-9]+\\.[0-9]+)\\] - ([0-9]+-[0-9]+-[0-9]+)$")
    close_entry()
    set(b_InRelease TRUE)
    set(s_Version "${CMAKE_MATCH_1}")
    set(s_Iso "${CMAKE_MATCH_2}")
    # The older releases of the same day.
    set(i_Hour 0)
    list(LENGTH a_Dates i_Releases)
    math(EXPR i_Next "${i_Release} + 1")
    if(i_Next LESS i_Releases)
      math(EXPR i_Last "${i_Releases} - 1")
      foreach(i_Older RANGE ${i_Next} ${i_Last})
        list(GET a_Dates ${i_Older} s_Older)
        if(s_Older STREQUAL s_Iso)
          math(EXPR i_Hour "${i_Hour} + 1")
        endif()
      endforeach()
    endif()
    math(EXPR i_Release "${i_Release} + 1")
    rfc2822_date("${s_Iso}" ${i_Hour} s_Date)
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
