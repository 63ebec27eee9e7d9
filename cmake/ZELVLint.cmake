# zelv_add_lint_tests(): tests that fail when a source is not formatted with the repository's
# .clang-format, or when clang-tidy (configured by .clang-tidy) finds anything in the library, the
# host packages' engine or the header-only C++ interface.
function(zelv_add_lint_tests)
  find_program(ZELV_CLANG_FORMAT NAMES clang-format clang-format-14 REQUIRED)
  find_program(ZELV_CLANG_TIDY NAMES clang-tidy clang-tidy-14 REQUIRED)
  if(NOT CMAKE_EXPORT_COMPILE_COMMANDS)
    message(FATAL_ERROR "ZELV_LINT needs CMAKE_EXPORT_COMPILE_COMMANDS=ON for clang-tidy")
  endif()

  file(GLOB_RECURSE formatted CONFIGURE_DEPENDS
    "${PROJECT_SOURCE_DIR}/include/*.h" "${PROJECT_SOURCE_DIR}/include/*.hpp"
    "${PROJECT_SOURCE_DIR}/src/*.[ch]pp" "${PROJECT_SOURCE_DIR}/engine/*.[ch]pp"
    "${PROJECT_SOURCE_DIR}/engine/*.h"
    "${PROJECT_SOURCE_DIR}/tests/*.[ch]pp" "${PROJECT_SOURCE_DIR}/tests/*.[ch]"
    "${PROJECT_SOURCE_DIR}/python/tests/*.c"
    "${PROJECT_SOURCE_DIR}/examples/*.[ch]pp"
    "${PROJECT_SOURCE_DIR}/bench/*.[ch]pp")
  add_test(NAME lint.clang-format
    COMMAND ${ZELV_CLANG_FORMAT} --dry-run --Werror ${formatted})

  file(GLOB library_sources CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/src/*.cpp"
    "${PROJECT_SOURCE_DIR}/engine/*.cpp")
  # One test per source, so that they run side by side.
  foreach(source IN LISTS library_sources)
    get_filename_component(name "${source}" NAME_WE)
    add_test(NAME lint.clang-tidy.${name}
      COMMAND ${ZELV_CLANG_TIDY} -p "${PROJECT_BINARY_DIR}" --quiet --warnings-as-errors=* ${source})
  endforeach()
  # The header-only C++ interface, which no source above includes: zelv.hpp, and through it
  # zelv_sample.hpp and the kernel, checked as a C++20 source of its own.
  add_test(NAME lint.clang-tidy-cpp-header
    COMMAND ${ZELV_CLANG_TIDY} --quiet --warnings-as-errors=*
      "${PROJECT_SOURCE_DIR}/include/zelv.hpp" -- -x c++ -std=c++20
      "-I${PROJECT_SOURCE_DIR}/include")
endfunction()
