# Builds and runs every test suite, and fails if any fails, naming it. Run it from anywhere:
#   cmake -P cmake/RunAllTests.cmake
#
# Each suite is a workflow preset: configure, build, test. CTest runs the suites as the tests of a
# small project of their own in build/suites: side by side, one for every four processors (or part
# of four; two at least), with a line for each as it ends, the whole output of each that fails, and
# the names of those that failed at the end (the output of all of them is in
# build/suites/Testing/Temporary/LastTest.log). Suites that share a build tree take turns in it.
# Within each suite CTest runs the tests in parallel, as many at once as there are processors
# (CTEST_PARALLEL_LEVEL, unless it is set already).
#
# A suite that needs tools this machine lacks is skipped with a message naming the Debian
# packages to install, except under CI (the CI environment variable set), where it fails.
cmake_minimum_required(VERSION 3.25)
get_filename_component(zelv_source_dir "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
include("${CMAKE_CURRENT_LIST_DIR}/ZELVUnderCI.cmake")
include("${CMAKE_CURRENT_LIST_DIR}/ZELVProcessors.cmake")
zelv_under_ci(zelv_under_ci)
zelv_processor_count(zelv_processors)
file(READ "${zelv_source_dir}/CMakePresets.json" zelv_presets)

# The suites' project keeps CTest's record of how long each took, so that the next run starts the
# longest first.
set(zelv_suites_dir "${zelv_source_dir}/build/suites")
file(REMOVE "${zelv_suites_dir}/Testing/Temporary/LastTestsFailed.log")
set(zelv_suites_file "${zelv_suites_dir}/CTestTestfile.cmake")
file(WRITE "${zelv_suites_file}" "# Written by cmake/RunAllTests.cmake: one test per suite.\n")

# The configure preset of workflow preset `workflow`, whose build tree its steps use.
function(zelv_workflow_build_tree out workflow)
  string(JSON count LENGTH "${zelv_presets}" workflowPresets)
  math(EXPR last "${count} - 1")
  foreach(i RANGE ${last})
    string(JSON name GET "${zelv_presets}" workflowPresets ${i} name)
    if(name STREQUAL workflow)
      string(JSON configure GET "${zelv_presets}" workflowPresets ${i} steps 0 name)
      set(${out} ${configure} PARENT_SCOPE)
      return()
    endif()
  endforeach()
  message(FATAL_ERROR "CMakePresets.json has no workflow preset '${workflow}'")
endfunction()

# The suites are added longest first (on two processors). CTest starts the longest first by its
# record of their last times; without one (a fresh clone) it starts them by their COST, which
# falls in the order they are added, so that the short ones fill the end.
set(zelv_suite_cost 100)

# zelv_add_suite(<workflow preset> [NEEDS <program>...] [PACKAGES <Debian package>...])
function(zelv_add_suite preset)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "NEEDS;PACKAGES")
  foreach(program IN LISTS arg_NEEDS)
    find_program(zelv_found_${program} NAMES ${program} PATHS /usr/lib/wine NO_CACHE)
    if(NOT zelv_found_${program})
      list(JOIN arg_PACKAGES " " packages)
      if(zelv_under_ci)
        message(FATAL_ERROR "suite '${preset}': '${program}' not found; install: ${packages}")
      endif()
      message(WARNING "skipping suite '${preset}': '${program}' not found; install: ${packages}")
      return()
    endif()
  endforeach()
  zelv_workflow_build_tree(tree ${preset})
  file(APPEND "${zelv_suites_file}"
    "add_test(${preset} \"${CMAKE_COMMAND}\" --workflow --preset ${preset})\n"
    "set_tests_properties(${preset} PROPERTIES WORKING_DIRECTORY \"${zelv_source_dir}\" "
    "RESOURCE_LOCK \"build/${tree}\" COST ${zelv_suite_cost})\n")
  math(EXPR zelv_suite_cost "${zelv_suite_cost} - 1")
  set(zelv_suite_cost ${zelv_suite_cost} PARENT_SCOPE)
endfunction()

# The main suite: warnings as errors, every unit, differential, host and lint test.
zelv_add_suite(ci)

# Reliability suites: the whole suite under the sanitizers, the line and branch coverage of src/,
# the unit tests under valgrind (in the ci build) and each fuzz target for a bounded time (in the
# asan build), these two last: they wait for their build's suite anyway.
zelv_add_suite(asan NEEDS clang PACKAGES clang libclang-rt-14-dev)

# The Windows DLL, cross-built with mingw-w64 and tested under wine.
zelv_add_suite(windows NEEDS x86_64-w64-mingw32-g++-posix wine64
  PACKAGES g++-mingw-w64-x86-64 wine64 googletest)

# The library's, the engine's and the C++ headers' tests built by g++ under its AddressSanitizer
# and UndefinedBehaviorSanitizer, which checks vector arithmetic too (clang's does not).
zelv_add_suite(gcc-asan)

zelv_add_suite(tsan NEEDS clang PACKAGES clang libclang-rt-14-dev)
zelv_add_suite(coverage NEEDS gcovr PACKAGES gcovr)
zelv_add_suite(memcheck NEEDS valgrind PACKAGES valgrind)
zelv_add_suite(fuzz NEEDS clang PACKAGES clang libclang-rt-14-dev)

if(NOT DEFINED ENV{CTEST_PARALLEL_LEVEL})
  set(ENV{CTEST_PARALLEL_LEVEL} ${zelv_processors})
endif()
# Two at least: while one suite configures or waits for its last test, the other has the
# processors.
math(EXPR zelv_suites_at_once "(${zelv_processors} + 3) / 4")
if(zelv_suites_at_once LESS 2)
  set(zelv_suites_at_once 2)
endif()
message(STATUS "running the suites, ${zelv_suites_at_once} at once, each with up to "
  "$ENV{CTEST_PARALLEL_LEVEL} tests at once")
execute_process(
  COMMAND "${CMAKE_CTEST_COMMAND}" --test-dir "${zelv_suites_dir}" --parallel ${zelv_suites_at_once}
    --output-on-failure --test-output-size-failed 10000000
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  set(failed_list "${zelv_suites_dir}/Testing/Temporary/LastTestsFailed.log")
  set(failed "")
  if(EXISTS "${failed_list}")
    file(STRINGS "${failed_list}" lines)
    foreach(line IN LISTS lines)
      string(REGEX REPLACE "^[0-9]+:" "" name "${line}")
      list(APPEND failed "${name}")
    endforeach()
  endif()
  if(NOT failed)
    message(FATAL_ERROR "running the suites failed (${result})")
  endif()
  list(JOIN failed ", " failed)
  message(FATAL_ERROR "failed suites: ${failed}")
endif()
