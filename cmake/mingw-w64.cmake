# mingw-w64.cmake -- toolchain file for the Windows build on Linux: 64-bit mingw-w64 with the
# posix thread model (std::thread and pthreads through winpthread).
#   cmake -S . -B build-win64 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake
#         -DQM_MINGW_PREFIX=<folder with lib/ and include/ of libopenmpt built for mingw>
#         -DQM_DATA_DIR=<data/ of a native build>
# tools/build-windows.sh does all of that.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(QM_MINGW_HOST x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${QM_MINGW_HOST}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QM_MINGW_HOST}-g++-posix)
set(CMAKE_RC_COMPILER ${QM_MINGW_HOST}-windres)

# Libraries built for mingw live apart from the system's: the compiler's own root and the
# prefix of the cross-built libopenmpt. pkg-config looks only there.
set(QM_MINGW_PREFIX "" CACHE PATH "Prefix of the libraries built for mingw (lib/, include/)")
# The toolchain file is read again for every check CMake compiles; they see the same prefix.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES QM_MINGW_PREFIX)
set(CMAKE_FIND_ROOT_PATH /usr/${QM_MINGW_HOST} ${QM_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
if(QM_MINGW_PREFIX)
  set(ENV{PKG_CONFIG_LIBDIR} ${QM_MINGW_PREFIX}/lib/pkgconfig)
else()
  set(ENV{PKG_CONFIG_LIBDIR} /usr/${QM_MINGW_HOST}/lib/pkgconfig)
endif()
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
