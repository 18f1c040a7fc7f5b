# What the Windows build needs beyond the common part: wxWidgets' own package and the resources of
# the executable (src/app/vanteo.rc: icon 0, manifest, version).
enable_language(RC)

# wx's MSW build installs its CMake package but no wx-config, which FindwxWidgets reads when
# cross-building. Its targets wx::core and wx::base carry their include paths and definitions.
set(wxWidgets_USE_STATIC ON)
find_package(wxWidgets 3.2 CONFIG REQUIRED COMPONENTS core base)
add_library(vanteo_wx INTERFACE)
target_link_libraries(vanteo_wx INTERFACE wx::core wx::base)
# scripts/windows/libraries builds wx with debug level 0; code that includes its headers must agree,
# or it calls assertion functions that the library does not have.
target_compile_definitions(vanteo_wx INTERFACE wxDEBUG_LEVEL=0)

# The test programs run under Wine: for listing their tests while building, and under ctest. The
# prefix lives in the build folder; scripts/build-windows starts its wineserver first.
find_program(VANTEO_WINE NAMES wine)
if(VANTEO_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR env WINEPREFIX=${CMAKE_BINARY_DIR}/wine WINEDEBUG=-all
      WINEDLLOVERRIDES=mscoree,mshtml= ${VANTEO_WINE})
endif()

# The exe's header holds its link time: SOURCE_DATE_EPOCH's, the commit's, when scripts/build-windows
# builds it. The script writes that time into this file, and the programs link again when it changes.
set(VANTEO_LINK_TIME_FILE ${CMAKE_BINARY_DIR}/source-date-epoch)
if(NOT EXISTS ${VANTEO_LINK_TIME_FILE})
  file(WRITE ${VANTEO_LINK_TIME_FILE} "$ENV{SOURCE_DATE_EPOCH}\n")
endif()
