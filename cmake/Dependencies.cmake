# Every dependency but libssh comes from a Debian 12 package that scripts/deps installs; libssh is built
# by the project (cmake/Libssh.cmake).
find_package(Qt6 6.4 REQUIRED COMPONENTS Core Network Widgets Svg Test)
find_package(OpenSSL 3 REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(LIBCURL REQUIRED IMPORTED_TARGET libcurl)
pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)
find_package(Threads REQUIRED)
find_path(ASIO_INCLUDE_DIR asio.hpp REQUIRED)
find_package(Boost 1.74 REQUIRED)
# The libFuzzer targets exercise parsers only and never link libssh.
if(NOT MORVANE_FUZZ)
    include(cmake/Libssh.cmake)
endif()

add_library(morvane_asio INTERFACE)
target_include_directories(morvane_asio SYSTEM INTERFACE ${ASIO_INCLUDE_DIR})
target_compile_definitions(morvane_asio INTERFACE ASIO_STANDALONE ASIO_NO_DEPRECATED)
target_link_libraries(morvane_asio INTERFACE Threads::Threads)

if(MORVANE_TESTS OR MORVANE_FUZZ)
    find_package(GTest REQUIRED)
endif()
