# CHANGELOG.md, the project's record of its releases for users, in the forms the Linux package
# ships: the Debian changelog of a native package (usr/share/doc/tollamo/changelog.gz) and the
# <releases> of the AppStream metainfo.
#
# CHANGELOG.md has one section per release, newest first, headed "## VERSION (YYYY-MM-DD)";
# under a heading only items ("- " and text, continued on lines indented by two spaces) and
# blank lines. Text before the first heading introduces the file and is not carried over.

# "Mon" ... "Sun" for a date of the Gregorian calendar (days counted from 1970-01-01, a
# Thursday, as in the usual days-from-civil algorithm).
function(tollamo_weekday year month day out)
  if(month LESS_EQUAL 2)
    math(EXPR y "${year} - 1")
    math(EXPR m "${month} + 9")
  else()
    set(y ${year})
    math(EXPR m "${month} - 3")
  endif()
  math(EXPR era "${y} / 400")
  math(EXPR yoe "${y} - ${era} * 400")
  math(EXPR doy "(153 * ${m} + 2) / 5 + ${day} - 1")
  math(EXPR doe "${yoe} * 365 + ${yoe} / 4 - ${yoe} / 100 + ${doy}")
  math(EXPR days "${era} * 146097 + ${doe} - 719468")
  math(EXPR index "(${days} + 4) % 7")
  set(names Sun Mon Tue Wed Thu Fri Sat)
  list(GET names ${index} name)
  set(${out} ${name} PARENT_SCOPE)
endfunction()

# Ends the release section being read in tollamo_changelog_forms (a macro: it works on that
# function's variables).
macro(tollamo_end_release_section)
  if(NOT version STREQUAL "")
    if(items STREQUAL "")
      message(FATAL_ERROR "${A_INPUT}: the section of ${version} has no items (\"- ...\")")
    endif()
    if(NOT debian STREQUAL "")
      string(APPEND debian "\n")
    endif()
    string(APPEND debian "${A_PACKAGE} (${version}) unstable; urgency=medium\n\n${items}\n"
                         " -- ${A_MAINTAINER}  ${stamp}\n")
    string(APPEND releases "    <release version=\"${version}\" date=\"${date}\"/>\n")
  endif()
endmacro()

# tollamo_changelog_forms(INPUT <CHANGELOG.md> PACKAGE <name> MAINTAINER <"Name <mail>">
#                         VERSION <project version> DEBIAN <output file> RELEASES <variable>)
# Writes the Debian changelog to DEBIAN and sets RELEASES to the <release/> elements. Stops the
# configuration when the file breaks the layout above, or when its newest section is not the
# project's version: a release is not packed without its entry.
function(tollamo_changelog_forms)
  cmake_parse_arguments(A "" "INPUT;PACKAGE;MAINTAINER;VERSION;DEBIAN;RELEASES" "" ${ARGN})
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${A_INPUT})
  file(READ ${A_INPUT} text)
  string(APPEND text "\n")
  set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
  set(debian "")
  set(releases "")
  set(newest "")
  set(version "")  # of the section being read; empty before the first heading
  set(items "")
  set(line_no 0)
  # Line by line through string positions, not as a CMake list: the text may hold ";" or
  # brackets, which list operations would take apart.
  while(NOT text STREQUAL "")
    string(FIND "${text}" "\n" end)
    string(SUBSTRING "${text}" 0 ${end} line)
    math(EXPR end "${end} + 1")
    string(SUBSTRING "${text}" ${end} -1 text)
    math(EXPR line_no "${line_no} + 1")
    set(at "${A_INPUT}:${line_no}")
    if(line MATCHES "^## ")
      tollamo_end_release_section()
      if(NOT line MATCHES "^## ([0-9]+\\.[0-9]+\\.[0-9]+) \\(([0-9][0-9][0-9][0-9])-([01][0-9])-([0-3][0-9])\\)$")
        message(FATAL_ERROR "${at}: a release is headed \"## VERSION (YYYY-MM-DD)\", not \"${line}\"")
      endif()
      set(version ${CMAKE_MATCH_1})
      set(date "${CMAKE_MATCH_2}-${CMAKE_MATCH_3}-${CMAKE_MATCH_4}")
      set(year ${CMAKE_MATCH_2})
      set(month ${CMAKE_MATCH_3})
      set(day_text ${CMAKE_MATCH_4})
      # Without leading zeros, which math() would read as octal.
      string(REGEX REPLACE "^0" "" month "${month}")
      string(REGEX REPLACE "^0" "" day "${day_text}")
      if(month LESS 1 OR month GREATER 12 OR day LESS 1 OR day GREATER 31)
        message(FATAL_ERROR "${at}: ${date} is no date")
      endif()
      tollamo_weekday(${year} ${month} ${day} weekday)
      math(EXPR month_index "${month} - 1")
      list(GET months ${month_index} month_name)
      set(stamp "${weekday}, ${day_text} ${month_name} ${year} 00:00:00 +0000")
      if(newest STREQUAL "")
        set(newest ${version})
      endif()
      set(items "")
    elseif(version STREQUAL "" OR line STREQUAL "")
      # The introduction, or a blank line.
    elseif(line MATCHES "^- (.+)$")
      string(REPLACE "`" "" item "${CMAKE_MATCH_1}")
      string(APPEND items "  * ${item}\n")
    elseif(line MATCHES "^  ([^ ].*)$" AND NOT items STREQUAL "")
      string(REPLACE "`" "" item "${CMAKE_MATCH_1}")
      string(APPEND items "    ${item}\n")
    else()
      message(FATAL_ERROR "${at}: under a release heading only items (\"- ...\"), their "
                          "continuation lines (indented by two spaces) and blank lines may "
                          "stand, not \"${line}\"")
    endif()
  endwhile()
  tollamo_end_release_section()
  if(NOT newest STREQUAL A_VERSION)
    message(FATAL_ERROR "${A_INPUT}: the newest release is \"${newest}\", the project's version "
                        "is ${A_VERSION}. Add a section \"## ${A_VERSION} (YYYY-MM-DD)\" at the "
                        "top saying what changed for users.")
  endif()
  file(WRITE ${A_DEBIAN} "${debian}")
  set(${A_RELEASES} "${releases}" PARENT_SCOPE)
endfunction()
