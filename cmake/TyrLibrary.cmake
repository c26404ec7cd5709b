# How a tyr library is put together.
#
# Public headers are included as <tyr/Name.h>, from an installed prefix and from
# the source tree alike: the build tree holds include/tyr/ with a link to each
# public header, and the install puts the same flat folder under
# <prefix>/include. Headers that are not listed stay internal to their library.
set(TYR_BUILD_INCLUDE_DIR ${PROJECT_BINARY_DIR}/include)
file(MAKE_DIRECTORY ${TYR_BUILD_INCLUDE_DIR}/tyr)

# tyr_public_headers(header...): headers relative to the calling folder.
function(tyr_public_headers)
  foreach(header IN LISTS ARGN)
    get_filename_component(name ${header} NAME)
    set(source ${CMAKE_CURRENT_SOURCE_DIR}/${header})
    get_property(known GLOBAL PROPERTY TYR_PUBLIC_HEADERS)
    foreach(other IN LISTS known)
      get_filename_component(other_name ${other} NAME)
      if(other_name STREQUAL name AND NOT other STREQUAL source)
        message(FATAL_ERROR "two public headers named ${name}: ${other} and ${source}")
      endif()
    endforeach()
    file(CREATE_LINK ${source} ${TYR_BUILD_INCLUDE_DIR}/tyr/${name} SYMBOLIC)
    set_property(GLOBAL APPEND PROPERTY TYR_PUBLIC_HEADERS ${source})
  endforeach()
endfunction()

# tyr_library(name SOURCES... [PUBLIC_LINK libs...] [PRIVATE_LINK libs...])
#
# Compiles the sources once into the object library <name>_objects, then makes
# the shared library <name> from them. Only what the public headers mark with
# TYR_EXPORT leaves the shared library. Test programs that reach the library's
# internals link <name>_objects instead of <name>: the same objects, linked
# straight into the program.
function(tyr_library name)
  cmake_parse_arguments(L "" "" "SOURCES;PUBLIC_LINK;PRIVATE_LINK" ${ARGN})
  set(objects ${name}_objects)
  add_library(${objects} OBJECT ${L_SOURCES})
  set_target_properties(${objects} PROPERTIES
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON POSITION_INDEPENDENT_CODE ON)
  target_include_directories(${objects} PUBLIC
    $<BUILD_INTERFACE:${TYR_BUILD_INCLUDE_DIR}> $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}>)
  target_compile_features(${objects} PUBLIC cxx_std_20)
  target_link_libraries(${objects} PUBLIC ${L_PUBLIC_LINK} PRIVATE ${L_PRIVATE_LINK} tyr_warnings)

  add_library(${name} SHARED $<TARGET_OBJECTS:${objects}>)
  # Hosts include <tyr/...>: from the build tree here, from <prefix>/include
  # once installed.
  target_include_directories(${name} PUBLIC
    $<BUILD_INTERFACE:${TYR_BUILD_INCLUDE_DIR}>
    $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  target_compile_features(${name} PUBLIC cxx_std_20)
  target_link_libraries(${name} PUBLIC ${L_PUBLIC_LINK} PRIVATE ${L_PRIVATE_LINK})
  target_link_options(${name} PRIVATE -Wl,--version-script=${PROJECT_SOURCE_DIR}/cmake/exports.map)
  set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS ${PROJECT_SOURCE_DIR}/cmake/exports.map)
  # The libraries sit side by side in the build tree as once installed: the
  # registry loads one from the folder of another.
  set_target_properties(${name} PROPERTIES VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR}
    LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/lib)
  # The same name inside the build tree, so that a host project added with
  # add_subdirectory needs no find_package.
  add_library(tyr::${name} ALIAS ${name})
endfunction()
