# LICENSES.txt of the Windows installer and zip: the project's license and the notices of every
# library linked into tollamo.exe, with the versions this build uses. Written into the build
# tree when the cross build is configured (included from cmake/WindowsCross.cmake);
# scripts/build-windows-installer.sh ships it beside the program.

get_filename_component(tollamo_root ${CMAKE_CURRENT_LIST_DIR} DIRECTORY)

# A "#define NAME value" of a header, or FATAL_ERROR: a notice must not name a wrong version.
function(tollamo_header_define header name out)
  file(STRINGS ${header} line REGEX "^#define ${name} ")
  if(NOT line MATCHES "^#define ${name} +\"?([^ \"]+)")
    message(FATAL_ERROR "no ${name} in ${header}")
  endif()
  set(${out} ${CMAKE_MATCH_1} PARENT_SCOPE)
endfunction()

# Debian's cross compiler reports its major version alone (12-posix: "12.0.0" to CMake).
string(REGEX MATCH "^[0-9]+" tollamo_gcc_version ${CMAKE_CXX_COMPILER_VERSION})
find_package(ZLIB REQUIRED)
set(tollamo_zlib_version ${ZLIB_VERSION_STRING})
math(EXPR major "${boost_version} / 100000")
math(EXPR minor "${boost_version} / 100 % 1000")
math(EXPR patch "${boost_version} % 100")
set(tollamo_boost_version ${major}.${minor}.${patch})
set(json /usr/include/nlohmann/detail/abi_macros.hpp)
tollamo_header_define(${json} NLOHMANN_JSON_VERSION_MAJOR major)
tollamo_header_define(${json} NLOHMANN_JSON_VERSION_MINOR minor)
tollamo_header_define(${json} NLOHMANN_JSON_VERSION_PATCH patch)
set(tollamo_json_version ${major}.${minor}.${patch})
set(mingw ${CMAKE_FIND_ROOT_PATH}/include/_mingw_mac.h)
tollamo_header_define(${mingw} __MINGW64_VERSION_MAJOR major)
tollamo_header_define(${mingw} __MINGW64_VERSION_MINOR minor)
tollamo_header_define(${mingw} __MINGW64_VERSION_BUGFIX patch)
set(tollamo_mingw_version ${major}.${minor}.${patch})

# find_package(OpenSSL) in cmake/WindowsCross.cmake read it from the built headers.
set(tollamo_openssl_version ${OPENSSL_VERSION})
tollamo_header_define(${TOLLAMO_BROTLI_SOURCE_DIR}/c/common/version.h BROTLI_VERSION hex)
math(EXPR major "${hex} >> 24")
math(EXPR minor "(${hex} >> 12) & 0xFFF")
math(EXPR patch "${hex} & 0xFFF")
set(tollamo_brotli_version ${major}.${minor}.${patch})

file(READ ${tollamo_root}/LICENSE TOLLAMO_LICENSE)
string(STRIP "${TOLLAMO_LICENSE}" TOLLAMO_LICENSE)
# Debian's copies of the license texts (base-files).
file(READ /usr/share/common-licenses/LGPL-2.1 tollamo_lgpl_text)
string(STRIP "${tollamo_lgpl_text}" tollamo_lgpl_text)
file(READ /usr/share/common-licenses/Apache-2.0 tollamo_apache_text)
string(STRIP "${tollamo_apache_text}" tollamo_apache_text)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${tollamo_root}/LICENSE)
configure_file(${tollamo_root}/packaging/windows/LICENSES.txt.in ${CMAKE_BINARY_DIR}/LICENSES.txt.lf
  @ONLY)
# With CRLF line ends, which every Windows editor shows as lines (configure_file's newline style
# leaves the lines of the inserted texts alone).
file(READ ${CMAKE_BINARY_DIR}/LICENSES.txt.lf text)
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${CMAKE_BINARY_DIR}/LICENSES.txt "${text}")
