# cmake -P changelog_test.cmake: the CHANGELOG.md reader of cmake/Changelog.cmake. Weekdays of
# dates around leap days and year ends (January and February count with the year before), and
# a two-release file in both output forms, written out in full.
get_filename_component(root ${CMAKE_CURRENT_LIST_DIR}/../.. ABSOLUTE)
list(APPEND CMAKE_MODULE_PATH ${root}/cmake)
include(Changelog)

set(failures 0)
macro(expect_equal what got want)
  if(NOT "${got}" STREQUAL "${want}")
    message(SEND_ERROR "${what}:\n got:\n${got}\n want:\n${want}")
    math(EXPR failures "${failures} + 1")
  endif()
endmacro()

foreach(row "1970 1 1 Thu" "2000 2 29 Tue" "2000 3 1 Wed" "1900 3 1 Thu" "2024 1 1 Mon"
            "2024 12 31 Tue" "2026 12 16 Wed" "2027 1 4 Mon" "2100 2 28 Sun")
  separate_arguments(f UNIX_COMMAND "${row}")
  list(GET f 0 y)
  list(GET f 1 m)
  list(GET f 2 d)
  list(GET f 3 want)
  tollamo_weekday(${y} ${m} ${d} got)
  expect_equal("weekday of ${y}-${m}-${d}" "${got}" "${want}")
endforeach()

set(dir ${CMAKE_CURRENT_BINARY_DIR}/changelog_test)
file(MAKE_DIRECTORY ${dir})
file(WRITE ${dir}/CHANGELOG.md [=[
# Record

Intro text; with [brackets and a semicolon.

## 2.0.0 (2028-02-29)

- First item, `quoted`; with a semicolon
  and a second line.
- [Second] item.

## 1.9.1 (2027-09-01)

- Only item.
]=])
tollamo_changelog_forms(INPUT ${dir}/CHANGELOG.md PACKAGE demo MAINTAINER "A <a@b.invalid>"
  VERSION 2.0.0 DEBIAN ${dir}/changelog RELEASES releases)
file(READ ${dir}/changelog debian)
expect_equal("Debian changelog" "${debian}" [=[
demo (2.0.0) unstable; urgency=medium

  * First item, quoted; with a semicolon
    and a second line.
  * [Second] item.

 -- A <a@b.invalid>  Tue, 29 Feb 2028 00:00:00 +0000

demo (1.9.1) unstable; urgency=medium

  * Only item.

 -- A <a@b.invalid>  Wed, 01 Sep 2027 00:00:00 +0000
]=])
expect_equal("AppStream releases" "${releases}" [=[
    <release version="2.0.0" date="2028-02-29"/>
    <release version="1.9.1" date="2027-09-01"/>
]=])
if(failures GREATER 0)
  message(FATAL_ERROR "${failures} check(s) failed")
endif()
