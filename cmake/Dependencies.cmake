# Outside libraries, found once for the whole tree. Test and benchmark libraries only for the
# parts that are built.
find_package(PkgConfig REQUIRED)
set(QUORLEN_FFMPEG_MODULES libavformat libavcodec libavutil libswresample libswscale)
pkg_check_modules(FFMPEG REQUIRED IMPORTED_TARGET ${QUORLEN_FFMPEG_MODULES})
find_package(Boost 1.74 REQUIRED)
find_package(glog REQUIRED)
# glog's abbreviated severity constants (google::ERROR, ...) clash with the ERROR macro of the
# Windows headers; LOG(ERROR) still works without them. Off on every platform, so that a Linux
# build refuses what a Windows one would.
add_compile_definitions(GLOG_NO_ABBREVIATED_SEVERITIES)
find_package(Threads REQUIRED)
if(BUILD_TESTING)
    find_package(GTest REQUIRED)
endif()
if(QUORLEN_BENCH)
    find_package(benchmark)
    if(NOT benchmark_FOUND)
        message(FATAL_ERROR "Google Benchmark not found: install it (scripts/install-deps.sh) or "
                            "configure with -DQUORLEN_BENCH=OFF")
    endif()
endif()
if(QUORLEN_FUZZ AND NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "QUORLEN_FUZZ needs clang (-DCMAKE_CXX_COMPILER=clang++), not "
                        "${CMAKE_CXX_COMPILER_ID}")
endif()
find_package(nlohmann_json 3.10 REQUIRED)

# quorlen_stacktrace_backend(<target>): the target's Boost.Stacktrace names frames with the
# compiler's own libbacktrace, compiled into the target (its symbols kept local), where the
# compiler has it; otherwise through Boost's shared libboost_stacktrace_backtrace, which is the
# same code built as a library of its own. Each shared library a program starts with costs its
# start a mapping and a probe in nearly every symbol look-up of the libraries behind it in the
# loader's scope (FFmpeg's hundred-odd dependencies); the archive costs neither.
function(quorlen_stacktrace_backend target)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libbacktrace.a
                    OUTPUT_VARIABLE archive OUTPUT_STRIP_TRAILING_WHITESPACE)
    set(header)
    if(IS_ABSOLUTE "${archive}" AND EXISTS "${archive}")
        get_filename_component(folder "${archive}" DIRECTORY)
        if(EXISTS "${folder}/include/backtrace.h")
            set(header "${folder}/include/backtrace.h")
        endif()
    endif()
    if(header)
        # The header by its path: the folder holds the compiler's other headers, which another
        # compiler must not see.
        target_compile_definitions(${target} PRIVATE BOOST_STACKTRACE_USE_BACKTRACE
            "BOOST_STACKTRACE_BACKTRACE_INCLUDE_FILE=<${header}>")
        target_link_libraries(${target} PRIVATE "${archive}")
        target_link_options(${target} PRIVATE "LINKER:--exclude-libs,libbacktrace.a")
        set_property(GLOBAL PROPERTY QUORLEN_STACKTRACE_COMPILED_IN ON)
    else()
        target_compile_definitions(${target} PRIVATE BOOST_STACKTRACE_LINK)
        target_link_libraries(${target} PRIVATE boost_stacktrace_backtrace)
    endif()
endfunction()
