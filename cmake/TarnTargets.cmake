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

# A library's sources are compiled a few at a time in one unit too: most of a source's cost is
# the headers it shares with its neighbours. A source must therefore compile beside them: what
# it keeps to itself lives in an anonymous namespace under a name of its own.
set(TARN_LIBRARY_UNITY_BATCH 8 CACHE STRING "Library sources compiled together in one unit")

# tarn_unity(target [BATCH n]): compiles a target made by hand (a program, the UI's libraries)
# a few sources to a unit too, with the libraries' batch unless BATCH says otherwise.
function(tarn_unity target)
  cmake_parse_arguments(A "" "BATCH" "" ${ARGN})
  if(NOT A_BATCH)
    set(A_BATCH ${TARN_LIBRARY_UNITY_BATCH})
  endif()
  if(A_BATCH GREATER 1)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${A_BATCH})
    target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
  endif()
endfunction()

# tarn_library([NAME name] SOURCES ... [ALONE ...] [DEPS ...] [PRIVATE_DEPS ...]): ALONE names
# sources (also listed in SOURCES) that keep a unit of their own: a name they keep to themselves
# is one a neighbour keeps too; or they call the abstraction layer that each image links its own
# build of, or make process-wide objects as the program starts, which a program or module that
# never uses them must not be made to link.
function(tarn_library)
  cmake_parse_arguments(A "" "NAME" "SOURCES;ALONE;DEPS;PRIVATE_DEPS" ${ARGN})
  tarn_folder_name(folder)
  if(A_NAME)
    set(name ${A_NAME})
  else()
    string(REPLACE "/" "_" name "${folder}")
  endif()
  add_library(${name} STATIC ${A_SOURCES})
  if(TARN_LIBRARY_UNITY_BATCH GREATER 1)
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON
                          UNITY_BUILD_BATCH_SIZE ${TARN_LIBRARY_UNITY_BATCH})
    if(A_ALONE)
      set_source_files_properties(${A_ALONE} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
    # Types of a source's anonymous namespace inside its own classes are fine: that source is
    # the unit's only user of them, though the unit sees it as an included file.
    target_compile_options(${name} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
  endif()
  target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}")
  target_link_libraries(${name} PUBLIC ${A_DEPS} PRIVATE ${A_PRIVATE_DEPS})
  tarn_warnings(${name})
  set(TARN_CURRENT_LIBRARY ${name} PARENT_SCOPE)
endfunction()

# Test code (the tests, their fixtures and fakes) is compiled for the checks it makes: at -Og its
# code generation costs a third of -O2's, and the code under test keeps the tree's optimisation.
set(TARN_TEST_OPTIMIZE "-Og" CACHE STRING "Optimisation of the tests' own sources")
# A test program's sources are compiled several at a time in one unit, so the headers and inline
# code they share are parsed and generated once per batch (most of a test unit's cost: eight to
# a unit costs a third of what four did); 0 or 1 compiles each on its own.
set(TARN_TEST_UNITY_BATCH 8 CACHE STRING "Test sources compiled together in one unit")
# What one case may take; a suite run in one start may take this for each of its cases.
set(TARN_TEST_CASE_TIMEOUT 300 CACHE STRING "Seconds a test case may take")

# tarn_test_code(target): compiles a target of test code (a test program, or a helper, peer or
# fake that tests start) as test code.
function(tarn_test_code target)
  target_compile_options(${target} PRIVATE ${TARN_TEST_OPTIMIZE})
  # The dynamic-type check at every virtual call of gmock's and gtest's machinery is a fifth of
  # a test unit's compile; it checks the tests' own calls, and the code under test keeps it.
  if(TARN_SANITIZE)
    target_compile_options(${target} PRIVATE -fno-sanitize=vptr)
  endif()
endfunction()

# tarn_pch_launcher(target): the compiler cache with the settings a precompiled header needs.
function(tarn_pch_launcher target)
  if(TARN_CCACHE_PCH_LAUNCHER)
    set_target_properties(${target} PROPERTIES CXX_COMPILER_LAUNCHER "${TARN_CCACHE_PCH_LAUNCHER}")
  endif()
endfunction()

# GoogleTest's and GoogleMock's headers are a third of what a test unit parses: test programs
# load them precompiled, from one of two carriers compiled as test code like them, one with the
# -fPIC that Qt hands its users (a header precompiled for position-independent executables does
# not fit those). Test sources include them, themselves or through their fixtures, and the few
# helpers that do not already share a unit with ones that do; no other header is precompiled.
option(TARN_TEST_PCH "Test programs load GoogleTest's and GoogleMock's headers precompiled" ON)
if(TARN_BUILD_TESTS AND TARN_TEST_PCH)
  foreach(carrier tarn_test_pch tarn_test_pch_pic)
    add_executable(${carrier} EXCLUDE_FROM_ALL "${CMAKE_CURRENT_LIST_DIR}/test_pch.cpp")
    tarn_test_code(${carrier})
    tarn_warnings(${carrier})
    target_link_libraries(${carrier} PRIVATE GTest::gtest GTest::gmock Threads::Threads)
    target_precompile_headers(${carrier} PRIVATE <gtest/gtest.h> <gmock/gmock.h>)
  endforeach()
  target_compile_options(tarn_test_pch_pic PRIVATE -fPIC)
  tarn_pch_launcher(tarn_test_pch)
  tarn_pch_launcher(tarn_test_pch_pic)
endif()

# tarn_link_traits(target): whether `target` links Qt (TARN_LINKS_QT) and whether a library it
# links hands it -pthread (TARN_LINKS_PTHREAD), itself or through the libraries it links.
function(tarn_link_traits target)
  set(seen "")
  set(queue ${target})
  set(qt FALSE)
  set(pthread FALSE)
  while(queue)
    list(POP_FRONT queue t)
    if(t IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${t})
    if(t MATCHES "^Qt[56]?::")
      set(qt TRUE)
    endif()
    if(NOT TARGET ${t})
      continue()
    endif()
    get_target_property(options ${t} INTERFACE_COMPILE_OPTIONS)
    if("-pthread" IN_LIST options)
      set(pthread TRUE)
    endif()
    get_target_property(imported ${t} IMPORTED)
    if(NOT imported)
      get_target_property(libs ${t} LINK_LIBRARIES)
      get_target_property(ilibs ${t} INTERFACE_LINK_LIBRARIES)
      foreach(l IN LISTS libs ilibs)
        string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" l "${l}")
        if(l AND NOT l MATCHES "NOTFOUND$")
          list(APPEND queue ${l})
        endif()
      endforeach()
    endif()
  endwhile()
  set(TARN_LINKS_QT ${qt} PARENT_SCOPE)
  set(TARN_LINKS_PTHREAD ${pthread} PARENT_SCOPE)
endfunction()

# Run at the end of the program's folder, once what it links is defined: the carrier whose
# flags fit the program's. -pthread defines a macro the headers test, so a program that gets it
# from a package parses them itself.
function(tarn_test_pch_for target)
  tarn_link_traits(${target})
  if(TARN_LINKS_PTHREAD)
    return()
  elseif(TARN_LINKS_QT)
    target_precompile_headers(${target} REUSE_FROM tarn_test_pch_pic)
  else()
    target_precompile_headers(${target} REUSE_FROM tarn_test_pch)
  endif()
  tarn_pch_launcher(${target})
endfunction()

# tarn_tests(NAME name [LOCK resource] [SERIAL] [EACH_CASE] [EACH_CASE_SUITES suite...]
#            SOURCES ... [DEPS ...]): a GoogleTest program labelled with the folder path.
#
# Its cases run one test suite to a start: a sanitised program's start costs more than most of its
# cases, and the cases of a suite share their fixtures anyway. EACH_CASE starts the program once
# per case instead: for programs whose cases start processes, peers or namespaces, and for those
# that hold a resource (LOCK) or run alone (SERIAL), so that one case's leftovers never meet the
# next; EACH_CASE_SUITES does the same for the suites named, the program's others still grouped.
function(tarn_tests)
  if(NOT TARN_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(A "SERIAL;EACH_CASE" "NAME;LOCK" "SOURCES;DEPS;EACH_CASE_SUITES" ${ARGN})
  tarn_folder_name(folder)
  add_executable(${A_NAME} ${A_SOURCES})
  tarn_test_code(${A_NAME})
  if(TARN_TEST_UNITY_BATCH GREATER 1)
    set_target_properties(${A_NAME} PROPERTIES UNITY_BUILD ON
                          UNITY_BUILD_BATCH_SIZE ${TARN_TEST_UNITY_BATCH})
  endif()
  # A test program starts once per suite or case: as a position-dependent executable it spends no
  # time relocating its million sanitizer and type-info pointers at every start.
  target_link_options(${A_NAME} PRIVATE -no-pie)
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
  if(TARN_TEST_PCH)
    # The header is C++: a test's C sources (a client written in C) go without it.
    foreach(source IN LISTS A_SOURCES)
      if(source MATCHES "\\.c$")
        set_source_files_properties(${source} PROPERTIES SKIP_PRECOMPILE_HEADERS ON
                                    SKIP_UNITY_BUILD_INCLUSION ON)
      endif()
    endforeach()
    # A deferred call reads its variables when it runs: the name goes in as text.
    cmake_language(EVAL CODE "cmake_language(DEFER CALL tarn_test_pch_for [[${A_NAME}]])")
  endif()
  # Listed by label with the target that makes its tests, so a script can build only the
  # programs of the labels it runs.
  if(A_EACH_CASE OR A_LOCK OR A_SERIAL)
    set_property(GLOBAL APPEND PROPERTY TARN_TEST_PROGRAMS "${folder} ${A_NAME}")
    gtest_discover_tests(${A_NAME}
      PROPERTIES LABELS "${folder}" ${lock}
      DISCOVERY_TIMEOUT 60)
    return()
  endif()
  set(ctest_file "${CMAKE_CURRENT_BINARY_DIR}/${A_NAME}_suites.cmake")
  list(JOIN A_EACH_CASE_SUITES "|" each_case_suites)
  # Made again whenever the program or the script that lists it changes.
  set(script "${PROJECT_SOURCE_DIR}/cmake/TarnSuiteTests.cmake")
  add_custom_command(OUTPUT "${ctest_file}"
    COMMAND "${CMAKE_COMMAND}" -DPROGRAM=$<TARGET_FILE:${A_NAME}> -DCTEST_FILE=${ctest_file}
            -DLABEL=${folder} -DCASE_TIMEOUT=${TARN_TEST_CASE_TIMEOUT}
            "-DEACH_CASE_SUITES=${each_case_suites}" -P "${script}"
    DEPENDS ${A_NAME} "${script}"
    VERBATIM)
  add_custom_target(${A_NAME}_suites ALL DEPENDS "${ctest_file}")
  set_property(GLOBAL APPEND PROPERTY TARN_TEST_PROGRAMS "${folder} ${A_NAME}_suites")
  # CTest reads the list when it runs; a program not built yet contributes nothing.
  set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${A_NAME}_suites_include.cmake")
  file(WRITE "${include_file}"
       "if(EXISTS \"${ctest_file}\")\n  include(\"${ctest_file}\")\nelse()\n"
       "  add_test(${A_NAME}_NOT_BUILT ${A_NAME}_NOT_BUILT)\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()

# tarn_benchmark(NAME name SOURCES ... [DEPS ...]): a Google Benchmark program in bench/, built
# with the tree and run by hand, never by ctest.
function(tarn_benchmark)
  cmake_parse_arguments(A "" "NAME" "SOURCES;DEPS" ${ARGN})
  add_executable(${A_NAME} ${A_SOURCES})
  target_link_libraries(${A_NAME} PRIVATE ${A_DEPS} benchmark::benchmark Threads::Threads)
  tarn_warnings(${A_NAME})
endfunction()
