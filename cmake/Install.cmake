# Where the installed tree keeps each part, and the paths between those folders: every run path
# and qdecode's default plug-in path are relative, so an installed tree works wherever it is
# unpacked.
foreach(dir CMAKE_INSTALL_BINDIR CMAKE_INSTALL_LIBDIR CMAKE_INSTALL_INCLUDEDIR)
    if(IS_ABSOLUTE "${${dir}}")
        message(FATAL_ERROR "${dir} must be relative to the install prefix, not ${${dir}}")
    endif()
endforeach()
set(QUORLEN_PLUGIN_INSTALL_DIR ${CMAKE_INSTALL_LIBDIR}/quorlen/plugins)
set(QUORLEN_CMAKE_INSTALL_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Quorlen)
set(QUORLEN_PKGCONFIG_INSTALL_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# quorlen_relative_path(<var> <from> <to>): the path from folder <from> to folder <to>, both
# relative to the install prefix.
function(quorlen_relative_path var from to)
    file(RELATIVE_PATH path /prefix/${from} /prefix/${to})
    string(REGEX REPLACE "/$" "" path "${path}")
    if(path STREQUAL "")
        set(path .)
    endif()
    set(${var} ${path} PARENT_SCOPE)
endfunction()

quorlen_relative_path(QUORLEN_BIN_TO_LIB ${CMAKE_INSTALL_BINDIR} ${CMAKE_INSTALL_LIBDIR})
quorlen_relative_path(QUORLEN_BIN_TO_PLUGINS ${CMAKE_INSTALL_BINDIR} ${QUORLEN_PLUGIN_INSTALL_DIR})
quorlen_relative_path(QUORLEN_PLUGINS_TO_LIB ${QUORLEN_PLUGIN_INSTALL_DIR} ${CMAKE_INSTALL_LIBDIR})
quorlen_relative_path(QUORLEN_PKGCONFIG_TO_PREFIX ${QUORLEN_PKGCONFIG_INSTALL_DIR} .)

# The version for programs and for hosts that compile against the headers.
configure_file(${CMAKE_CURRENT_LIST_DIR}/Version.h.in
               ${CMAKE_BINARY_DIR}/generated/include/Quorlen/Version.h @ONLY)
