# Cross build for 64-bit Windows with mingw-w64; the test executables run under wine.
#   cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
# The posix thread flavour is named explicitly: the win32 flavour has no std::thread or
# std::mutex, and the unsuffixed compiler name may point at either.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(TOLLAMO_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TOLLAMO_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TOLLAMO_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${TOLLAMO_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${TOLLAMO_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Static runtime: the executables need no mingw DLLs on the search path. Beast translation
# units come close to plain COFF's section limit, hence the big-object format.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_C_FLAGS_INIT "-Wa,-mbig-obj")
set(CMAKE_CXX_FLAGS_INIT "-Wa,-mbig-obj")

# The top-level CMakeLists.txt points CMAKE_CROSSCOMPILING_EMULATOR at cmake/wine-run with the
# build tree's own wine prefix, so CTest runs every test executable under wine.
