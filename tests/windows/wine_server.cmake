# Starts or stops the wine server that the Windows build's test programs run under.
#
#   cmake -DACTION=start|stop -DWINESERVER=<wineserver> -DWINEPREFIX=<dir>
#         -DEMULATOR=<the build's emulator command> -P wine_server.cmake
#
# start: creates the prefix if there is none yet (some seconds), then starts a persistent server
# for it and wine's services. Nothing started here may write to CTest's output pipe: the server
# and the services stay behind, and CTest would wait for them to close it.
# stop: ends the server and everything running in the prefix.
set(ENV{WINEPREFIX} "${WINEPREFIX}")
set(ENV{WINEDEBUG} "-all")
set(log "${WINEPREFIX}.log")

function(run_logged)
  execute_process(COMMAND ${ARGN}
    INPUT_FILE /dev/null OUTPUT_FILE "${log}" ERROR_FILE "${log}" RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    file(READ "${log}" output)
    message(FATAL_ERROR "${ARGN} in ${WINEPREFIX} failed (${rc}):\n${output}")
  endif()
endfunction()

if(ACTION STREQUAL "start")
  # A new prefix is set up by a server of its own, which is left to finish and exit: a server
  # that is already running when wine creates the prefix does not survive the set-up.
  if(NOT EXISTS "${WINEPREFIX}/system.reg")
    run_logged(${EMULATOR} wineboot --init)
    run_logged("${WINESERVER}" --wait)
  endif()
  # A server left running by an earlier, interrupted run serves this one as well.
  execute_process(COMMAND "${WINESERVER}" --persistent
    INPUT_FILE /dev/null OUTPUT_FILE /dev/null ERROR_FILE /dev/null)
  run_logged(${EMULATOR} wineboot)
  message(STATUS "wine server running for ${WINEPREFIX}")
elseif(ACTION STREQUAL "stop")
  execute_process(COMMAND "${WINESERVER}" --kill
    INPUT_FILE /dev/null OUTPUT_FILE /dev/null ERROR_FILE /dev/null)
  execute_process(COMMAND "${WINESERVER}" --wait
    INPUT_FILE /dev/null OUTPUT_FILE /dev/null ERROR_FILE /dev/null)
  message(STATUS "wine server stopped for ${WINEPREFIX}")
else()
  message(FATAL_ERROR "ACTION must be start or stop, not '${ACTION}'")
endif()
