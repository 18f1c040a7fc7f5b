# Saves one address as the download buttons do, in a process of its own: the kill test ends it
# mid-transfer, and the download benchmark times it against curl.
add_executable(download_driver ${CMAKE_CURRENT_LIST_DIR}/download_driver.cpp)
target_link_libraries(download_driver PRIVATE vanteo::core vanteo_options)
set_target_properties(download_driver PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tests/support)
