# Cross-builds 32-bit Windows programs (x86) with Debian's mingw-w64, for the 32-bit Windows that
# older PCs run.
set(CMAKE_SYSTEM_PROCESSOR X86)
set(mingw_triplet i686-w64-mingw32)
# The x87 unit rounds to double precision, as in every program built with Microsoft's compiler:
# mingw-w64's start-up sets it to extended precision, where 11 / 15 * 300 is 220, not the 219 of
# double arithmetic (and of the 64-bit program, which computes in SSE2).
set(mingw_linker_flags "-l:CRT_fp8.o")
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
