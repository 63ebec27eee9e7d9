# The README's install of the Python package (its block python-install), into a fresh virtual
# environment: run from the top of the sources as the README shows it, with the interpreter
# PYTHON for /usr/bin/python3 and the environment VENV for .venv. WORK is made empty, for the
# tests to run in.
#   cmake -DPYTHON=<python3> -DVENV=<dir> -DWORK=<dir> -DSOURCE=<top of the sources> -P install.cmake
foreach(variable IN ITEMS PYTHON VENV WORK SOURCE)
  if(NOT ${variable})
    message(FATAL_ERROR "install.cmake: set ${variable}")
  endif()
endforeach()
file(REMOVE_RECURSE "${VENV}" "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
execute_process(COMMAND "${PYTHON}" "${SOURCE}/docs/readme.py" run python-install
    --replace "/usr/bin/python3=${PYTHON}" --replace ".venv=${VENV}" -- sh -e {}
  WORKING_DIRECTORY "${SOURCE}" INPUT_FILE /dev/null COMMAND_ERROR_IS_FATAL ANY)
