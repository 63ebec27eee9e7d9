# Builds and runs every test suite, one workflow preset after another, and stops at the first
# that fails. Run it from anywhere:  cmake -P cmake/RunAllTests.cmake
#
# A suite that needs tools this machine lacks is skipped with a message naming the Debian
# packages to install, except under CI (the CI environment variable set), where it fails.
cmake_minimum_required(VERSION 3.25)
get_filename_component(zelv_source_dir "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)

# zelv_run_suite(<workflow preset> [NEEDS <program>...] [PACKAGES <Debian package>...])
function(zelv_run_suite preset)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "NEEDS;PACKAGES")
  foreach(program IN LISTS arg_NEEDS)
    find_program(zelv_found_${program} NAMES ${program} PATHS /usr/lib/wine NO_CACHE)
    if(NOT zelv_found_${program})
      list(JOIN arg_PACKAGES " " packages)
      if(DEFINED ENV{CI} AND NOT "$ENV{CI}" STREQUAL "" AND NOT "$ENV{CI}" STREQUAL "false")
        message(FATAL_ERROR "suite '${preset}': '${program}' not found; install: ${packages}")
      endif()
      message(WARNING "skipping suite '${preset}': '${program}' not found; install: ${packages}")
      return()
    endif()
  endforeach()
  message(STATUS "suite '${preset}'")
  execute_process(
    COMMAND "${CMAKE_COMMAND}" --workflow --preset "${preset}"
    WORKING_DIRECTORY "${zelv_source_dir}"
    RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "suite '${preset}' failed (${result})")
  endif()
endfunction()

# The main suite: warnings as errors, every unit, differential, host and lint test.
zelv_run_suite(ci)

# The Windows DLL, cross-built with mingw-w64 and tested under wine.
zelv_run_suite(windows NEEDS x86_64-w64-mingw32-g++-posix wine64
  PACKAGES g++-mingw-w64-x86-64 wine64 googletest)

# Reliability suites: the whole suite under the sanitizers, the unit tests under valgrind, each
# fuzz target for a bounded time, and the line and branch coverage of src/.
zelv_run_suite(asan NEEDS clang PACKAGES clang libclang-rt-14-dev)
zelv_run_suite(tsan NEEDS clang PACKAGES clang libclang-rt-14-dev)
zelv_run_suite(memcheck NEEDS valgrind PACKAGES valgrind)
zelv_run_suite(fuzz NEEDS clang PACKAGES clang libclang-rt-14-dev)
zelv_run_suite(coverage NEEDS gcovr PACKAGES gcovr)
