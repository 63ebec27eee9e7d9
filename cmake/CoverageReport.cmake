# The coverage build's one test: clears the gcov counters, runs every other test of the build,
# then reports the line and branch coverage of every source under src/ and of the kernel under
# include/zelv/ (as the library instantiates it) and fails below the
# thresholds. The thread tests are left out: they reach no line the others do not, and sixteen
# threads updating the same counters take minutes.
#
#   cmake -DBUILD_DIR=<dir> -DSOURCE_DIR=<dir> -DCTEST=<ctest> -DGCOVR=<gcovr>
#         -DMIN_LINES=<percent> -DMIN_BRANCHES=<percent> -P CoverageReport.cmake

file(GLOB_RECURSE counters "${BUILD_DIR}/*.gcda")
if(counters)
  file(REMOVE ${counters})
endif()

include("${CMAKE_CURRENT_LIST_DIR}/ZELVProcessors.cmake")
zelv_processor_count(jobs)
if(DEFINED ENV{CTEST_PARALLEL_LEVEL})
  set(jobs "$ENV{CTEST_PARALLEL_LEVEL}")
endif()
execute_process(
  COMMAND "${CTEST}" --test-dir "${BUILD_DIR}" --output-on-failure --parallel ${jobs}
    -E "^(coverage|(scalar[.])?Threads)[.]"
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "tests of the coverage build failed (${result})")
endif()

# Counter files are searched for in this build's library objects only (other build trees under the
# source tree may hold counters of their own, and a wine prefix links to the whole file system;
# the kernel's headers are instantiated by the tests and the engine too, for stamp types the
# library does not have). CMake's compiler checks leave counter files too, which are not searched.
set(gcovr "${GCOVR}" --root "${SOURCE_DIR}" --filter "${SOURCE_DIR}/src/"
  --filter "${SOURCE_DIR}/include/zelv/"
  --object-directory "${BUILD_DIR}" --exclude-directories "${BUILD_DIR}/CMakeFiles/"
  "${BUILD_DIR}/src")
file(MAKE_DIRECTORY "${BUILD_DIR}/coverage")
execute_process(COMMAND ${gcovr} --txt WORKING_DIRECTORY "${SOURCE_DIR}" COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ${gcovr} --branches --txt WORKING_DIRECTORY "${SOURCE_DIR}"
  COMMAND_ERROR_IS_FATAL ANY)
execute_process(
  COMMAND ${gcovr} --print-summary --html-details "${BUILD_DIR}/coverage/index.html"
    --fail-under-line "${MIN_LINES}" --fail-under-branch "${MIN_BRANCHES}"
  WORKING_DIRECTORY "${SOURCE_DIR}"
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "coverage of src/ is below ${MIN_LINES} % of lines or ${MIN_BRANCHES} % of "
    "branches (${result}); the report is in ${BUILD_DIR}/coverage/index.html")
endif()
