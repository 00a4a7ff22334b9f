# The order of a program's DT_NEEDED entries is the order of the dynamic loader's global scope,
# which every symbol lookup of every library walks from its start. FFmpeg on Debian brings about
# 130 libraries: each of their lookups for a C or C++ runtime symbol walks every library in front
# of the runtime's, and each lookup for one of their own symbols every library in front of them.

# quorlen_link_libraries_first(<target> [<FFmpeg library>...]): the executable's first DT_NEEDED
# entries become the C library, the C++ library, the math library and the GCC runtime, in that
# order, then the named FFmpeg libraries (libavformat, ...: those the program calls itself) as
# pkg-config found them. Where the runtime is not the GNU C library's and GCC's the order is left
# as it is. The sanitizers' runtimes still come first: the compiler driver puts them in front of
# every input.
#
# Sound as long as no library moved behind another defines a symbol of the libraries moved in
# front of it (the first definition in the scope wins a lookup). Measured for qdecode with
# LD_DEBUG=bindings: every binding stays as it was but the math functions that the C library
# exports beside the math library (frexp, ldexp, modf, scalbn: the same code in both), now found
# in the C library, and two std::map member templates that two of FFmpeg's dependencies now take
# from their own copy instead of glog's dependency gflags (inline code, the same by definition).
function(quorlen_link_libraries_first target)
    if(NOT CMAKE_SYSTEM_NAME STREQUAL "Linux")
        return()
    endif()
    set(libraries)
    foreach(name libc.so.6 libstdc++.so.6 libm.so.6 libgcc_s.so.1)
        execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${name}
                        OUTPUT_VARIABLE file OUTPUT_STRIP_TRAILING_WHITESPACE)
        # The driver prints the bare name when it has no such file.
        if(NOT IS_ABSOLUTE "${file}" OR NOT EXISTS "${file}")
            return()
        endif()
        list(APPEND libraries "-l:${name}")
    endforeach()
    foreach(module IN LISTS ARGN)
        set(found)
        foreach(file IN LISTS FFMPEG_LINK_LIBRARIES)
            get_filename_component(name ${file} NAME_WE)
            if(name STREQUAL module)
                set(found ${file})
            endif()
        endforeach()
        if(NOT found)
            message(FATAL_ERROR "FFmpeg library ${module} is not among ${FFMPEG_LINK_LIBRARIES}")
        endif()
        list(APPEND libraries ${found})
    endforeach()
    # Named before the objects they would be dropped under --as-needed, as nothing refers to them
    # yet: only libraries the program uses belong here.
    target_link_options(${target} PRIVATE "LINKER:--push-state,--no-as-needed" ${libraries}
                        "LINKER:--pop-state")
endfunction()

# quorlen_keep_symbols_local(<target>): the shared library exports neither the platform's GUID
# constants nor type information (cmake/LocalSymbols.map says why that is sound).
function(quorlen_keep_symbols_local target)
    if(WIN32)
        return()
    endif()
    set(map ${PROJECT_SOURCE_DIR}/cmake/LocalSymbols.map)
    target_link_options(${target} PRIVATE "LINKER:--version-script=${map}")
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${map})
endfunction()

# quorlen_bind_own_functions(<target>): the shared library's calls of its own exported functions
# are bound when it is linked (-Bsymbolic-functions), so that none is looked up at load through the
# global scope. Its data stays interposable: an object the host and the plug-in share stays one.
# GCC is told the same of the functions (-fno-semantic-interposition), so that it may inline an
# exported function into its callers in the library and analyse it with them, as the linker's
# binding already allows; GCC's accesses to data and its calls still go through the tables, so a
# program's copy of a datum is still the one the library uses.
function(quorlen_bind_own_functions target)
    if(WIN32)
        return()
    endif()
    target_link_options(${target} PRIVATE "LINKER:-Bsymbolic-functions")
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
        target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-fno-semantic-interposition>)
    endif()
endfunction()
