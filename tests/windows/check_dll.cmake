# Checks the built DLL as the Windows loader sees it, from its headers (objdump -p, -h): it exports
# exactly nsmaller and refreshpoints under those names, imports nothing at all (no C or C++ runtime
# DLL, not even a system DLL), has no entry point and no TLS directory, so nothing of its own runs
# at load, unload or thread start, it has no mutable global data, and it can be loaded at any base
# address.
#
#   cmake -DLIBRARY=<ZELV.dll> -DOBJDUMP=<x86_64-w64-mingw32-objdump> -P check_dll.cmake

execute_process(COMMAND "${OBJDUMP}" -p "${LIBRARY}"
  OUTPUT_VARIABLE headers ERROR_VARIABLE errors RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -p ${LIBRARY} failed (${rc}): ${errors}")
endif()
# CMake does not split a list inside square brackets, which objdump prints on many lines.
string(REPLACE "[" "<" headers "${headers}")
string(REPLACE "]" ">" headers "${headers}")
string(REGEX MATCHALL "[^\n]+" lines "${headers}")

set(failures "")
macro(fail message)
  string(APPEND failures "  ${message}\n")
endmacro()

# Exports: the names in the export table, and no entry that has no name (an export by ordinal).
set(exported "")
set(in_names OFF)
foreach(line IN LISTS lines)
  if(line MATCHES "^<Ordinal/Name Pointer> Table")
    set(in_names ON)
  elseif(in_names AND line MATCHES "^\t<[ 0-9]+> (.+)$")
    list(APPEND exported "${CMAKE_MATCH_1}")
  elseif(in_names)
    set(in_names OFF)
  endif()
endforeach()
list(SORT exported)
if(NOT exported STREQUAL "nsmaller;refreshpoints")
  fail("exports are '${exported}', expected 'nsmaller;refreshpoints'")
endif()
if(headers MATCHES "Number in:\n\tExport Address Table[ \t]+([0-9a-fA-F]+)\n")
  set(addresses "${CMAKE_MATCH_1}")
  if(NOT addresses MATCHES "^0*2$")
    fail("export address table has 0x${addresses} entries, expected 2")
  endif()
else()
  fail("has no export table")
endif()

# Imports: no DLL at all.
set(imported "")
foreach(line IN LISTS lines)
  if(line MATCHES "^\tDLL Name: (.+)$")
    list(APPEND imported "${CMAKE_MATCH_1}")
  endif()
endforeach()
if(imported)
  list(JOIN imported ", " imported)
  fail("imports ${imported}")
endif()

# Nothing runs at load, unload or thread start: no entry point (DllMain), no TLS callbacks.
if(NOT headers MATCHES "\nAddressOfEntryPoint[ \t]+0+\n")
  fail("has an entry point: code that runs at load, unload and thread start")
endif()
if(NOT headers MATCHES "\nEntry 9 0+ 0+ Thread Storage Directory")
  fail("has a TLS directory: thread-local data, and TLS callbacks that run at thread start")
endif()

# Relocatable: dynamic base, and base relocations not stripped.
if(NOT headers MATCHES "\nDllCharacteristics[^\n]*\n([ \t]+[A-Z_]+\n)*[ \t]+DYNAMIC_BASE\n")
  fail("is not marked DYNAMIC_BASE")
endif()
if(headers MATCHES "\nCharacteristics[^\n]*\n([ \t]+[a-z ]+\n)*[ \t]+relocations stripped\n")
  fail("has its base relocations stripped: it cannot be loaded at another base")
endif()

# Sections: no thread-local data, no constructor or destructor tables, no C runtime hooks (.CRT),
# no mutable global data.
execute_process(COMMAND "${OBJDUMP}" -h "${LIBRARY}" OUTPUT_VARIABLE sections RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -h ${LIBRARY} failed (${rc})")
endif()
string(REGEX MATCHALL "\n +[0-9]+ [^ ]+ +[0-9a-f]+" section_lines "${sections}")
foreach(line IN LISTS section_lines)
  if(line MATCHES "^\n +[0-9]+ ([.](tls|CRT|ctors|dtors|data|bss)([.$][^ ]*)?) +([0-9a-f]+)$")
    set(section "${CMAKE_MATCH_1}")
    set(size "${CMAKE_MATCH_4}")
    if(NOT size MATCHES "^0+$")
      fail("has a ${section} section (0x${size} bytes)")
    endif()
  endif()
endforeach()

if(failures)
  message(FATAL_ERROR "${LIBRARY}:\n${failures}")
endif()
message(STATUS "${LIBRARY}: exports nsmaller and refreshpoints only, imports nothing, has no "
  "entry point and no TLS directory, and is relocatable")
