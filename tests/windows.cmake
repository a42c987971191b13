# The Windows tests, run under Wine through the emulator the toolchain names (included from
# tests/CMakeLists.txt). Tests that need POSIX things (FIFOs, setpriv, links, mounts) stay Linux-only;
# links are never made or deleted here, since Wine would turn a Linux link into its target.
add_library(bw_test_support STATIC support/temp_tree_win32.cpp support/windows_files.cpp)
target_include_directories(bw_test_support PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/support)
target_link_libraries(bw_test_support PUBLIC bw_platform GTest::gtest GTest::gmock)
# The layer's UTF-8 and UTF-16 conversions, for the tests' own file names.
target_include_directories(bw_test_support PRIVATE ${PROJECT_SOURCE_DIR})

set(BRUSHWICK_WINE_TEST_ENVIRONMENT "WINEDEBUG=-all")
# No test takes more than seconds; one that hangs under Wine ends after two minutes (scripts/test-windows
# says so too), so that a hang costs two minutes of CI, not five.
set(BRUSHWICK_WINDOWS_TEST_TIMEOUT 120)

# One executable from the given sources; its tests are listed under Wine when ctest runs, so that
# building needs no Wine at all.
# A test filter, when given after FILTER, leaves out tests that assert the Linux system's own texts.
# A resource after LOCK keeps the executable's tests from running at the same time as each other.
function(bw_add_windows_test name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "FILTER;LOCK" "")
  add_executable(${name} ${arg_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE bw_dialog bw_window_headless bw_test_support GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/sweep)
  set(filter)
  if(arg_FILTER)
    set(filter TEST_FILTER ${arg_FILTER})
  endif()
  set(lock)
  if(arg_LOCK)
    set(lock RESOURCE_LOCK ${arg_LOCK})
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120 ${filter}
                       PROPERTIES TIMEOUT ${BRUSHWICK_WINDOWS_TEST_TIMEOUT} ${lock}
                       ENVIRONMENT "${BRUSHWICK_WINE_TEST_ENVIRONMENT}")
endfunction()

# The tests of a configuration in the ANSI code page, once under each of two code pages: Wine takes a
# process's code page from the locale it starts in, and its children's from the same. The locales are
# the build's own, made by glibc's localedef into the build folder, since Wine names files in the
# locale's character set and a locale the system lacks has none beyond ASCII.
set(BRUSHWICK_TEST_LOCALES ${CMAKE_BINARY_DIR}/locales)
set(BRUSHWICK_CODE_PAGE_LOCALES en_US pl_PL)
set(locale_files)
foreach(locale IN LISTS BRUSHWICK_CODE_PAGE_LOCALES)
  add_custom_command(OUTPUT ${BRUSHWICK_TEST_LOCALES}/${locale}.UTF-8/LC_CTYPE
                     COMMAND ${CMAKE_COMMAND} -E make_directory ${BRUSHWICK_TEST_LOCALES}
                     COMMAND localedef -i ${locale} -f UTF-8 ${BRUSHWICK_TEST_LOCALES}/${locale}.UTF-8 VERBATIM)
  list(APPEND locale_files ${BRUSHWICK_TEST_LOCALES}/${locale}.UTF-8/LC_CTYPE)
endforeach()
add_custom_target(test_locales ALL DEPENDS ${locale_files})

function(bw_add_code_page_tests name)
  add_dependencies(${name} test_locales)
  foreach(locale IN LISTS BRUSHWICK_CODE_PAGE_LOCALES)
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120 TEST_FILTER "AnsiCodePage*"
                         TEST_PREFIX "${locale}." PROPERTIES TIMEOUT ${BRUSHWICK_WINDOWS_TEST_TIMEOUT}
                         ENVIRONMENT "BRUSHWICK_WINE_LOCALE=${locale}.UTF-8")
  endforeach()
endfunction()

bw_add_windows_test(config_tests config/load_config_test.cpp win32/config/windows_config_test.cpp
                    FILTER "-LoadConfig.FailureReasonNamesTheFileAndWhatTheLineLacked:AnsiCodePage*")
bw_add_code_page_tests(config_tests)
file(GLOB layer_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/win32/layer/*_test.cpp)
if(layer_sources)
  bw_add_windows_test(win32_layer_tests ${layer_sources})
  add_executable(crash_probe support/crash_probe_win32.cpp)
  target_compile_definitions(win32_layer_tests PRIVATE CRASH_PROBE="Z:$<TARGET_FILE:crash_probe>")
  add_dependencies(win32_layer_tests crash_probe)
endif()
file(GLOB sweep_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/win32/sweep/*_test.cpp)
bw_add_windows_test(sweep_tests ${sweep_sources})
file(GLOB update_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/win32/update/*_test.cpp)
# The installer's tests each write a publisher key of their own into the prefix's one registry, which
# parallel processes share: one at a time, or one test's key checks another's download.
bw_add_windows_test(update_tests update/version_test.cpp update/service_response_test.cpp ${update_sources}
                    support/local_service.cpp support/raw_reply_service_win32.cpp LOCK wine_profile)
# The loopback service is cpp-httplib over Winsock; the test signs downloads with libsodium.
find_path(HTTPLIB_INCLUDE_DIR httplib.h REQUIRED)
set_source_files_properties(support/local_service.cpp PROPERTIES INCLUDE_DIRECTORIES ${HTTPLIB_INCLUDE_DIR})
target_link_libraries(update_tests PRIVATE PkgConfig::SODIUM ws2_32)
# The signing tool as Wine sees it: the Linux root is drive Z:.
target_compile_definitions(update_tests PRIVATE BRUSHWICK_SIGN="Z:$<TARGET_FILE:brushwick-sign>"
                           BRUSHWICK_EXE="Z:$<TARGET_FILE:brushwick>" BRUSHWICK_COM="Z:$<TARGET_FILE:brushwick_console>"
                           BRUSHWICK_PROJECT_VERSION="${PROJECT_VERSION}")
add_dependencies(update_tests brushwick-sign brushwick brushwick_console)

# The Win32 window layer and the program on it, under Wine.
add_subdirectory(windows_ui)
