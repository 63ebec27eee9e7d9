# The coverage build's one test: clears the gcov counters, runs every other test of the build,
# then reports the line and branch coverage of every source under src/ and fails below the
# thresholds.
#
#   cmake -DBUILD_DIR=<dir> -DSOURCE_DIR=<dir> -DCTEST=<ctest> -DGCOVR=<gcovr>
#         -DMIN_LINES=<percent> -DMIN_BRANCHES=<percent> -P CoverageReport.cmake

file(GLOB_RECURSE counters "${BUILD_DIR}/*.gcda")
if(counters)
  file(REMOVE ${counters})
endif()

execute_process(
  COMMAND "${CTEST}" --test-dir "${BUILD_DIR}" --output-on-failure -j2 -E "^coverage[.]"
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "tests of the coverage build failed (${result})")
endif()

# Branches gcc adds for exception paths are left out: the library is built without exceptions.
set(gcovr "${GCOVR}" --root "${SOURCE_DIR}" --filter "${SOURCE_DIR}/src/"
  --object-directory "${BUILD_DIR}" --exclude-throw-branches)
execute_process(COMMAND ${gcovr} --txt COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ${gcovr} --branches --txt COMMAND_ERROR_IS_FATAL ANY)
execute_process(
  COMMAND ${gcovr} --print-summary --html-details "${BUILD_DIR}/coverage/index.html"
    --fail-under-line "${MIN_LINES}" --fail-under-branch "${MIN_BRANCHES}"
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "coverage of src/ is below ${MIN_LINES} % of lines or ${MIN_BRANCHES} % of "
    "branches (${result}); the report is in ${BUILD_DIR}/coverage/index.html")
endif()
