# libssh for the engine: the project's own static build of Debian 13's libssh source package, with a larger
# socket read (scripts/deps-libssh fetches the newest Debian revision of its upstream version that the signed
# indexes of trixie and trixie-security list, verifies, builds and caches it). The system's libssh is used
# only when asked for (MORVANE_SYSTEM_LIBSSH), e.g. by a distribution's package; then the read size is
# whatever that library was built with.
option(MORVANE_SYSTEM_LIBSSH "Link the system's libssh (pkg-config) instead of building Debian 13's libssh" OFF)
set(MORVANE_LIBSSH_READ_SIZE 262144 CACHE STRING "Bytes libssh reads from the SSH socket at a time (MAX_BUF_SIZE)")
set(MORVANE_DEPS_DIR ${PROJECT_SOURCE_DIR}/build/deps CACHE PATH
    "Where the project's libssh is cached, shared by every build of the source tree")

find_package(ZLIB REQUIRED)
add_library(morvane_libssh INTERFACE)

if(MORVANE_SYSTEM_LIBSSH)
    pkg_check_modules(LIBSSH REQUIRED IMPORTED_TARGET libssh>=0.11)
    target_link_libraries(morvane_libssh INTERFACE PkgConfig::LIBSSH)
    # A shared libssh exports only its public calls.
    target_compile_definitions(morvane_libssh INTERFACE MORVANE_LIBSSH_GLOBAL_REQUEST=0)
    message(STATUS "libssh: the system's ${LIBSSH_VERSION} (MORVANE_SYSTEM_LIBSSH)")
    return()
endif()

execute_process(COMMAND ${PROJECT_SOURCE_DIR}/scripts/deps libssh ${MORVANE_DEPS_DIR} ${MORVANE_LIBSSH_READ_SIZE}
                OUTPUT_VARIABLE MORVANE_LIBSSH_PREFIX OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE libssh_result)
if(NOT libssh_result EQUAL 0 OR NOT EXISTS "${MORVANE_LIBSSH_PREFIX}/lib/libssh.a")
    message(FATAL_ERROR "libssh: scripts/deps libssh failed (see its message above); the engine needs the "
                        "project's libssh. To build against the system's libssh instead, configure with "
                        "-DMORVANE_SYSTEM_LIBSSH=ON.")
endif()
message(STATUS "libssh: ${MORVANE_LIBSSH_PREFIX}")

add_library(morvane_libssh_static STATIC IMPORTED)
set_target_properties(morvane_libssh_static PROPERTIES
    IMPORTED_LOCATION ${MORVANE_LIBSSH_PREFIX}/lib/libssh.a
    INTERFACE_INCLUDE_DIRECTORIES ${MORVANE_LIBSSH_PREFIX}/include
    INTERFACE_LINK_LIBRARIES "OpenSSL::Crypto;ZLIB::ZLIB;Threads::Threads")
target_link_libraries(morvane_libssh INTERFACE morvane_libssh_static)
# The engine calls libssh's internal ssh_global_request to learn whether a keep-alive's answer came at once.
target_compile_definitions(morvane_libssh INTERFACE MORVANE_LIBSSH_GLOBAL_REQUEST=1)

# A removed cache or a changed recipe configures again, which rebuilds the library: the build checks the
# patch list itself too, so a patch added or removed counts as well as one edited.
file(GLOB libssh_patches CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/scripts/libssh-patches/*.patch)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${MORVANE_LIBSSH_PREFIX}/morvane-libssh.stamp
                                                               ${PROJECT_SOURCE_DIR}/scripts/deps-libssh
                                                               ${PROJECT_SOURCE_DIR}/scripts/libssh-revision ${libssh_patches})
