# quorlen_platform_sources(<list-var>): drops from the list the sources of other operating
# systems. A file named *Windows.cpp or *WindowsTest.cpp is built for Windows only, *Posix.cpp or
# *PosixTest.cpp everywhere else; the Windows compile check (scripts/check-windows.sh) selects
# with the same rule.
function(quorlen_platform_sources list_var)
    set(sources ${${list_var}})
    if(WIN32)
        list(FILTER sources EXCLUDE REGEX "Posix(Test)?\\.cpp$")
    else()
        list(FILTER sources EXCLUDE REGEX "Windows(Test)?\\.cpp$")
    endif()
    set(${list_var} ${sources} PARENT_SCOPE)
endfunction()
