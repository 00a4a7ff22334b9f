option(QUORLEN_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
if(QUORLEN_SANITIZE)
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
    add_compile_definitions(QUORLEN_SANITIZE=1)
endif()

# ThreadSanitizer cannot be combined with AddressSanitizer. FFmpeg's libraries are not
# instrumented, so their frame threads' hand-offs look like races to it; every program of the
# build gets tests/tsan/FFmpegReportFilter.cpp, which drops those reports and no others (see
# there and README).
option(QUORLEN_TSAN "Build with ThreadSanitizer" OFF)
if(QUORLEN_TSAN)
    if(QUORLEN_SANITIZE)
        message(FATAL_ERROR "QUORLEN_TSAN and QUORLEN_SANITIZE cannot be used together")
    endif()
    add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
    # With TSan's instrumentation GCC 12 inlines std::vector::insert differently and takes its
    # copy for an overflow (a false positive of GCC's); the other builds keep the warning.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
        add_compile_options(-Wno-stringop-overflow)
    endif()
    add_link_options(-fsanitize=thread)
    add_compile_definitions(QUORLEN_TSAN=1)
    add_library(quorlen_tsan_ffmpeg_filter OBJECT
        ${CMAKE_CURRENT_LIST_DIR}/../tests/tsan/FFmpegReportFilter.cpp)
    target_link_libraries(quorlen_tsan_ffmpeg_filter PUBLIC ${CMAKE_DL_LIBS})
endif()

# Links the report filter into every executable defined in `dir` and below. It must be in the
# executable itself: a definition in a shared library comes after the runtime's own in the
# lookup order.
function(quorlen_tsan_link_filter dir)
    if(NOT QUORLEN_TSAN)
        return()
    endif()
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS targets)
        get_target_property(type ${target} TYPE)
        if(type STREQUAL "EXECUTABLE")
            target_link_libraries(${target} PRIVATE quorlen_tsan_ffmpeg_filter)
        endif()
    endforeach()
    get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    foreach(subdir IN LISTS subdirs)
        quorlen_tsan_link_filter(${subdir})
    endforeach()
endfunction()
