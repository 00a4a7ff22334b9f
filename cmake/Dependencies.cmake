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
