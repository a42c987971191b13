# The layering check: no source outside platform/ can reach Qt, libcurl or the layer's internals.
#
# Reads the build's compile_commands.json and, for every source of the program and its tools (tests
# and benchmarks drive the toolkits on purpose), runs the compiler with that source's own command:
#  - once per distinct command, on a probe that includes <QString>: it must not be found, so a Qt
#    include path leaking through a PUBLIC link fails here before anybody uses it;
#  - on the source itself with -M -MG, which lists every header it reaches, found or not: none may be
#    a Qt or curl header, nor one of platform/posix, platform/qt or the window backends' shared
#    state (platform/*_impl.h). libcurl's headers sit on the compiler's own path on Debian, so for
#    them only what a source includes can be checked.
#
# Usage: cmake -DBUILD_DIR=<build> -DSOURCE_DIR=<sources> -P layering_check.cmake
cmake_minimum_required(VERSION 3.25)

file(READ "${BUILD_DIR}/compile_commands.json" commands)
string(JSON count LENGTH "${commands}")
set(probe "${BUILD_DIR}/layering_probe.cpp")
file(WRITE "${probe}" "#include <QString>\n")

# A dependency that is a toolkit's header or an internal of the layer; the unfound form (bare name)
# is what -MG lists when the include path does not hold the header at all.
set(forbidden_header
    "(/qt[0-9]/|/Qt[A-Z][A-Za-z]*/|/curl/|^Q[A-Z][A-Za-z]*$|^Qt[A-Z][A-Za-z]*/|^curl/|(^|/)windows\\.h$|(^|/)wininet\\.h$)")
set(internal_header "/platform/((posix|qt|win32)/|[a-z_]+_impl\\.h$)")

set(failures)
set(probed)
set(checked 0)
math(EXPR last "${count} - 1")
foreach(i RANGE ${last})
  string(JSON file GET "${commands}" ${i} file)
  string(JSON directory GET "${commands}" ${i} directory)
  string(JSON command GET "${commands}" ${i} command)
  cmake_path(IS_PREFIX BUILD_DIR "${file}" generated)
  cmake_path(IS_PREFIX SOURCE_DIR "${file}" ours)
  if(generated OR NOT ours)
    continue()
  endif()
  cmake_path(RELATIVE_PATH file BASE_DIRECTORY "${SOURCE_DIR}" OUTPUT_VARIABLE relative)
  if(relative MATCHES "^(platform|tests|bench)/")
    continue()
  endif()

  math(EXPR checked "${checked} + 1")

  # The command without its output, its input and its own dependency files.
  separate_arguments(arguments UNIX_COMMAND "${command}")
  set(flags)
  set(skip_next FALSE)
  foreach(argument ${arguments})
    if(skip_next)
      set(skip_next FALSE)
    elseif(argument MATCHES "^-(o|MT|MF|MQ)$")
      set(skip_next TRUE)
    elseif(NOT argument MATCHES "^-(c|MD|MMD)$" AND NOT argument STREQUAL file)
      list(APPEND flags "${argument}")
    endif()
  endforeach()

  string(SHA1 key "${flags}")
  if(NOT key IN_LIST probed)
    list(APPEND probed ${key})
    execute_process(COMMAND ${flags} -E -o /dev/null "${probe}" WORKING_DIRECTORY "${directory}"
                    RESULT_VARIABLE status OUTPUT_QUIET ERROR_QUIET)
    if(status EQUAL 0)
      list(APPEND failures "${relative}: its compile command can include <QString>")
    endif()
  endif()

  execute_process(COMMAND ${flags} -M -MG "${file}" WORKING_DIRECTORY "${directory}"
                  RESULT_VARIABLE status OUTPUT_VARIABLE dependencies ERROR_VARIABLE errors)
  if(NOT status EQUAL 0)
    list(APPEND failures "${relative}: the compiler could not list its headers: ${errors}")
    continue()
  endif()
  string(REPLACE "\\\n" " " dependencies "${dependencies}")
  string(REGEX REPLACE "^[^:]*:" "" dependencies "${dependencies}")
  separate_arguments(dependencies UNIX_COMMAND "${dependencies}")
  foreach(header ${dependencies})
    if(header MATCHES "${forbidden_header}" OR header MATCHES "${internal_header}")
      list(APPEND failures "${relative}: includes ${header}")
    endif()
  endforeach()
endforeach()

if(failures)
  list(REMOVE_DUPLICATES failures)
  list(JOIN failures "\n" report)
  message(FATAL_ERROR "Outside platform/, Qt and libcurl are out of reach:\n${report}")
endif()
message(STATUS "layering: ${checked} sources checked, no toolkit header reachable outside platform/")
