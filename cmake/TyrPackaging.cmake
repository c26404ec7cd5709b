# Installation, the CMake package (find_package(tyr CONFIG)), the pkg-config
# files and the Debian package.
#
# Headers go flat to <prefix>/include/tyr and are included as <tyr/...> with
# <prefix>/include on the include path, as in the build tree
# (cmake/TyrLibrary.cmake).
include(CMakePackageConfigHelpers)

set(TYR_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/tyr CACHE STRING
    "Where the CMake package of tyr is installed, relative to the prefix")
set(TYR_INSTALL_PKGCONFIGDIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig CACHE STRING
    "Where the pkg-config files of tyr are installed, relative to the prefix")
set(TYR_INSTALL_HEADERDIR ${CMAKE_INSTALL_INCLUDEDIR}/tyr)

# Programs and libraries installed outside the linker's default directories
# still find the libraries beside them.
list(FIND CMAKE_CXX_IMPLICIT_LINK_DIRECTORIES "${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}" tyr_system_libdir)
if(tyr_system_libdir EQUAL -1)
  list(FIND CMAKE_PLATFORM_IMPLICIT_LINK_DIRECTORIES "${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}" tyr_system_libdir)
endif()
if(tyr_system_libdir EQUAL -1)
  file(RELATIVE_PATH tyr_bin_to_lib "/${CMAKE_INSTALL_BINDIR}" "/${CMAKE_INSTALL_LIBDIR}")
  set(TYR_INSTALL_RPATH "$ORIGIN/${tyr_bin_to_lib}")
else()
  set(TYR_INSTALL_RPATH "")
endif()

set(tyr_libraries tyrCommon tyrImaging)
if(TARGET tyrCapLib)
  list(APPEND tyr_libraries tyrCapLib)
endif()
get_property(tyr_public_headers GLOBAL PROPERTY TYR_PUBLIC_HEADERS)
install(FILES ${tyr_public_headers} DESTINATION ${TYR_INSTALL_HEADERDIR} COMPONENT Development)

install(TARGETS ${tyr_libraries} EXPORT tyrTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Runtime NAMELINK_COMPONENT Development
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Runtime)

if(TARGET tyrSwitchBoard)
  set_target_properties(tyrSwitchBoard PROPERTIES INSTALL_RPATH "${TYR_INSTALL_RPATH}")
  install(TARGETS tyrSwitchBoard RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Runtime)
endif()

if(TARGET tyr)
  set_target_properties(tyr PROPERTIES INSTALL_RPATH "${TYR_INSTALL_RPATH}")
  install(TARGETS tyr RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Runtime)
  # How to run the motion watcher as a service: copied to /etc/systemd/system and edited.
  install(FILES ${PROJECT_SOURCE_DIR}/tools/tyr/tyr-watch.service DESTINATION ${CMAKE_INSTALL_DATADIR}/tyr
          COMPONENT Runtime)
endif()

install(EXPORT tyrTargets NAMESPACE tyr:: FILE tyrTargets.cmake
        DESTINATION ${TYR_INSTALL_CMAKEDIR} COMPONENT Development)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/tyrConfig.cmake.in
  ${PROJECT_BINARY_DIR}/cmake/tyrConfig.cmake
  INSTALL_DESTINATION ${TYR_INSTALL_CMAKEDIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/cmake/tyrConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/cmake/tyrConfig.cmake ${PROJECT_BINARY_DIR}/cmake/tyrConfigVersion.cmake
        DESTINATION ${TYR_INSTALL_CMAKEDIR} COMPONENT Development)

# pkg-config files locate the prefix from their own folder, so an installed
# tree can be moved (or installed with --prefix/DESTDIR) and still work.
file(RELATIVE_PATH TYR_PC_TO_PREFIX "/${TYR_INSTALL_PKGCONFIGDIR}" "/")
string(REGEX REPLACE "/$" "" TYR_PC_TO_PREFIX "${TYR_PC_TO_PREFIX}")
foreach(lib IN LISTS tyr_libraries)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/${lib}.pc.in ${PROJECT_BINARY_DIR}/pkgconfig/${lib}.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/pkgconfig/${lib}.pc
          DESTINATION ${TYR_INSTALL_PKGCONFIGDIR} COMPONENT Development)
endforeach()

# Debian package: scripts/package builds it with cpack -G DEB.
set(CPACK_PACKAGE_NAME tyr)
set(CPACK_PACKAGE_VENDOR "tyr developers")
set(CPACK_PACKAGE_CONTACT "tyr developers <tyr-dev@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Machine-vision toolkit for Qt 6 desktop programs")
set(CPACK_PACKAGE_DESCRIPTION
  "tyr supplies two shared libraries of embeddable Qt 6 widgets and classes: tyrImaging \
(image object, regions of interest, image view) and tyrCapLib (camera control on V4L2 with a \
built-in test-pattern camera, AVI recording), on the shared types of tyrCommon. The package holds the libraries, their headers, \
CMake and pkg-config files, the example program tyrSwitchBoard and the command-line tool tyr \
(devices, grab, record, and a motion watcher that runs without a display).")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION libdevel)

# Runtime dependencies come from the binaries themselves; building against the
# headers also needs Qt's development files.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-base-dev")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "pkg-config, cmake")
set(CPACK_STRIP_FILES ON)
include(CPack)
