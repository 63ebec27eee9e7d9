# pip install of the package where no cmake is on the PATH: fails, with a message that says what
# the build needs. A copy of the package and the project's top CMakeLists.txt in WORK is built,
# so that nothing is written to the sources.
#   cmake -DPYTHON=<the environment's python> -DSOURCE=<top of the sources> -DWORK=<dir>
#         -P without_cmake.cmake
foreach(variable IN ITEMS PYTHON SOURCE WORK)
  if(NOT ${variable})
    message(FATAL_ERROR "without_cmake.cmake: set ${variable}")
  endif()
endforeach()
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}/no-commands" "${WORK}/source")
file(COPY "${SOURCE}/CMakeLists.txt" DESTINATION "${WORK}/source")
file(COPY "${SOURCE}/python" DESTINATION "${WORK}/source"
  PATTERN build EXCLUDE PATTERN dist EXCLUDE PATTERN *.egg-info EXCLUDE)
execute_process(COMMAND "${CMAKE_COMMAND}" -E env "PATH=${WORK}/no-commands"
    "${PYTHON}" -m pip install --no-build-isolation --no-deps --target "${WORK}/target"
    "${WORK}/source/python"
  INPUT_FILE /dev/null OUTPUT_VARIABLE output ERROR_VARIABLE output RESULT_VARIABLE failed)
if(failed EQUAL 0)
  message(FATAL_ERROR "pip installed the package without cmake on the PATH:\n${output}")
endif()
if(NOT output MATCHES "needs CMake [(]3[.]25 or later[)] and a C[+][+]20 compiler")
  message(FATAL_ERROR "pip failed without saying that the build needs CMake:\n${output}")
endif()
message(STATUS "without cmake, pip says: the build needs CMake and a C++20 compiler")
