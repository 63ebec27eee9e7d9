# Assembles the R package's source tree: r/'s package files, with DESCRIPTION and src/Makevars
# filled in, and the project's own sources of the ZELV library (into src/libzelv/) and of the
# wide-stamp helper (into src/wide/), as the CMake targets list them. Nothing is copied by hand.
#
#   cmake -DMANIFEST=<file written by r/CMakeLists.txt> -P assemble.cmake
#
# The manifest sets SOURCE_DIR, TREE, PROJECT_VERSION, ZELV_SOVERSION, LIBRARY_FILES and
# WIDE_FILES (absolute paths).
include("${MANIFEST}")

file(REMOVE_RECURSE "${TREE}")
# R CMD build writes zelv_<version>.tar.gz beside the tree. A package of another version left
# there would have `R CMD INSTALL .../zelv_*.tar.gz` install two packages at once, and fail.
get_filename_component(packages "${TREE}" DIRECTORY)
file(GLOB stale "${packages}/zelv_*.tar.gz")
if(stale)
  file(REMOVE ${stale})
endif()
file(MAKE_DIRECTORY "${TREE}")
foreach(item IN ITEMS NAMESPACE LICENSE R man inst tests tools)
  file(COPY "${SOURCE_DIR}/r/${item}" DESTINATION "${TREE}")
endforeach()
file(COPY "${SOURCE_DIR}/r/src" DESTINATION "${TREE}" PATTERN "Makevars.in" EXCLUDE)
configure_file("${SOURCE_DIR}/r/DESCRIPTION.in" "${TREE}/DESCRIPTION" @ONLY)

file(COPY ${LIBRARY_FILES} DESTINATION "${TREE}/src/libzelv")
file(COPY ${WIDE_FILES} DESTINATION "${TREE}/src/wide")
# The kernel both are built from, included as zelv/<header> by the library's sources and by
# zelv_wide.hpp.
file(COPY "${SOURCE_DIR}/include/zelv" DESTINATION "${TREE}/src/libzelv")
file(COPY "${SOURCE_DIR}/include/zelv" DESTINATION "${TREE}/src/wide")

# The lists Makevars builds from: the library's C++ sources and headers, and the helper's objects.
function(zelv_package_paths out folder pattern)
  set(paths "")
  foreach(file IN LISTS ARGN)
    get_filename_component(name "${file}" NAME)
    if(name MATCHES "${pattern}")
      list(APPEND paths "${folder}/${name}")
    endif()
  endforeach()
  list(JOIN paths " " paths)
  set(${out} "${paths}" PARENT_SCOPE)
endfunction()
zelv_package_paths(ZELV_LIBRARY_SOURCES libzelv "[.]cpp$" ${LIBRARY_FILES})
zelv_package_paths(ZELV_LIBRARY_HEADERS libzelv "[.]h(pp)?$" ${LIBRARY_FILES})
zelv_package_paths(ZELV_WIDE_OBJECTS wide "[.]cpp$" ${WIDE_FILES})
string(REGEX REPLACE "[.]cpp( |$)" ".o\\1" ZELV_WIDE_OBJECTS "${ZELV_WIDE_OBJECTS}")
configure_file("${SOURCE_DIR}/r/src/Makevars.in" "${TREE}/src/Makevars" @ONLY)
