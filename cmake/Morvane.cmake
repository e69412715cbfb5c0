# Shared settings for every target of the project.
add_library(morvane_options INTERFACE)
target_include_directories(morvane_options INTERFACE ${PROJECT_SOURCE_DIR})
target_compile_options(morvane_options INTERFACE -Wall -Wextra -Wno-unused-parameter)
target_compile_definitions(morvane_options INTERFACE QT_NO_KEYWORDS QT_USE_QSTRINGBUILDER)

# Linking dozens of sanitized test executables dominates a build on few cores; mold links them far faster
# than ld.bfd. The project's scripts install it; a machine without it links with the default linker.
find_program(MORVANE_MOLD mold)
if(MORVANE_MOLD)
    target_link_options(morvane_options INTERFACE -fuse-ld=mold)
endif()
if(MORVANE_SANITIZE)
    target_compile_options(morvane_options INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer
                                                     -fno-sanitize-recover=undefined)
    target_link_options(morvane_options INTERFACE -fsanitize=address,undefined)
endif()

set(CMAKE_AUTOMOC ON)

# morvane_library(NAME [EXCLUDE regex] DEPS ...): a static library from every source under the folder.
function(morvane_library name)
    cmake_parse_arguments(ARG "" "EXCLUDE" "DEPS" ${ARGN})
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
    if(ARG_EXCLUDE)
        list(FILTER sources EXCLUDE REGEX "${ARG_EXCLUDE}")
    endif()
    list(FILTER sources INCLUDE REGEX "\\.cpp$")
    if(NOT sources)
        # A folder whose code has not been written yet: an empty library that still carries its dependencies.
        add_library(${name} INTERFACE)
        target_link_libraries(${name} INTERFACE morvane_options ${ARG_DEPS})
        return()
    endif()
    file(GLOB_RECURSE headers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
    if(ARG_EXCLUDE)
        list(FILTER headers EXCLUDE REGEX "${ARG_EXCLUDE}")
    endif()
    add_library(${name} STATIC ${sources} ${headers})
    target_link_libraries(${name} PUBLIC morvane_options ${ARG_DEPS})
    target_precompile_headers(${name} PRIVATE <QtCore> <memory> <functional> <string> <vector>)
endfunction()
