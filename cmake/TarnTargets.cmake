# One library target per folder, named after its path (platform/sync -> platform_sync),
# with its tests in tests/ labelled with the same path.

function(tarn_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
  # The tests' -O2 build is the warnings gate. At -O3 gcc reports faults in inlined library code
  # that cannot happen (gcc 12: overlapping copies in std::string's operator+), which must not
  # stop an optimised build nor bury its output.
  target_compile_options(${target} PRIVATE $<$<CONFIG:Release>:-Wno-error>
                         $<$<AND:$<CONFIG:Release>,$<CXX_COMPILER_ID:GNU>>:-Wno-restrict>)
  if(TARN_FUZZ)
    # The gcc build is the warnings gate; clang's own warnings must not stop a fuzz build.
    target_compile_options(${target} PRIVATE -Wno-error)
  endif()
endfunction()

function(tarn_folder_name out)
  file(RELATIVE_PATH rel "${PROJECT_SOURCE_DIR}" "${CMAKE_CURRENT_SOURCE_DIR}")
  set(${out} "${rel}" PARENT_SCOPE)
endfunction()

# tarn_library([NAME name] SOURCES ... [DEPS ...] [PRIVATE_DEPS ...])
function(tarn_library)
  cmake_parse_arguments(A "" "NAME" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  tarn_folder_name(folder)
  if(A_NAME)
    set(name ${A_NAME})
  else()
    string(REPLACE "/" "_" name "${folder}")
  endif()
  add_library(${name} STATIC ${A_SOURCES})
  target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}")
  target_link_libraries(${name} PUBLIC ${A_DEPS} PRIVATE ${A_PRIVATE_DEPS})
  tarn_warnings(${name})
  tarn_standard_pch(${name} "${A_SOURCES}")
  set(TARN_CURRENT_LIBRARY ${name} PARENT_SCOPE)
endfunction()

# The standard headers every library source parses, parsed once for all static libraries (they
# share their flags). -pthread, which some packages add, defines _REENTRANT: every user of the
# header compiles with it, so that the header fits them all.
set(TARN_STANDARD_HEADERS
  <algorithm> <array> <atomic> <chrono> <condition_variable> <cstdint> <cstdio> <cstdlib>
  <cstring> <deque> <filesystem> <fstream> <functional> <list> <map> <memory> <mutex> <optional>
  <set> <shared_mutex> <span> <sstream> <string> <string_view> <thread> <unordered_map> <utility>
  <vector>)
add_library(tarn_library_pch OBJECT "${CMAKE_CURRENT_LIST_DIR}/library_pch.cpp")
tarn_warnings(tarn_library_pch)
target_compile_options(tarn_library_pch PRIVATE -pthread)
target_precompile_headers(tarn_library_pch PRIVATE ${TARN_STANDARD_HEADERS})

# tarn_standard_pch(target sources): a static library's C++ sources use the shared header.
function(tarn_standard_pch target sources)
  target_precompile_headers(${target} REUSE_FROM tarn_library_pch)
  target_compile_options(${target} PRIVATE -pthread)
  foreach(source IN LISTS sources)
    if(source MATCHES "\\.c$")
      set_source_files_properties(${source} TARGET_DIRECTORY ${target}
                                  PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
    endif()
  endforeach()
endfunction()

# Test code (the tests, their fixtures and fakes) is compiled for the checks it makes: at -Og its
# code generation costs a third of -O2's, and the code under test keeps the tree's optimisation.
set(TARN_TEST_OPTIMIZE "-Og" CACHE STRING "Optimisation of the tests' own sources")
# A test program's sources are compiled a few at a time in one unit, so the headers and inline
# code they share are parsed and generated once per batch; 0 or 1 compiles each on its own.
set(TARN_TEST_UNITY_BATCH 4 CACHE STRING "Test sources compiled together in one unit")

# tarn_test_code(target): compiles a target of test code (a test program, or a helper, peer or
# fake that tests start) as test code.
function(tarn_test_code target)
  target_compile_options(${target} PRIVATE ${TARN_TEST_OPTIMIZE})
endfunction()

# tarn_tests(NAME name [LOCK resource] [SERIAL] SOURCES ... [DEPS ...]): a GoogleTest program labelled with the folder path.
function(tarn_tests)
  if(NOT TARN_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(A "SERIAL" "NAME;LOCK" "SOURCES;DEPS" ${ARGN})
  tarn_folder_name(folder)
  add_executable(${A_NAME} ${A_SOURCES})
  tarn_test_code(${A_NAME})
  target_precompile_headers(${A_NAME} REUSE_FROM tarn_test_pch)
  if(TARN_TEST_UNITY_BATCH GREATER 1)
    set_target_properties(${A_NAME} PROPERTIES UNITY_BUILD ON
                          UNITY_BUILD_BATCH_SIZE ${TARN_TEST_UNITY_BATCH})
  endif()
  # A test program starts once per test: as a position-dependent executable it spends no time
  # relocating its million sanitizer and type-info pointers at every start.
  target_link_options(${A_NAME} PRIVATE -no-pie)
  # Some tests' packages compile with -pthread, which defines _REENTRANT: every test does, so
  # that the one precompiled header fits them all.
  target_compile_options(${A_NAME} PRIVATE -pthread)
  # The header is C++: C sources of a test (a client written in C) go without it.
  foreach(source IN LISTS A_SOURCES)
    if(source MATCHES "\\.c$")
      set_source_files_properties(${source} TARGET_DIRECTORY ${A_NAME}
                                  PROPERTIES SKIP_PRECOMPILE_HEADERS ON SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endforeach()
  # LOCK names a resource whose tests must not run beside each other (a real audio clock).
  set(lock "")
  if(A_LOCK)
    set(lock RESOURCE_LOCK ${A_LOCK})
  endif()
  # SERIAL: tests that check real-time audio end to end run with nothing beside them.
  if(A_SERIAL)
    list(APPEND lock RUN_SERIAL TRUE)
  endif()
  target_link_libraries(${A_NAME} PRIVATE ${A_DEPS} GTest::gtest GTest::gmock GTest::gtest_main
                        Threads::Threads)
  tarn_warnings(${A_NAME})
  gtest_discover_tests(${A_NAME}
    PROPERTIES LABELS "${folder}" ${lock}
    DISCOVERY_TIMEOUT 60)
endfunction()

# The headers every test program parses, parsed once: GoogleTest, GoogleMock and the standard
# library. Test programs reuse it; its own program only carries it.
if(TARN_BUILD_TESTS)
  add_executable(tarn_test_pch "${CMAKE_CURRENT_LIST_DIR}/test_pch.cpp")
  target_link_libraries(tarn_test_pch PRIVATE GTest::gtest GTest::gmock Threads::Threads)
  tarn_warnings(tarn_test_pch)
  tarn_test_code(tarn_test_pch)
  target_compile_options(tarn_test_pch PRIVATE -pthread)
  target_precompile_headers(tarn_test_pch PRIVATE
    <gtest/gtest.h> <gmock/gmock.h>
    <algorithm> <array> <atomic> <chrono> <condition_variable> <cstdint> <cstdio> <cstdlib>
    <cstring> <deque> <filesystem> <fstream> <functional> <map> <memory> <mutex> <optional>
    <set> <span> <sstream> <string> <string_view> <thread> <unordered_map> <utility> <vector>)
endif()

# tarn_benchmark(NAME name SOURCES ... [DEPS ...]): a Google Benchmark program in bench/, built
# with the tree and run by hand, never by ctest.
function(tarn_benchmark)
  cmake_parse_arguments(A "" "NAME" "SOURCES;DEPS" ${ARGN})
  add_executable(${A_NAME} ${A_SOURCES})
  target_link_libraries(${A_NAME} PRIVATE ${A_DEPS} benchmark::benchmark Threads::Threads)
  tarn_warnings(${A_NAME})
endfunction()
