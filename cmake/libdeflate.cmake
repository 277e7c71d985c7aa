# libdeflate, the faster inflate of the ZIP reader (zip/entry_inflater.cpp).
# Natively it is Debian's libdeflate-dev. For the Windows build it is Debian's
# source package of libdeflate, fetched with apt-get into the build tree and
# compiled there with the cross toolchain: the repository keeps no copy of it.
# Without it the reader inflates with zlib alone (KELVRA_LIBDEFLATE=OFF does
# the same on purpose). Defines the target kelvra_libdeflate when found.
option(KELVRA_LIBDEFLATE "Inflate ZIP entries with libdeflate where they fit in memory" ON)

include(${CMAKE_CURRENT_LIST_DIR}/debian_source.cmake)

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
kelvra_debian_source_dir(libdeflate "${KELVRA_LIBDEFLATE_SOURCE}" libdeflate.h source_dir)
if(NOT source_dir)
    message(STATUS "No libdeflate source for the cross build; ZIP entries inflate with zlib")
    return()
endif()
# Only the decoder and the CRC-32 are used; the library's own build would
# want a Make for Windows.
file(GLOB libdeflate_sources ${source_dir}/lib/*.c ${source_dir}/lib/x86/*.c)
add_library(kelvra_libdeflate STATIC ${libdeflate_sources})
target_include_directories(kelvra_libdeflate PUBLIC ${source_dir})
target_compile_options(kelvra_libdeflate PRIVATE -O2 -w)
