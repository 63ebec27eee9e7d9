# Checks the built shared library: it exports exactly nsmaller and refreshpoints, needs no library
# but libc, carries its SONAME, and its objects hold no constructors, thread-local data, mutable
# globals or calls to anything outside themselves.
#
#   cmake -DLIBRARY=<file> -DOBJECTS=<a|b|...> -DNM=<nm> -DREADELF=<readelf> -DSONAME=<name>
#         -P check_library.cmake

set(failures "")
macro(fail message)
  string(APPEND failures "  ${message}\n")
endmacro()

# Runs a tool and returns its output with square brackets turned into angle brackets: CMake does
# not split a list inside square brackets, and readelf prints them on every line.
function(run_tool out)
  execute_process(COMMAND ${ARGN} OUTPUT_VARIABLE output ERROR_VARIABLE errors RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${ARGN} failed (${rc}): ${errors}")
  endif()
  string(REPLACE "[" "<" output "${output}")
  string(REPLACE "]" ">" output "${output}")
  set(${out} "${output}" PARENT_SCOPE)
endfunction()

# Exports: the dynamic symbol table's defined symbols, nothing but the two functions.
run_tool(symbols "${NM}" -D --defined-only "${LIBRARY}")
string(REGEX MATCHALL "[^\n]+" lines "${symbols}")
set(exported "")
foreach(line IN LISTS lines)
  if(line MATCHES "^[0-9a-fA-F]* *([A-Za-z]) ([^ ]+)$")
    list(APPEND exported "${CMAKE_MATCH_2}")
    if(NOT CMAKE_MATCH_1 STREQUAL "T")
      fail("${CMAKE_MATCH_2} is exported as '${CMAKE_MATCH_1}', not as a function")
    endif()
  endif()
endforeach()
list(SORT exported)
if(NOT exported STREQUAL "nsmaller;refreshpoints")
  fail("exports are '${exported}', expected 'nsmaller;refreshpoints'")
endif()

# Dependencies: no NEEDED entry but libc, and the SONAME the build gave it.
run_tool(dynamic "${READELF}" -dW "${LIBRARY}")
string(REGEX MATCHALL "\\(NEEDED\\)[^\n]*<[^>]+>" needed_lines "${dynamic}")
foreach(line IN LISTS needed_lines)
  string(REGEX REPLACE ".*<([^>]+)>" "\\1" needed "${line}")
  if(NOT needed MATCHES "^libc\\.so(\\.[0-9]+)*$")
    fail("needs ${needed}")
  endif()
endforeach()
if(NOT dynamic MATCHES "\\(SONAME\\)[^\n]*<${SONAME}>")
  fail("has no SONAME ${SONAME}")
endif()

# No thread-local storage anywhere in the library.
run_tool(segments "${READELF}" -lW "${LIBRARY}")
if(segments MATCHES "(^|\n) *TLS ")
  fail("has a TLS segment")
endif()

# The library's own objects: no sections that run code at load or unload, hold thread-local or
# mutable global data, or carry exception tables; no symbol they need from outside.
string(REPLACE "|" ";" objects "${OBJECTS}")
foreach(object IN LISTS objects)
  get_filename_component(name "${object}" NAME)
  run_tool(sections "${READELF}" -SW "${object}")
  string(REGEX MATCHALL "> [.][A-Za-z0-9_.]+ +[A-Z_]+ +[0-9a-f]+ +[0-9a-f]+ +[0-9a-f]+"
    section_lines "${sections}")
  foreach(line IN LISTS section_lines)
    string(REGEX REPLACE "^> ([^ ]+) +[^ ]+ +[^ ]+ +[^ ]+ +([0-9a-f]+)$" "\\1;\\2" fields "${line}")
    list(GET fields 0 section)
    list(GET fields 1 size)
    if(section MATCHES "^[.](init_array|fini_array|ctors|dtors|tdata|tbss|gcc_except_table)")
      fail("${name} has a ${section} section")
    elseif(section MATCHES "^[.](data|bss)" AND NOT size MATCHES "^0+$")
      fail("${name} has mutable data in ${section} (size 0x${size})")
    endif()
  endforeach()
  run_tool(undefined "${NM}" --undefined-only "${object}")
  string(STRIP "${undefined}" undefined)
  if(NOT undefined STREQUAL "")
    string(REPLACE "\n" ", " undefined "${undefined}")
    fail("${name} needs symbols from outside: ${undefined}")
  endif()
endforeach()

if(failures)
  message(FATAL_ERROR "${LIBRARY}:\n${failures}")
endif()
message(STATUS "${LIBRARY}: exports nsmaller and refreshpoints only; needs at most libc")
