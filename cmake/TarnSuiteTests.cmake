# Run at build time, after a test program is linked: lists its cases and writes a CTest file
# with one test per test suite (gtest's "Suite.*"), so that a program starts once per suite
# instead of once per case. A failing case still names itself in the program's output, and a
# crash fails its suite's test.
#
#   cmake -DPROGRAM=... -DCTEST_FILE=... -DLABEL=... -DCASE_TIMEOUT=s [-DPROPERTIES=...]
#         [-DEACH_CASE_SUITES=...] -P TarnSuiteTests.cmake
#
# The suites named in EACH_CASE_SUITES (|-separated) still start once per case.
#
# PROPERTIES is a |-list of further test properties (name|value|...). A suite's time-out is
# CASE_TIMEOUT for each of its cases, bounded so a hung suite is still noticed.
cmake_minimum_required(VERSION 3.25)

execute_process(COMMAND "${PROGRAM}" --gtest_list_tests
                OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE result
                TIMEOUT 60)
if(NOT result EQUAL 0)
  file(REMOVE "${CTEST_FILE}")
  message(FATAL_ERROR "${PROGRAM} --gtest_list_tests failed (${result}):\n${listing}\n${errors}")
endif()

string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(suites "")
set(suite "")
foreach(line IN LISTS lines)
  # A comment ("  # GetParam() = ...") follows type and value parameters.
  string(REGEX REPLACE "[ ]+#.*$" "" line "${line}")
  if(line MATCHES "^  ([^ ].*)$")
    set(case "${CMAKE_MATCH_1}")
    if(suite STREQUAL "")
      continue()
    endif()
    # Cases disabled in the source are not run, as gtest itself does not run them.
    if(case MATCHES "^DISABLED_" OR suite MATCHES "^DISABLED_|/DISABLED_")
      continue()
    endif()
    math(EXPR count_${suite_id} "${count_${suite_id}} + 1")
    list(APPEND cases_${suite_id} "${case}")
  elseif(line MATCHES "^([^ ].*)\\.$")
    set(suite "${CMAKE_MATCH_1}")
    string(MAKE_C_IDENTIFIER "${suite}" suite_id)
    if(NOT DEFINED count_${suite_id})
      set(count_${suite_id} 0)
      list(APPEND suites "${suite}")
    endif()
  endif()
endforeach()

# PROPERTIES and EACH_CASE_SUITES arrive with "|" between their words: a ";" would split the
# build's command line.
string(REPLACE "|" " " properties "${PROPERTIES}")
string(REPLACE "|" ";" each_case_suites "${EACH_CASE_SUITES}")
set(script "")
foreach(suite IN LISTS suites)
  string(MAKE_C_IDENTIFIER "${suite}" suite_id)
  if(count_${suite_id} EQUAL 0)
    continue()
  endif()
  # Suites whose cases start processes or peers start the program once per case.
  # A parameterised suite is listed as "Instance/Suite" or "Suite/N": either word names it.
  string(REPLACE "/" ";" suite_words "${suite}")
  set(each_case FALSE)
  foreach(word IN LISTS suite_words)
    if(word IN_LIST each_case_suites)
      set(each_case TRUE)
    endif()
  endforeach()
  if(each_case)
    foreach(case IN LISTS cases_${suite_id})
      set(name "${suite}.${case}")
      string(APPEND script
        "add_test([==[${name}]==] [==[${PROGRAM}]==] [==[--gtest_filter=${name}]==])\n"
        "set_tests_properties([==[${name}]==] PROPERTIES LABELS [==[${LABEL}]==]"
        " TIMEOUT ${CASE_TIMEOUT} ${properties})\n")
    endforeach()
    continue()
  endif()
  math(EXPR timeout "${CASE_TIMEOUT} * ${count_${suite_id}}")
  if(timeout GREATER 1200)
    set(timeout 1200)
  endif()
  set(name "${suite}.*")
  string(APPEND script
    "add_test([==[${name}]==] [==[${PROGRAM}]==] [==[--gtest_filter=${suite}.*]==])\n"
    "set_tests_properties([==[${name}]==] PROPERTIES LABELS [==[${LABEL}]==] TIMEOUT ${timeout}"
    " ${properties})\n")
endforeach()
file(WRITE "${CTEST_FILE}" "${script}")
