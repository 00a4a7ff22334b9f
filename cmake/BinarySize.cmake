# The product's binaries kept small on disk. The kernel maps 64 KiB of a file around every page a
# process touches, so each of our libraries is almost wholly resident however little of it runs:
# its size on disk is its share of the peak memory, and each page it touches at load is a fault.
#
# Every object is compiled with a section per function and per datum, so that the linker can drop
# what nothing refers to (`--gc-sections`: what a static library brings in but no caller keeps,
# mostly in qdecode and the plug-in; a shared library keeps everything it exports). The relative
# relocations, about nine in ten of the libraries' and the bulk of what the loader reads at load,
# are packed into a bitmap (`-z pack-relative-relocs`, 16 instead of 24 bytes per relocation
# before packing), which needs the GNU C library 2.36 at run time: the linker marks the binaries
# so that an older loader refuses them by name instead of misreading them.
if(NOT CMAKE_SYSTEM_NAME STREQUAL "Linux" OR NOT CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    function(quorlen_small_binaries)
    endfunction()
    return()
endif()
include(CheckLinkerFlag)
add_compile_options(-ffunction-sections -fdata-sections)
check_linker_flag(CXX "LINKER:--gc-sections" QUORLEN_LINKER_GC_SECTIONS)
check_linker_flag(CXX "LINKER:-z,pack-relative-relocs" QUORLEN_LINKER_PACK_RELATIVE_RELOCS)

# quorlen_small_binaries(<target>...): the targets (the product's libraries, plug-in module and
# programs) are linked with those of the options above that the linker has. A shared library's
# inline functions are not exported either (-fvisibility-inlines-hidden), which takes about three
# in four names out of its dynamic symbol table: each library binds its calls of them to its own
# copy already (-Bsymbolic-functions), and every other binary has its own copy of each it calls.
# Their static variables and those of templates stay exported, one object for all libraries.
function(quorlen_small_binaries)
    set(options)
    if(QUORLEN_LINKER_GC_SECTIONS)
        list(APPEND options "LINKER:--gc-sections")
    endif()
    if(QUORLEN_LINKER_PACK_RELATIVE_RELOCS)
        list(APPEND options "LINKER:-z,pack-relative-relocs")
    endif()
    foreach(target IN LISTS ARGN)
        target_link_options(${target} PRIVATE ${options})
        get_target_property(type ${target} TYPE)
        if(type STREQUAL "SHARED_LIBRARY")
            set_target_properties(${target} PROPERTIES VISIBILITY_INLINES_HIDDEN ON)
        endif()
    endforeach()
endfunction()
