# The tests' local server and certificate authority, as a library; the demo's sample service builds
# on it too, with or without the tests.
find_package(OpenSSL REQUIRED)
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)

set(support_dir ${CMAKE_CURRENT_LIST_DIR})
add_library(vanteo_test_support STATIC ${support_dir}/files.cpp ${support_dir}/pki.cpp ${support_dir}/relay.cpp
    ${support_dir}/test_server.cpp)
add_library(vanteo::test_support ALIAS vanteo_test_support)
target_include_directories(vanteo_test_support PUBLIC ${support_dir})
target_link_libraries(vanteo_test_support
    PUBLIC PkgConfig::HTTPLIB OpenSSL::SSL OpenSSL::Crypto Threads::Threads
    PRIVATE vanteo_platform vanteo_options)
