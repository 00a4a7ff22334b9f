# What `cmake --install` puts where, the CMake package and pkg-config file that other projects
# consume, and the Debian packages CPack builds from the same rules.
#
#   bin/qdecode                                  Runtime
#   lib/libquorlen_host.so.*, libmfplatform.so.*, libmfwrapper.so.*
#   lib/quorlen/plugins/libquorlen_mf.so         the plug-in module
#   include/Quorlen, include/Platform, include/MFWrapper             Development
#   lib/libquorlen_host.so, ... (link names)
#   lib/cmake/Quorlen/QuorlenConfig.cmake, lib/pkgconfig/quorlen.pc
include(CMakePackageConfigHelpers)

# The libraries find each other, qdecode its libraries and the plug-in the host side, by run
# paths relative to their own folders.
set_target_properties(quorlen_host mfplatform mfwrapper PROPERTIES
    VERSION ${PROJECT_VERSION}
    SOVERSION ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}
    INSTALL_RPATH "$ORIGIN")
set_target_properties(quorlen_host PROPERTIES EXPORT_NAME Host)
set_target_properties(mfplatform PROPERTIES EXPORT_NAME Platform)
set_target_properties(mfwrapper PROPERTIES EXPORT_NAME MFWrapper)
set_target_properties(quorlen_mf_plugin PROPERTIES
    EXPORT_NAME Plugin INSTALL_RPATH "$ORIGIN/${QUORLEN_PLUGINS_TO_LIB}")
set_target_properties(qdecode PROPERTIES INSTALL_RPATH "$ORIGIN/${QUORLEN_BIN_TO_LIB}")
# The build tree is laid out as the installed tree, so the same run paths serve there. CMake would
# otherwise pad the build tree's run paths with empty entries for the install to rewrite in place,
# and an empty entry is the working directory: the loader would look there first for each of their
# libraries (FFmpeg's among them) and load one planted there.
set_target_properties(quorlen_host mfplatform mfwrapper quorlen_mf_plugin qdecode PROPERTIES
    BUILD_WITH_INSTALL_RPATH ON)

install(TARGETS quorlen_host mfplatform mfwrapper
    EXPORT QuorlenTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        COMPONENT Runtime NAMELINK_COMPONENT Development)
install(TARGETS quorlen_mf_plugin
    EXPORT QuorlenTargets
    LIBRARY DESTINATION ${QUORLEN_PLUGIN_INSTALL_DIR} COMPONENT Runtime)
install(TARGETS qdecode
    EXPORT QuorlenTargets
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Runtime)

install(DIRECTORY ${PROJECT_SOURCE_DIR}/Host/include/ ${PROJECT_SOURCE_DIR}/Platform/include/
                  ${PROJECT_SOURCE_DIR}/MFWrapper/include/ ${CMAKE_BINARY_DIR}/generated/include/
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT Development
    FILES_MATCHING PATTERN "*.h")

install(EXPORT QuorlenTargets
    NAMESPACE Quorlen::
    DESTINATION ${QUORLEN_CMAKE_INSTALL_DIR} COMPONENT Development)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/QuorlenConfig.cmake.in
    ${CMAKE_BINARY_DIR}/generated/QuorlenConfig.cmake
    INSTALL_DESTINATION ${QUORLEN_CMAKE_INSTALL_DIR}
    PATH_VARS QUORLEN_PLUGIN_INSTALL_DIR)
# Before 1.0 a minor version may change the interfaces.
write_basic_package_version_file(${CMAKE_BINARY_DIR}/generated/QuorlenConfigVersion.cmake
    COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_BINARY_DIR}/generated/QuorlenConfig.cmake
              ${CMAKE_BINARY_DIR}/generated/QuorlenConfigVersion.cmake
    DESTINATION ${QUORLEN_CMAKE_INSTALL_DIR} COMPONENT Development)

string(REPLACE ";" " " QUORLEN_PC_REQUIRES "${QUORLEN_FFMPEG_MODULES};libglog")
configure_file(${CMAKE_CURRENT_LIST_DIR}/quorlen.pc.in ${CMAKE_BINARY_DIR}/generated/quorlen.pc
               @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/generated/quorlen.pc
    DESTINATION ${QUORLEN_PKGCONFIG_INSTALL_DIR} COMPONENT Development)

# Debian packages: quorlen-mf (Runtime: qdecode, the libraries, the plug-in; its library
# dependencies found by dpkg-shlibdeps) and quorlen-mf-dev (Development: headers, link names, the
# CMake package, pkg-config; the -dev packages of what the headers include).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quorlen-mf)
set(CPACK_PACKAGE_VENDOR "Quorlen")
set(CPACK_PACKAGE_CONTACT "Quorlen developers <dev@quorlen.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Media Foundation decoder plug-in for the Quorlen host media framework")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL Runtime Development)
set(CPACK_COMPONENT_DEVELOPMENT_DEPENDS Runtime)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME quorlen-mf)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SHLIBDEPS ON)
# Packed relative relocations need the loader of glibc 2.36 (cmake/BinarySize.cmake). Their
# version, GLIBC_ABI_DT_RELR, names no symbol, so dpkg-shlibdeps does not see it; CPack adds what
# it finds to this.
if(QUORLEN_LINKER_PACK_RELATIVE_RELOCS)
    set(CPACK_DEBIAN_RUNTIME_PACKAGE_DEPENDS "libc6 (>= 2.36)")
endif()
# A shlibs file for packages that link the libraries, and the ldconfig trigger.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR}/${CMAKE_INSTALL_LIBDIR})
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME quorlen-mf-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS
    "libboost-dev, libgoogle-glog-dev, libavcodec-dev, libavformat-dev, libavutil-dev, libswresample-dev, libswscale-dev, pkg-config")
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
include(CPack)
