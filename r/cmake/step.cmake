# Steps of the R package's tests, run by CTest:
#
#   cmake -DSTEP=check -DREADME=<README.md> -DTARBALL=<zelv_x.y.z.tar.gz> -DWORK=<dir> -P step.cmake
#     The README's check command (its block r-check: R CMD check without the manual), as it
#     stands, on a copy of the tarball in WORK; fails on any ERROR or WARNING, or on a status
#     other than the one the README shows, and prints every NOTE.
#   cmake -DSTEP=size -DPACKAGE=<installed package folder> -P step.cmake
#     The installed package is under 5 MB, where R CMD check notes its size.
#   cmake -DSTEP=install -DR=<R> -DTARBALL=<...> -DLIBRARY=<dir> -DWORK=<dir> -P step.cmake
#     R CMD INSTALL --clean into a new, empty private library; TARBALL may be a package folder.
#   cmake -DSTEP=objects -DPACKAGE=<installed package folder> -P step.cmake
#     The installed package's libs/ holds one shared object, zelv.so, and no other.
#   cmake -DSTEP=matches-project -DPACKAGE=<r/> -DVERSION=<x.y.z>
#         -DENGINE_SOURCES=<the zelv-engine target's sources> -P step.cmake
#     The package states what the project does: DESCRIPTION's version is the project's, and the
#     engine/ .cpp files src/Makevars builds the engine from are the engine's target's.
cmake_minimum_required(VERSION 3.25)

# Suggested packages are part of the check (the tests use them), and nothing asks CRAN.
set(ENV{_R_CHECK_FORCE_SUGGESTS_} "true")
set(ENV{_R_CHECK_CRAN_INCOMING_} "false")
set(ENV{_R_CHECK_CRAN_INCOMING_REMOTE_} "false")
set(ENV{_R_CHECK_XREFS_USE_ALIASES_FROM_CRAN_} "false")
set(ENV{R_DEFAULT_INTERNET_TIMEOUT} "1")

if(STEP STREQUAL "check")
  file(READ "${README}" readme)
  string(REGEX MATCH "<!-- test: r-check -->\n```sh\n([^`]*)```" block "${readme}")
  if(NOT block)
    message(FATAL_ERROR "${README} has no block labelled <!-- test: r-check -->")
  endif()
  set(command "${CMAKE_MATCH_1}")
  string(REGEX MATCH "#> (Status: [^\n]*)" shown "${command}")
  set(shown "${CMAKE_MATCH_1}")
  file(REMOVE_RECURSE "${WORK}")
  file(MAKE_DIRECTORY "${WORK}")
  file(COPY "${TARBALL}" DESTINATION "${WORK}")
  message(STATUS "the README's check, in ${WORK}:\n${command}")
  execute_process(
    COMMAND sh -e -c "${command}"
    WORKING_DIRECTORY "${WORK}"
    RESULT_VARIABLE result)
  set(log_file "${WORK}/zelv.Rcheck/00check.log")
  if(NOT EXISTS "${log_file}")
    message(FATAL_ERROR "R CMD check wrote no ${log_file} (exit status ${result})")
  endif()
  file(STRINGS "${log_file}" status REGEX "^Status: ")
  file(STRINGS "${log_file}" findings REGEX "\\.\\.\\. *(NOTE|WARNING|ERROR)$")
  foreach(finding IN LISTS findings)
    message(STATUS "R CMD check: ${finding}")
  endforeach()
  if(NOT result EQUAL 0 OR status MATCHES "ERROR|WARNING" OR NOT status)
    message(FATAL_ERROR "R CMD check failed (exit status ${result}, ${status}); see ${log_file}")
  endif()
  if(shown AND NOT status STREQUAL shown)
    message(FATAL_ERROR "R CMD check gave '${status}', the README shows '${shown}'; see ${log_file}")
  endif()
  message(STATUS "R CMD check: ${status}")
elseif(STEP STREQUAL "size")
  file(GLOB_RECURSE files LIST_DIRECTORIES false "${PACKAGE}/*")
  set(bytes 0)
  foreach(file IN LISTS files)
    file(SIZE "${file}" size)
    math(EXPR bytes "${bytes} + ${size}")
  endforeach()
  # R CMD check notes a package of more than 5 MB, as du counts it.
  math(EXPR most "5 * 1024 * 1024")
  if(bytes GREATER_EQUAL most)
    message(FATAL_ERROR "the installed package ${PACKAGE} holds ${bytes} bytes, 5 MB or more")
  endif()
  message(STATUS "the installed package holds ${bytes} bytes")
elseif(STEP STREQUAL "objects")
  file(GLOB objects LIST_DIRECTORIES false RELATIVE "${PACKAGE}/libs" "${PACKAGE}/libs/*.so*"
    "${PACKAGE}/libs/*.dll" "${PACKAGE}/libs/*.dylib")
  if(NOT objects STREQUAL "zelv.so")
    message(FATAL_ERROR "${PACKAGE}/libs holds the shared objects '${objects}', not zelv.so alone")
  endif()
  message(STATUS "the installed package holds one shared object, ${objects}")
elseif(STEP STREQUAL "install")
  file(REMOVE_RECURSE "${LIBRARY}" "${WORK}")
  file(MAKE_DIRECTORY "${LIBRARY}" "${WORK}")
  execute_process(
    COMMAND "${R}" --vanilla CMD INSTALL --clean "--library=${LIBRARY}" "${TARBALL}"
    WORKING_DIRECTORY "${WORK}"
    RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "R CMD INSTALL failed (exit status ${result})")
  endif()
elseif(STEP STREQUAL "matches-project")
  # Adds to `failures` when the files src/Makevars builds `what` from differ from its target's.
  function(zelv_r_compare what built listed)
    list(REMOVE_DUPLICATES built)
    list(SORT built)
    list(SORT listed)
    if(NOT built STREQUAL listed)
      set(failures
        "${failures}  src/Makevars builds ${what} from ${built}, its CMake target from ${listed}\n"
        PARENT_SCOPE)
    endif()
  endfunction()
  set(failures "")
  file(STRINGS "${PACKAGE}/DESCRIPTION" version REGEX "^Version:")
  if(NOT version STREQUAL "Version: ${VERSION}")
    string(APPEND failures "  DESCRIPTION has '${version}', the project is ${VERSION}\n")
  endif()
  file(READ "${PACKAGE}/src/Makevars" makevars)
  string(REPLACE "\\\n" " " makevars "${makevars}")
  # The engine's .cpp files that src/Makevars compiles into the glue, and those of its target.
  string(REGEX MATCHALL "engine/[A-Za-z0-9_]+[.]cpp" built "${makevars}")
  set(listed "")
  foreach(source IN LISTS ENGINE_SOURCES)
    get_filename_component(name "${source}" NAME)
    if(name MATCHES "[.]cpp$")
      list(APPEND listed "engine/${name}")
    endif()
  endforeach()
  zelv_r_compare("the engine" "${built}" "${listed}")
  if(failures)
    message(FATAL_ERROR "the R package differs from the project:\n${failures}")
  endif()
else()
  message(FATAL_ERROR "unknown STEP '${STEP}'")
endif()
