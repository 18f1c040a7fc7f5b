# What both Windows toolchain files share (cmake/mingw-w64-x86_64.cmake, cmake/mingw-w64-i686.cmake):
# Debian's mingw-w64 with posix threads, for std::thread. They set mingw_triplet first.
# VANTEO_WINDOWS_PREFIX names the folder that holds the static dependencies (scripts/build-windows).
set(CMAKE_SYSTEM_NAME Windows)

set(CMAKE_C_COMPILER ${mingw_triplet}-gcc-posix)
set(CMAKE_CXX_COMPILER ${mingw_triplet}-g++-posix)
set(CMAKE_RC_COMPILER ${mingw_triplet}-windres)
set(CMAKE_AR ${mingw_triplet}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${mingw_triplet}-ranlib CACHE FILEPATH "")

# Windows 7 SP1 is the oldest Windows the program runs on: the headers then declare nothing newer,
# so a newer function fails to compile here instead of failing to start there ("entry point not
# found"). mingw-w64's own default is Windows 10.
set(windows_7 "-D_WIN32_WINNT=0x0601 -DWINVER=0x0601")
# A stack overrun ends the program rather than running an attacker's code; so does a copy past the
# end of a buffer whose size the compiler knows. Both are checked by GCC's libssp, linked in.
set(hardening "-fstack-protector-strong -D_FORTIFY_SOURCE=2")
# No path of the machine that built it in what is built: the same bytes from any folder.
set(prefix_map "\"-ffile-prefix-map=${CMAKE_SOURCE_DIR}=/source\" \"-ffile-prefix-map=${CMAKE_BINARY_DIR}=/build\"")
if(VANTEO_WINDOWS_PREFIX)
  string(APPEND prefix_map " \"-ffile-prefix-map=${VANTEO_WINDOWS_PREFIX}=/prefix\"")
endif()
set(CMAKE_C_FLAGS_INIT "${windows_7} ${hardening} ${prefix_map}")
set(CMAKE_CXX_FLAGS_INIT "${windows_7} ${hardening} ${prefix_map}")

# One vanteo.exe that needs no DLL of the compiler's: libgcc, libstdc++, winpthread and libssp
# linked in. The headers name Windows 7 (6.1) as the oldest system and subsystem; ASLR and DEP
# (no executable stack or heap) are asked for by name, not left to the linker's defaults.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++ -fstack-protector-strong \
-Wl,--major-os-version,6,--minor-os-version,1,--major-subsystem-version,6,--minor-subsystem-version,1 \
-Wl,--dynamicbase,--nxcompat ${mingw_linker_flags}")

# try_compile() reads this file again in a project of its own.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VANTEO_WINDOWS_PREFIX)

set(CMAKE_FIND_ROOT_PATH /usr/${mingw_triplet} ${VANTEO_WINDOWS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The import library libz.dll.a sits beside libz.a; the program must not need zlib1.dll.
set(ZLIB_USE_STATIC_LIBS ON)
set(OPENSSL_USE_STATIC_LIBS ON)

# The host's pkg-config, reading only the Windows libraries' files.
if(VANTEO_WINDOWS_PREFIX)
  set(ENV{PKG_CONFIG_LIBDIR} "${VANTEO_WINDOWS_PREFIX}/lib/pkgconfig:${VANTEO_WINDOWS_PREFIX}/share/pkgconfig")
  set(ENV{PKG_CONFIG_PATH} "")
  set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
endif()
