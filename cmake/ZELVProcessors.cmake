# zelv_processor_count(<variable>): sets <variable> to the number of processors this process may
# run on: what nproc says, which honours an affinity mask (taskset, say), or else the
# machine's count of logical cores.
function(zelv_processor_count out)
  execute_process(COMMAND nproc OUTPUT_VARIABLE count OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE failed ERROR_QUIET)
  if(failed OR NOT count MATCHES "^[1-9][0-9]*$")
    cmake_host_system_information(RESULT count QUERY NUMBER_OF_LOGICAL_CORES)
  endif()
  set(${out} ${count} PARENT_SCOPE)
endfunction()
