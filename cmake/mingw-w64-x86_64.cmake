# Cross-builds 64-bit Windows programs (x64) with Debian's mingw-w64.
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(mingw_triplet x86_64-w64-mingw32)
# ASLR that may place the program anywhere in the 64-bit address space, not only below 4 GiB.
set(mingw_linker_flags "-Wl,--high-entropy-va")
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
