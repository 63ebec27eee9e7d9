# Checks the built shared library as a host's loader sees it: it exports exactly nsmaller and
# refreshpoints, needs no symbol from outside and no library but libc, carries its SONAME, and
# has nothing that runs at load or unload, no thread-local data and no mutable global data.
#
#   cmake -DLIBRARY=<file> -DNM=<nm> -DREADELF=<readelf> -DSONAME=<name> [-DSTRICT_LINK=OFF]
#         -P check_library.cmake
#
# With -DEXPORTS=<name,name,...> it checks only that the library exports exactly those
# functions: the host packages' engine, which links the C++ runtime, is held to that.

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

# Exports: the dynamic symbol table's defined symbols are the two functions and nothing else.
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
set(expected "nsmaller;refreshpoints")
if(DEFINED EXPORTS)
  string(REPLACE "," ";" expected "${EXPORTS}")
  list(SORT expected)
endif()
if(NOT exported STREQUAL expected)
  fail("exports are '${exported}', expected '${expected}'")
endif()

if(DEFINED EXPORTS)
  if(failures)
    message(FATAL_ERROR "${LIBRARY}:\n${failures}")
  endif()
  message(STATUS "${LIBRARY}: exports ${expected} only")
  return()
endif()

# A library linked with a sanitizer or coverage runtime (STRICT_LINK off) imports from it, may
# need it, and runs its start-up code and keeps its counters in global data: only the exports are
# checked then.
if(DEFINED STRICT_LINK AND NOT STRICT_LINK)
  if(failures)
    message(FATAL_ERROR "${LIBRARY}:\n${failures}")
  endif()
  message(STATUS "${LIBRARY}: exports nsmaller and refreshpoints only (linked with a runtime, "
    "so imports, load-time code and data are not checked)")
  return()
endif()

# Imports: none, not even weak ones.
run_tool(imports "${NM}" -D --undefined-only "${LIBRARY}")
string(STRIP "${imports}" imports)
if(NOT imports STREQUAL "")
  string(REGEX REPLACE "\n *" ", " imports "${imports}")
  fail("imports ${imports}")
endif()

# Dynamic section: no NEEDED entry but libc, the SONAME the build gave it, and no code to run at
# load or unload.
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
foreach(tag IN ITEMS INIT FINI INIT_ARRAY FINI_ARRAY PREINIT_ARRAY)
  if(dynamic MATCHES "\\(${tag}\\)")
    fail("has a ${tag} entry: code that runs at load or unload")
  endif()
endforeach()

# Segments and sections: no thread-local storage, no constructor or destructor tables, no
# exception tables, no mutable global data.
run_tool(segments "${READELF}" -lW "${LIBRARY}")
if(segments MATCHES "(^|\n) *TLS ")
  fail("has a TLS segment")
endif()
run_tool(sections "${READELF}" -SW "${LIBRARY}")
string(REGEX MATCHALL "> [.][A-Za-z0-9_.]+ +[A-Z_]+ +[0-9a-f]+ +[0-9a-f]+ +[0-9a-f]+"
  section_lines "${sections}")
foreach(line IN LISTS section_lines)
  string(REGEX REPLACE "^> ([^ ]+) +[^ ]+ +[^ ]+ +[^ ]+ +([0-9a-f]+)$" "\\1;\\2" fields "${line}")
  list(GET fields 0 section)
  list(GET fields 1 size)
  if(section MATCHES "^[.](init|fini|init_array|fini_array|preinit_array|ctors|dtors|tdata|tbss|gcc_except_table|data|bss)([.]|$)"
     AND NOT size MATCHES "^0+$")
    fail("has a ${section} section (0x${size} bytes)")
  endif()
endforeach()

if(failures)
  message(FATAL_ERROR "${LIBRARY}:\n${failures}")
endif()
message(STATUS "${LIBRARY}: exports nsmaller and refreshpoints only, imports nothing, runs "
  "nothing at load or unload")
