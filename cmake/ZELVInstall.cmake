# Install rules: the library (with its SONAME and version links), the headers, a CMake package
# (find_package(ZELV) gives ZELV::ZELV, with a version file) and a pkg-config file. Both
# package files find the prefix from where they are, so the installed tree can be moved.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(ZELV_INSTALL_CMAKEDIR "${CMAKE_INSTALL_LIBDIR}/cmake/ZELV" CACHE STRING
  "Where the CMake package files go, relative to the prefix")
set(ZELV_INSTALL_PKGCONFIGDIR "${CMAKE_INSTALL_LIBDIR}/pkgconfig" CACHE STRING
  "Where zelv.pc goes, relative to the prefix")

install(TARGETS ZELV EXPORT ZELVTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} NAMELINK_COMPONENT Development
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Development
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
# Every public header: the library's C header, the C++ headers over it (zelv.hpp, the result,
# the sampling of any stamps, the Refresher, the groups) and the kernel they instantiate
# (include/zelv/, with its ISA-specific part in include/zelv/x86/). The consumer test checks that
# each header of include/ is installed.
install(FILES "${PROJECT_SOURCE_DIR}/include/zelv.h" "${PROJECT_SOURCE_DIR}/include/zelv_codes.h"
  "${PROJECT_SOURCE_DIR}/include/zelv.hpp" "${PROJECT_SOURCE_DIR}/include/zelv_result.hpp"
  "${PROJECT_SOURCE_DIR}/include/zelv_sample.hpp" "${PROJECT_SOURCE_DIR}/include/zelv_refresher.hpp"
  "${PROJECT_SOURCE_DIR}/include/zelv_groups.hpp"
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT Development)
install(DIRECTORY "${PROJECT_SOURCE_DIR}/include/zelv"
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT Development)

# The licence travels with every installed copy.
install(FILES "${PROJECT_SOURCE_DIR}/LICENSE" DESTINATION ${CMAKE_INSTALL_DOCDIR})

install(EXPORT ZELVTargets NAMESPACE ZELV:: DESTINATION ${ZELV_INSTALL_CMAKEDIR}
  COMPONENT Development)
configure_package_config_file("${CMAKE_CURRENT_LIST_DIR}/ZELVConfig.cmake.in"
  "${PROJECT_BINARY_DIR}/ZELVConfig.cmake"
  INSTALL_DESTINATION ${ZELV_INSTALL_CMAKEDIR})
write_basic_package_version_file("${PROJECT_BINARY_DIR}/ZELVConfigVersion.cmake"
  COMPATIBILITY SameMajorVersion)
install(FILES
  "${PROJECT_BINARY_DIR}/ZELVConfig.cmake" "${PROJECT_BINARY_DIR}/ZELVConfigVersion.cmake"
  DESTINATION ${ZELV_INSTALL_CMAKEDIR} COMPONENT Development)

# zelv.pc names its prefix relative to its own folder, ${pcfiledir}.
file(RELATIVE_PATH zelv_pc_to_prefix "/${ZELV_INSTALL_PKGCONFIGDIR}" "/")
string(REGEX REPLACE "/$" "" zelv_pc_to_prefix "${zelv_pc_to_prefix}")
configure_file("${CMAKE_CURRENT_LIST_DIR}/zelv.pc.in" "${PROJECT_BINARY_DIR}/zelv.pc" @ONLY)
install(FILES "${PROJECT_BINARY_DIR}/zelv.pc" DESTINATION ${ZELV_INSTALL_PKGCONFIGDIR}
  COMPONENT Development)
