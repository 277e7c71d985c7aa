# zstd, the codec of the binary deltas (delta/). Natively it is Debian's
# libzstd-dev. For the Windows build it is Debian's source package of zstd
# (libzstd), fetched with apt-get into the build tree and compiled there with
# the cross toolchain, as libdeflate is. Unlike libdeflate it has no
# fallback: a Windows updater that cannot apply a delta would fail packages
# that carry one. Defines the target kelvra_zstd.
include_guard(GLOBAL)
include(${CMAKE_CURRENT_LIST_DIR}/debian_source.cmake)

if(NOT CMAKE_CROSSCOMPILING)
    find_path(ZSTD_INCLUDE_DIR zstd.h)
    find_library(ZSTD_LIBRARY zstd)
    if(NOT ZSTD_INCLUDE_DIR OR NOT ZSTD_LIBRARY)
        message(FATAL_ERROR "zstd not found (Debian: libzstd-dev; ./dev deps installs it)")
    endif()
    add_library(kelvra_zstd INTERFACE)
    target_include_directories(kelvra_zstd INTERFACE ${ZSTD_INCLUDE_DIR})
    target_link_libraries(kelvra_zstd INTERFACE ${ZSTD_LIBRARY})
    return()
endif()

set(KELVRA_ZSTD_SOURCE "" CACHE PATH "Unpacked zstd source (default: Debian's, fetched into the build tree)")
kelvra_debian_source_dir(libzstd "${KELVRA_ZSTD_SOURCE}" lib/zstd.h source_dir)
if(NOT source_dir)
    message(FATAL_ERROR "No zstd source for the cross build: apt-get could not fetch Debian's "
                        "source package libzstd (set KELVRA_ZSTD_SOURCE to an unpacked one)")
endif()
# The library's own files, without its build system. The x86-64 assembly of
# the Huffman decoder is written for ELF; its C twin does the same work.
file(GLOB zstd_sources ${source_dir}/lib/common/*.c ${source_dir}/lib/compress/*.c
     ${source_dir}/lib/decompress/*.c)
add_library(kelvra_zstd STATIC ${zstd_sources})
target_include_directories(kelvra_zstd PUBLIC ${source_dir}/lib)
target_compile_definitions(kelvra_zstd PRIVATE ZSTD_DISABLE_ASM)
target_compile_options(kelvra_zstd PRIVATE -O2 -w)
