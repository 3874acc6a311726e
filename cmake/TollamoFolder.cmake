# tollamo_folder(NAME <lib> DIR <dir> [DEPS ...] [TEST_DEPS ...])
# Builds every *.cpp of a source folder (except tests, fuzzers and main.cpp) into a static
# library, and every *_test.cpp into one GoogleTest executable <lib>_tests under CTest.
# Operating-system calls live in per-platform files: *_win.cpp on Windows, *_posix.cpp
# elsewhere; tests of one platform's behaviour are named *_win_test.cpp or *_posix_test.cpp.
function(tollamo_folder)
  cmake_parse_arguments(F "" "NAME;DIR" "DEPS;TEST_DEPS" ${ARGN})
  if(WIN32)
    set(other_platform "_posix")
  else()
    set(other_platform "_win")
  endif()
  file(GLOB srcs CONFIGURE_DEPENDS ${F_DIR}/*.cpp)
  list(FILTER srcs EXCLUDE REGEX "(_test|_fuzz|/main|${other_platform})\\.cpp$")
  file(GLOB tests CONFIGURE_DEPENDS ${F_DIR}/*_test.cpp)
  list(FILTER tests EXCLUDE REGEX "${other_platform}_test\\.cpp$")
  if(srcs)
    add_library(${F_NAME} STATIC ${srcs})
    target_include_directories(${F_NAME} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${F_NAME} PUBLIC ${F_DEPS})
  else()  # a folder still being written
    add_library(${F_NAME} INTERFACE)
    target_include_directories(${F_NAME} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${F_NAME} INTERFACE ${F_DEPS})
  endif()
  if(tests)
    add_executable(${F_NAME}_tests ${tests})
    target_link_libraries(${F_NAME}_tests PRIVATE ${F_NAME} ${F_TEST_DEPS} GTest::gtest_main GTest::gmock)
    if(CMAKE_CROSSCOMPILING)
      # List the tests when CTest runs (under the emulator then), not at build time, so a
      # build needs no running emulator. The emulator makes every thread and system call
      # several times dearer, and more so on a busy machine: a wider bound, still a bound.
      gtest_discover_tests(${F_NAME}_tests PROPERTIES TIMEOUT 300 DISCOVERY_TIMEOUT 120
                           DISCOVERY_MODE PRE_TEST)
    else()
      gtest_discover_tests(${F_NAME}_tests PROPERTIES TIMEOUT 60 DISCOVERY_TIMEOUT 60)
    endif()
  endif()
endfunction()
