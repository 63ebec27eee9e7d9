# python/README.md's wheel of the Python package, python3 -m build --no-isolation --wheel, run from the
# top of the sources with the wheel going to DIST; then the wheel must be one for this platform
# (not "any") and carry both libraries and py.typed.
#   cmake -DPYTHON=<python3> -DDIST=<dir> -P wheel.cmake
foreach(variable IN ITEMS PYTHON DIST)
  if(NOT ${variable})
    message(FATAL_ERROR "wheel.cmake: set ${variable}")
  endif()
endforeach()
file(REMOVE_RECURSE "${DIST}")
execute_process(COMMAND "${PYTHON}" -m build --no-isolation --wheel --outdir "${DIST}" python
  INPUT_FILE /dev/null COMMAND_ECHO STDOUT OUTPUT_VARIABLE output ERROR_VARIABLE output
  RESULT_VARIABLE failed)
message("${output}")
if(NOT failed EQUAL 0)
  message(FATAL_ERROR "the wheel's build failed")
endif()
# setuptools warns of configuration that it may yet change (a pyproject.toml table it calls beta).
if(output MATCHES "[*]beta[*]|Beta")
  message(FATAL_ERROR "the wheel's build warns of configuration setuptools calls beta")
endif()
file(GLOB wheels "${DIST}/*.whl")
list(LENGTH wheels count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "expected one wheel in ${DIST}, found: ${wheels}")
endif()
get_filename_component(wheel "${wheels}" NAME)
if(NOT wheel MATCHES "^zelv-[0-9.]+-py3-none-linux_[a-z0-9_]+[.]whl$")
  message(FATAL_ERROR "the wheel ${wheel} is not tagged for this platform")
endif()
execute_process(COMMAND "${PYTHON}" -c
  "import sys, zipfile; print('\\n'.join(zipfile.ZipFile(sys.argv[1]).namelist()))" "${wheels}"
  OUTPUT_VARIABLE contents COMMAND_ERROR_IS_FATAL ANY)
foreach(file IN ITEMS zelv/__init__.py zelv/py.typed zelv/libZELV.so.1 zelv/libzelvengine.so)
  string(FIND "${contents}" "${file}\n" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the wheel ${wheel} lacks ${file}; it holds:\n${contents}")
  endif()
endforeach()
message(STATUS "${wheel} carries both libraries")
