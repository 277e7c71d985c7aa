# libdeflate, the faster inflate of the ZIP reader (zip/entry_inflater.cpp).
# Natively it is Debian's libdeflate-dev. For the Windows build it is Debian's
# source package of libdeflate, fetched with apt-get into the build tree and
# compiled there with the cross toolchain: the repository keeps no copy of it.
# Without it the reader inflates with zlib alone (KELVRA_LIBDEFLATE=OFF does
# the same on purpose). Defines the target kelvra_libdeflate when found.
option(KELVRA_LIBDEFLATE "Inflate ZIP entries with libdeflate where they fit in memory" ON)

function(kelvra_fetch_debian_source package dest out_dir)
    # The machine's apt sources may hold no deb-src lines: use a list of our
    # own for the release the machine runs, in a private state folder. apt
    # checks the files against the release's signed index.
    file(STRINGS /etc/os-release codename_line REGEX "^VERSION_CODENAME=")
    string(REGEX REPLACE "^VERSION_CODENAME=\"?([a-z]+)\"?$" "\\1" codename "${codename_line}")
    if(NOT codename)
        set(${out_dir} "" PARENT_SCOPE)
        return()
    endif()
    set(apt ${dest}/apt)
    file(MAKE_DIRECTORY ${apt}/lists/partial ${dest}/src)
    file(WRITE ${apt}/sources.list "deb-src http://deb.debian.org/debian ${codename} main\n")
    set(options -q -o Dir::Etc::SourceList=${apt}/sources.list -o Dir::Etc::SourceParts=/dev/null
                -o Dir::State::Lists=${apt}/lists -o Dir::Cache=${apt}/cache
                -o APT::Sandbox::User=root)
    execute_process(COMMAND apt-get ${options} update RESULT_VARIABLE updated OUTPUT_QUIET ERROR_QUIET)
    if(updated EQUAL 0)
        execute_process(COMMAND apt-get ${options} source ${package}
                        WORKING_DIRECTORY ${dest}/src RESULT_VARIABLE fetched OUTPUT_QUIET ERROR_QUIET)
    endif()
    file(GLOB unpacked LIST_DIRECTORIES true ${dest}/src/${package}-*)
    list(FILTER unpacked EXCLUDE REGEX "\\.(dsc|tar\\..*)$")
    set(${out_dir} "${unpacked}" PARENT_SCOPE)
endfunction()

if(NOT KELVRA_LIBDEFLATE)
    return()
endif()

if(NOT CMAKE_CROSSCOMPILING)
    find_path(LIBDEFLATE_INCLUDE_DIR libdeflate.h)
    find_library(LIBDEFLATE_LIBRARY deflate)
    if(LIBDEFLATE_INCLUDE_DIR AND LIBDEFLATE_LIBRARY)
        add_library(kelvra_libdeflate INTERFACE)
        target_include_directories(kelvra_libdeflate INTERFACE ${LIBDEFLATE_INCLUDE_DIR})
        target_link_libraries(kelvra_libdeflate INTERFACE ${LIBDEFLATE_LIBRARY})
    else()
        message(STATUS "libdeflate not found (Debian: libdeflate-dev); ZIP entries inflate with zlib")
    endif()
    return()
endif()

set(KELVRA_LIBDEFLATE_SOURCE "" CACHE PATH "Unpacked libdeflate source (default: Debian's, fetched into the build tree)")
set(source_dir "${KELVRA_LIBDEFLATE_SOURCE}")
if(NOT source_dir)
    set(fetch_dir ${CMAKE_BINARY_DIR}/debian-source/libdeflate)
    file(GLOB source_dir LIST_DIRECTORIES true ${fetch_dir}/src/libdeflate-*)
    list(FILTER source_dir EXCLUDE REGEX "\\.(dsc|tar\\..*)$")
    if(NOT source_dir)
        message(STATUS "Fetching Debian's source package of libdeflate into ${fetch_dir}")
        kelvra_fetch_debian_source(libdeflate ${fetch_dir} source_dir)
    endif()
endif()
list(LENGTH source_dir found)
if(NOT found EQUAL 1 OR NOT EXISTS ${source_dir}/libdeflate.h)
    message(STATUS "No libdeflate source for the cross build; ZIP entries inflate with zlib")
    return()
endif()
# Only the decoder and the CRC-32 are used; the library's own build would
# want a Make for Windows.
file(GLOB libdeflate_sources ${source_dir}/lib/*.c ${source_dir}/lib/x86/*.c)
add_library(kelvra_libdeflate STATIC ${libdeflate_sources})
target_include_directories(kelvra_libdeflate PUBLIC ${source_dir})
target_compile_options(kelvra_libdeflate PRIVATE -O2 -w)
