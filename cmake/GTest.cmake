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
# GoogleTest and GoogleMock themselves: no optimisation, no debug information.
foreach(framework gtest gtest_main gmock gmock_main)
  target_compile_options(${framework} PRIVATE -O0 -g0)
endforeach()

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

# kw_add_test(NAME SOURCES... [LIBS ...] [LABELS ...] [TIMEOUT S] [RESOURCE_LOCK NAME])
# One GoogleTest program; its cases are registered with ctest one by one.
function(kw_add_test name)
  cmake_parse_arguments(T "" "TIMEOUT;RESOURCE_LOCK" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES} ${T_UNPARSED_ARGUMENTS} $<TARGET_OBJECTS:kw_no_real_devices>)
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest_main GTest::gmock Threads::Threads)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  kw_test_code(${name})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  # Tests that keep one CPU busy with real-time threads name a lock, so that
  # ctest runs no two of them at once: another one's busy thread on that CPU
  # would hold off the threads that a test waits for.
  set(lock "")
  if(T_RESOURCE_LOCK)
    set(lock RESOURCE_LOCK ${T_RESOURCE_LOCK})
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT ${T_TIMEOUT} ${lock} LABELS "${T_LABELS}"
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
endfunction()

# kw_add_fuzz_target(NAME FUZZER source [SOURCES ...] [LIBS ...] [INCLUDES ...]
#                    [DEFINITIONS ...] [DEPENDS ...] [INPUTS ...])
# A fuzz target: `source` defines LLVMFuzzerTestOneInput for one decoder of
# outside bytes. In every lane it is linked with a replay main into
# NAME_fuzz_replay, which ctest runs over INPUTS (files or directories;
# default: fuzz/corpus beside it) as a regression check. In the fuzz lane
# (scripts/build.sh fuzz: clang, KW_FUZZERS=ON) it is also linked with
# libFuzzer into NAME_fuzzer; the target kw_fuzzers builds all of them.
function(kw_add_fuzz_target name)
  cmake_parse_arguments(F "" "FUZZER" "SOURCES;LIBS;INCLUDES;DEFINITIONS;DEPENDS;INPUTS" ${ARGN})
  if(NOT F_INPUTS)
    set(F_INPUTS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/corpus)
  endif()
  set(replay ${name}_fuzz_replay)
  add_executable(${replay} ${F_FUZZER} ${F_SOURCES} ${PROJECT_SOURCE_DIR}/tests/support/FuzzReplayMain.cpp)
  add_test(NAME ${replay} COMMAND ${replay} ${F_INPUTS})
  set(targets ${replay})
  if(KW_FUZZERS)
    add_executable(${name}_fuzzer EXCLUDE_FROM_ALL ${F_FUZZER} ${F_SOURCES})
    target_link_options(${name}_fuzzer PRIVATE -fsanitize=fuzzer)
    # clang calls the library for 64-bit atomics on i386, where gcc inlines them.
    target_link_libraries(${name}_fuzzer PRIVATE -l:libatomic.a Threads::Threads)
    add_dependencies(kw_fuzzers ${name}_fuzzer)
    list(APPEND targets ${name}_fuzzer)
  endif()
  foreach(target IN LISTS targets)
    target_link_libraries(${target} PRIVATE ${F_LIBS})
    target_include_directories(${target} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR} ${F_INCLUDES})
    target_compile_definitions(${target} PRIVATE ${F_DEFINITIONS})
    if(F_DEPENDS)
      add_dependencies(${target} ${F_DEPENDS})
    endif()
  endforeach()
endfunction()
if(KW_FUZZERS)
  add_custom_target(kw_fuzzers)
endif()
