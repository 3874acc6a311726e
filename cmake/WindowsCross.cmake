# Dependencies of the Windows cross build (cmake/mingw-w64-x86_64.cmake), included from the
# top-level CMakeLists.txt instead of the native find_package calls.
#
# Boost (header-only here) and nlohmann/json come from the build machine's Debian packages.
# The cross compiler must not search /usr/include (glibc's headers break it), so it sees only a
# folder of links to those two header trees. GoogleTest, the QR encoder and brotli are compiled
# from their sources with the cross compiler; OpenSSL's libraries are built before configuring.

if(NOT EXISTS /usr/include/boost/version.hpp OR NOT EXISTS /usr/include/nlohmann/json.hpp)
  message(FATAL_ERROR "The Windows build takes Boost and nlohmann/json from /usr/include "
                      "(libboost1.81-dev, nlohmann-json3-dev)")
endif()
file(STRINGS /usr/include/boost/version.hpp boost_version_line REGEX "^#define BOOST_VERSION ")
string(REGEX MATCH "[0-9]+" boost_version "${boost_version_line}")
if(boost_version LESS 108100)
  message(FATAL_ERROR "Boost 1.81 or newer is needed, /usr/include has ${boost_version}")
endif()
set(tollamo_xinc ${CMAKE_BINARY_DIR}/xinc)
file(MAKE_DIRECTORY ${tollamo_xinc})
foreach(tree boost nlohmann)
  file(CREATE_LINK /usr/include/${tree} ${tollamo_xinc}/${tree} SYMBOLIC)
endforeach()
add_library(Boost::headers INTERFACE IMPORTED GLOBAL)
target_include_directories(Boost::headers SYSTEM INTERFACE ${tollamo_xinc})
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED GLOBAL)
target_include_directories(nlohmann_json::nlohmann_json SYSTEM INTERFACE ${tollamo_xinc})

# Windows 10 API level; lean windows.h (Asio refuses a windows.h that pulled in winsock 1);
# no min/max macros; wide-character Win32 calls by default.
add_compile_definitions(_WIN32_WINNT=0x0A00 WIN32_LEAN_AND_MEAN NOMINMAX UNICODE _UNICODE)
# One choice of Asio's threads, mutexes and events for every file. The posix-threads flavour's
# <thread> and <mutex> define _POSIX_THREADS, and Asio picks its POSIX or Win32 types from that,
# so without this a file that includes them before Asio would build an io_context with another
# layout than a file that does not (seen as timer threads joined twice and heap corruption).
add_compile_definitions(BOOST_ASIO_HAS_PTHREADS=1)
# Sockets, adapter enumeration, known folders.
link_libraries(ws2_32 mswsock iphlpapi shell32 ole32 uuid)

set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
foreach(lib gtest gtest_main gmock)
  if(NOT TARGET GTest::${lib})
    add_library(GTest::${lib} ALIAS ${lib})
  endif()
endforeach()
# The zlib of libz-mingw-w64-dev, linked statically like everything else (the tray tests
# inflate its image).
set(ZLIB_USE_STATIC_LIBS ON)

# The QR encoder's library has no Windows package in Debian: build it from the upstream source
# of Debian's package (scripts/test-windows.sh fetches and checks it).
set(TOLLAMO_QRENCODE_SOURCE_DIR "" CACHE PATH "Unpacked source of the QR encoder library")
if(NOT EXISTS ${TOLLAMO_QRENCODE_SOURCE_DIR}/qrencode.h)
  message(FATAL_ERROR "Set TOLLAMO_QRENCODE_SOURCE_DIR to the unpacked QR encoder source "
                      "(scripts/test-windows.sh fetches it)")
endif()
set(qr ${TOLLAMO_QRENCODE_SOURCE_DIR})
set(TOLLAMO_QRENCODE_VERSION 4.1.1)  # as scripts/fetch-qrencode-source.sh fetches it
add_library(tollamo_qrencode STATIC ${qr}/qrencode.c ${qr}/qrinput.c ${qr}/bitstream.c
  ${qr}/qrspec.c ${qr}/rsecc.c ${qr}/split.c ${qr}/mask.c ${qr}/mqrspec.c ${qr}/mmask.c)
target_include_directories(tollamo_qrencode SYSTEM PUBLIC ${qr})
target_compile_definitions(tollamo_qrencode PRIVATE HAVE_LIBPTHREAD=1 HAVE_STRDUP=1 STATIC_IN_RELEASE=static
  MAJOR_VERSION=4 MINOR_VERSION=1 MICRO_VERSION=1 VERSION="${TOLLAMO_QRENCODE_VERSION}")
target_compile_options(tollamo_qrencode PRIVATE -w)
target_link_libraries(tollamo_qrencode PUBLIC pthread)
add_library(PkgConfig::QRENCODE ALIAS tollamo_qrencode)

# Brotli (precompressed files decoded for clients that do not take them) has no Windows package
# in Debian either: built the same way from the upstream source of Debian's package. The
# encoder is for the tests, which make their compressed files with it.
set(TOLLAMO_BROTLI_SOURCE_DIR "" CACHE PATH "Unpacked source of the brotli library")
if(NOT EXISTS ${TOLLAMO_BROTLI_SOURCE_DIR}/c/include/brotli/decode.h)
  message(FATAL_ERROR "Set TOLLAMO_BROTLI_SOURCE_DIR to the unpacked brotli source "
                      "(scripts/windows-build.sh fetches it)")
endif()
set(br ${TOLLAMO_BROTLI_SOURCE_DIR}/c)
file(GLOB brotli_common_sources ${br}/common/*.c)
file(GLOB brotli_dec_sources ${br}/dec/*.c)
file(GLOB brotli_enc_sources ${br}/enc/*.c)
add_library(tollamo_brotlicommon STATIC ${brotli_common_sources})
target_include_directories(tollamo_brotlicommon SYSTEM PUBLIC ${br}/include)
add_library(tollamo_brotlidec STATIC ${brotli_dec_sources})
add_library(tollamo_brotlienc STATIC ${brotli_enc_sources})
foreach(lib tollamo_brotlicommon tollamo_brotlidec tollamo_brotlienc)
  target_compile_options(${lib} PRIVATE -w)
endforeach()
target_link_libraries(tollamo_brotlidec PUBLIC tollamo_brotlicommon)
target_link_libraries(tollamo_brotlienc PUBLIC tollamo_brotlicommon)

# OpenSSL (HTTPS) has no Windows package in Debian either: scripts/build-openssl-mingw.sh builds
# static libcrypto and libssl from the upstream source of Debian's package, once per build tree.
# Rooms link OpenSSL::SSL and OpenSSL::Crypto as in the Linux build; the Windows libraries
# libcrypto calls come with them, as its pkg-config file names them.
set(TOLLAMO_OPENSSL_ROOT "" CACHE PATH "OpenSSL built for Windows (scripts/build-openssl-mingw.sh)")
set(ossl ${TOLLAMO_OPENSSL_ROOT})
if(NOT EXISTS ${ossl}/.built OR NOT EXISTS ${ossl}/include/openssl/ssl.h)
  message(FATAL_ERROR "Set TOLLAMO_OPENSSL_ROOT to OpenSSL built for Windows "
                      "(scripts/windows-build.sh builds it)")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${ossl}/.built)
file(STRINGS ${ossl}/lib/pkgconfig/libcrypto.pc ossl_private REGEX "^Libs.private:")
string(REGEX MATCHALL "-l[^ ]+" ossl_system_libs "${ossl_private}")
list(TRANSFORM ossl_system_libs REPLACE "^-l" "")
add_library(OpenSSL::Crypto STATIC IMPORTED GLOBAL)
set_target_properties(OpenSSL::Crypto PROPERTIES IMPORTED_LOCATION ${ossl}/lib/libcrypto.a
  INTERFACE_INCLUDE_DIRECTORIES ${ossl}/include INTERFACE_LINK_LIBRARIES "${ossl_system_libs}")
add_library(OpenSSL::SSL STATIC IMPORTED GLOBAL)
set_target_properties(OpenSSL::SSL PROPERTIES IMPORTED_LOCATION ${ossl}/lib/libssl.a
  INTERFACE_INCLUDE_DIRECTORIES ${ossl}/include INTERFACE_LINK_LIBRARIES OpenSSL::Crypto)
# find_package(OpenSSL) finds these same files (and keeps the targets above): its variables,
# OPENSSL_VERSION among them, are those of the Linux build.
set(OPENSSL_ROOT_DIR ${ossl})
set(OPENSSL_USE_STATIC_LIBS TRUE)
set(mingw_root ${CMAKE_FIND_ROOT_PATH})
list(APPEND CMAKE_FIND_ROOT_PATH ${ossl})
find_package(OpenSSL 3.0 REQUIRED)
set(CMAKE_FIND_ROOT_PATH ${mingw_root})
if(NOT OPENSSL_CRYPTO_LIBRARY STREQUAL ${ossl}/lib/libcrypto.a)
  message(FATAL_ERROR "find_package(OpenSSL) found ${OPENSSL_CRYPTO_LIBRARY}, not the one in ${ossl}")
endif()

# Tests run under wine in the build tree's own wine prefix.
set(TOLLAMO_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix CACHE PATH "Wine prefix of the tests")
set(CMAKE_CROSSCOMPILING_EMULATOR ${PROJECT_SOURCE_DIR}/cmake/wine-run ${TOLLAMO_WINEPREFIX})

# The notices shipped with the installer and the zip.
include(WindowsLicenses)
