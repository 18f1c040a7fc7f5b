# Cross-builds 32-bit Windows programs (x86) with Debian's mingw-w64, for the 32-bit Windows that
# older PCs run.
set(CMAKE_SYSTEM_PROCESSOR X86)
set(mingw_triplet i686-w64-mingw32)
set(mingw_linker_flags "")
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
