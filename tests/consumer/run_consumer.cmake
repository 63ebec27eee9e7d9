# The installed package, as other projects see it.
#
# Install step:  cmake -DSTEP=install -DBUILD=<ZELV build> -DWORK=<dir> -DLIBDIR=<libdir>
#   -P run_consumer.cmake
#   installs ZELV into <dir>/staging, then moves the tree to <dir>/prefix, so that everything
#   after it proves the package works where it was moved to; and checks the installed files.
# Consumer step: cmake -DSTEP=consume -DVIA=<find_package|pkg-config> -DWORK=<dir>
#   -DLIBDIR=<libdir> -DGENERATOR=<g> -DCXX=<compiler> -P run_consumer.cmake
#   configures, builds and runs the consumer project against <dir>/prefix.
cmake_minimum_required(VERSION 3.25)

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    list(JOIN ARGN " " command)
    message(FATAL_ERROR "${command} failed (${rc}):\n${out}")
  endif()
  set(output "${out}" PARENT_SCOPE)
endfunction()

set(prefix "${WORK}/prefix")
if(STEP STREQUAL "install")
  file(REMOVE_RECURSE "${WORK}")
  run("${CMAKE_COMMAND}" --install "${BUILD}" --prefix "${WORK}/staging")
  file(RENAME "${WORK}/staging" "${prefix}")
  file(GLOB_RECURSE installed RELATIVE "${prefix}" LIST_DIRECTORIES false "${prefix}/*")
  # Every header of the source tree's include/, and the library and package files.
  file(GLOB_RECURSE headers RELATIVE "${CMAKE_CURRENT_LIST_DIR}/../.." LIST_DIRECTORIES false
    "${CMAKE_CURRENT_LIST_DIR}/../../include/*.h" "${CMAKE_CURRENT_LIST_DIR}/../../include/*.hpp")
  foreach(expected IN ITEMS ${headers} ${LIBDIR}/libZELV.so ${LIBDIR}/libZELV.so.1
      ${LIBDIR}/cmake/ZELV/ZELVConfig.cmake ${LIBDIR}/cmake/ZELV/ZELVConfigVersion.cmake
      ${LIBDIR}/pkgconfig/zelv.pc)
    if(NOT expected IN_LIST installed)
      message(FATAL_ERROR "${expected} is not installed; installed: ${installed}")
    endif()
  endforeach()
  # The development link and the SONAME link lead to the versioned file.
  file(READ_SYMLINK "${prefix}/${LIBDIR}/libZELV.so" development)
  file(READ_SYMLINK "${prefix}/${LIBDIR}/libZELV.so.1" soname)
  if(NOT development STREQUAL "libZELV.so.1"
     OR NOT soname MATCHES "^libZELV[.]so[.]1[.][0-9]+[.][0-9]+$")
    message(FATAL_ERROR "links: libZELV.so -> ${development}, libZELV.so.1 -> ${soname}")
  endif()
  message(STATUS "installed and moved to ${prefix}: ${installed}")
elseif(STEP STREQUAL "consume")
  set(build "${WORK}/consumer-${VIA}")
  file(REMOVE_RECURSE "${build}")
  run("${CMAKE_COMMAND}" -E env "PKG_CONFIG_PATH=${prefix}/${LIBDIR}/pkgconfig"
    "${CMAKE_COMMAND}" -S "${CMAKE_CURRENT_LIST_DIR}" -B "${build}" -G "${GENERATOR}"
    "-DCMAKE_CXX_COMPILER=${CXX}" "-DCMAKE_PREFIX_PATH=${prefix}" "-DZELV_CONSUMER_VIA=${VIA}"
    -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF)
  string(REGEX MATCH "ZELV [^\n]* from [^\n]*" found "${output}")
  if(NOT found MATCHES "${prefix}")
    message(FATAL_ERROR "the consumer did not find ZELV in ${prefix}:\n${output}")
  endif()
  message(STATUS "${found}")
  run("${CMAKE_COMMAND}" --build "${build}")
  run("${build}/zelv-consumer")
  message(STATUS "${output}")
else()
  message(FATAL_ERROR "STEP is '${STEP}': use install or consume")
endif()
