# GoogleTest built from Debian's source package for the current lane.
set(KW_GTEST_SRC /usr/src/googletest CACHE PATH "GoogleTest source tree")
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
add_subdirectory(${KW_GTEST_SRC} ${CMAKE_BINARY_DIR}/_googletest EXCLUDE_FROM_ALL)
include(GoogleTest)

# Test code is built for a quick compile: no optimisation and line tables
# only. The code under test keeps the lane's flags (its object libraries, and
# any product source a test lists, are compiled as in the product).
# -Winvalid-pch says so when a program cannot use the shared header.
set(KW_TEST_CODE_OPTIONS -O0 -g1 -Winvalid-pch)

# One precompiled header per lane for every test program: GoogleTest,
# GoogleMock and the standard headers that tests use. It is built in an
# executable so that it has the same position-independence flags as the
# test programs that reuse it.
add_executable(kw_test_pch EXCLUDE_FROM_ALL ${PROJECT_SOURCE_DIR}/tests/support/PchMain.cpp)
target_link_libraries(kw_test_pch PRIVATE GTest::gtest GTest::gmock Threads::Threads)
target_compile_options(kw_test_pch PRIVATE ${KW_TEST_CODE_OPTIONS})
target_precompile_headers(kw_test_pch PRIVATE <gtest/gtest.h> <gmock/gmock.h> <algorithm> <array> <atomic>
                          <chrono> <condition_variable> <cstring> <fstream> <functional> <map> <memory> <mutex>
                          <set> <sstream> <string> <thread> <vector>)

# Keeps the test and its child processes off this machine's devices; linked
# into every test program.
add_library(kw_no_real_devices OBJECT ${PROJECT_SOURCE_DIR}/tests/support/NoRealDevices.cpp)
target_compile_options(kw_no_real_devices PRIVATE ${KW_TEST_CODE_OPTIONS})

# kw_test_code(TARGET) compiles the target's sources under tests/ as test
# code with the shared precompiled header; its other sources are left alone.
function(kw_test_code target)
  get_target_property(sources ${target} SOURCES)
  get_target_property(dir ${target} SOURCE_DIR)
  set(test_sources)
  foreach(src IN LISTS sources)
    if(src MATCHES "^\\$<")
      continue()
    endif()
    get_filename_component(abs ${src} ABSOLUTE BASE_DIR ${dir})
    string(FIND "${abs}" "${PROJECT_SOURCE_DIR}/tests/" at)
    if(at EQUAL 0 AND abs MATCHES "\\.cpp$")
      list(APPEND test_sources ${abs})
    else()
      set_source_files_properties(${abs} TARGET_DIRECTORY ${target} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
    endif()
  endforeach()
  if(test_sources)
    set_source_files_properties(${test_sources} TARGET_DIRECTORY ${target} PROPERTIES COMPILE_OPTIONS
                                "${KW_TEST_CODE_OPTIONS}")
    target_precompile_headers(${target} REUSE_FROM kw_test_pch)
  endif()
endfunction()

# kw_add_test(NAME SOURCES... [LIBS ...] [LABELS ...])
# One GoogleTest program; its cases are registered with ctest one by one.
function(kw_add_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES} ${T_UNPARSED_ARGUMENTS} $<TARGET_OBJECTS:kw_no_real_devices>)
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest_main GTest::gmock Threads::Threads)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  kw_test_code(${name})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT ${T_TIMEOUT} LABELS "${T_LABELS}"
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
endfunction()
