# Runs the example host once and checks its exit code, its standard output (against a file) and
# its standard error (against a pattern, which must then be its only line).
#
#   cmake [-DEMULATOR=<command>] -DPROGRAM=... -DLIBRARY=... -DINPUT=... -DEXIT=<code>
#         [-DSTDOUT=<file>] [-DSTDERR=<regex>] -P run_example.cmake
#
# EMULATOR runs a cross-built host (wine, for Windows); a Windows host's text output ends its lines
# with CR LF, which is compared as LF.
execute_process(COMMAND ${EMULATOR} "${PROGRAM}" "${LIBRARY}" "${INPUT}"
  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
if(EMULATOR)
  string(REPLACE "\r\n" "\n" out "${out}")
  string(REPLACE "\r\n" "\n" err "${err}")
endif()
set(problems "")
if(NOT rc STREQUAL EXIT)
  string(APPEND problems "exit code ${rc}, expected ${EXIT}\n")
endif()
if(STDOUT)
  file(READ "${STDOUT}" expected_out)
  if(NOT out STREQUAL expected_out)
    string(APPEND problems "standard output differs from ${STDOUT}:\n${out}")
  endif()
endif()
if(STDERR)
  if(NOT err MATCHES "^refresh-table: [^\n]*${STDERR}[^\n]*\n$")
    string(APPEND problems "standard error is not one line matching '${STDERR}':\n${err}")
  endif()
elseif(NOT err STREQUAL "")
  string(APPEND problems "unexpected standard error:\n${err}")
endif()
if(problems)
  message(FATAL_ERROR "${PROGRAM} ${LIBRARY} ${INPUT}:\n${problems}")
endif()
