option(QUORLEN_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
if(QUORLEN_SANITIZE)
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
    add_compile_definitions(QUORLEN_SANITIZE=1)
endif()

# ThreadSanitizer cannot be combined with AddressSanitizer. FFmpeg's libraries are not
# instrumented, so their frame threads' hand-offs are reported too (see README).
option(QUORLEN_TSAN "Build with ThreadSanitizer" OFF)
if(QUORLEN_TSAN)
    if(QUORLEN_SANITIZE)
        message(FATAL_ERROR "QUORLEN_TSAN and QUORLEN_SANITIZE cannot be used together")
    endif()
    add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
    add_link_options(-fsanitize=thread)
    add_compile_definitions(QUORLEN_TSAN=1)
endif()
