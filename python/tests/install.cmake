# The README's install of the Python package, into a fresh virtual environment:
#   python3 -m venv --system-site-packages .venv && .venv/bin/pip install --no-build-isolation ./python
# run from the top of the sources, with the environment VENV in place of .venv. WORK is made
# empty, for the tests to run in.
#   cmake -DPYTHON=<python3> -DVENV=<dir> -DWORK=<dir> -P install.cmake
foreach(variable IN ITEMS PYTHON VENV WORK)
  if(NOT ${variable})
    message(FATAL_ERROR "install.cmake: set ${variable}")
  endif()
endforeach()
file(REMOVE_RECURSE "${VENV}" "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
execute_process(COMMAND "${PYTHON}" -m venv --system-site-packages "${VENV}"
  INPUT_FILE /dev/null COMMAND_ECHO STDOUT COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND "${VENV}/bin/pip" install --no-build-isolation ./python
  INPUT_FILE /dev/null COMMAND_ECHO STDOUT COMMAND_ERROR_IS_FATAL ANY)
