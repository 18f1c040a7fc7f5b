# Included into wxWidgets' own build by scripts/windows/libraries (CMAKE_PROJECT_INCLUDE). Its libraries
# are compiled in batches of source files: a batch reads the precompiled header, some 250 MB, once,
# where file by file it is read hundreds of times. Compiled on their own: the files that define what
# the others only declare or define the others' names again, and those that include <initguid.h>,
# after which every GUID a header declares would be defined, once more than in Windows' libuuid.
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL
  set_target_properties wxcore wxbase PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 16)
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL
  set_source_files_properties ${CMAKE_SOURCE_DIR}/src/common/strconv.cpp
    ${CMAKE_SOURCE_DIR}/src/common/datetimefmt.cpp ${CMAKE_SOURCE_DIR}/src/msw/stdpaths.cpp
  TARGET_DIRECTORY wxbase PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL
  set_source_files_properties ${CMAKE_SOURCE_DIR}/src/msw/textentry.cpp ${CMAKE_SOURCE_DIR}/src/msw/textctrl.cpp
    ${CMAKE_SOURCE_DIR}/src/msw/ole/droptgt.cpp ${CMAKE_SOURCE_DIR}/src/msw/taskbarbutton.cpp
    ${CMAKE_SOURCE_DIR}/src/msw/dirdlg.cpp ${CMAKE_SOURCE_DIR}/src/msw/graphicsd2d.cpp
  TARGET_DIRECTORY wxcore PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
