# zelv_under_ci(<variable>): sets <variable> to ON when this runs under CI, OFF otherwise. CI
# services set the CI environment variable; set, not empty and not "false" counts as under CI.
# Under CI a missing tool fails the run instead of skipping the tests that need it.
function(zelv_under_ci out)
  set(under_ci OFF)
  if(DEFINED ENV{CI} AND NOT "$ENV{CI}" STREQUAL "" AND NOT "$ENV{CI}" STREQUAL "false")
    set(under_ci ON)
  endif()
  set(${out} ${under_ci} PARENT_SCOPE)
endfunction()
