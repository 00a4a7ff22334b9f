# cmake -DREADELF=<readelf> -DFILES=<file;...> -DREFUSED=<library;...> -P CheckStartLibraries.cmake
# Fails when one of the ELF files names one of the refused libraries among the libraries it needs
# (DT_NEEDED), or cannot be read. Each library a program starts with is mapped at every start and
# probed in nearly every symbol look-up of the libraries behind it in the loader's scope: what the
# programs load only on use, or have compiled in, stays out of their dynamic sections.
if(NOT READELF OR NOT FILES OR NOT REFUSED)
    message(FATAL_ERROR
        "usage: cmake -DREADELF=<readelf> -DFILES=<file;...> -DREFUSED=<library;...> -P ${CMAKE_SCRIPT_MODE_FILE}")
endif()
set(faults "")
foreach(path IN LISTS FILES)
    execute_process(COMMAND "${READELF}" -d "${path}" OUTPUT_VARIABLE dynamic
                    RESULT_VARIABLE result ERROR_VARIABLE error)
    if(NOT result EQUAL 0 OR NOT dynamic MATCHES "\\(NEEDED\\)")
        message(FATAL_ERROR "cannot read the libraries ${path} needs: ${error}")
    endif()
    string(REGEX MATCHALL "\\(NEEDED\\)[^\n]*\\[[^]\n]*\\]" entries "${dynamic}")
    foreach(entry IN LISTS entries)
        string(REGEX REPLACE ".*\\[([^]]*)\\]" "\\1" library "${entry}")
        foreach(refused IN LISTS REFUSED)
            if(library MATCHES "^${refused}\\.so")
                string(APPEND faults "\n  ${path} needs ${library}")
            endif()
        endforeach()
    endforeach()
endforeach()
if(NOT faults STREQUAL "")
    message(FATAL_ERROR "libraries that the start should not load:${faults}")
endif()
list(LENGTH FILES count)
message(STATUS "${count} files checked, none needs ${REFUSED}")
