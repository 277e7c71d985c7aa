# Debian's source package of a library the Windows build compiles with the
# cross toolchain (libdeflate, zstd): fetched with apt-get into the build
# tree, so that the repository keeps no copy of it. out_dir is the unpacked
# folder, or empty when it could not be fetched.
include_guard(GLOBAL)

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

# The unpacked source of package for the cross build: override when it is set
# (a folder the builder unpacked), else Debian's, fetched into the build tree
# once. out_dir is empty when there is none or it lacks required_file.
function(kelvra_debian_source_dir package override required_file out_dir)
    set(source_dir "${override}")
    if(NOT source_dir)
        set(fetch_dir ${CMAKE_BINARY_DIR}/debian-source/${package})
        file(GLOB source_dir LIST_DIRECTORIES true ${fetch_dir}/src/${package}-*)
        list(FILTER source_dir EXCLUDE REGEX "\\.(dsc|tar\\..*)$")
        if(NOT source_dir)
            message(STATUS "Fetching Debian's source package of ${package} into ${fetch_dir}")
            kelvra_fetch_debian_source(${package} ${fetch_dir} source_dir)
        endif()
    endif()
    list(LENGTH source_dir found)
    if(NOT found EQUAL 1 OR NOT EXISTS ${source_dir}/${required_file})
        set(source_dir "")
    endif()
    set(${out_dir} "${source_dir}" PARENT_SCOPE)
endfunction()
