# Run by ctest before the tests (a test folder's include file sets the variables): one ctest test per
# GoogleTest suite of a program, run as `<program> --gtest_filter=<Suite>.*`, named <label>.<Suite>.
# The list is read from the program when it is newer than the list written last.
#   tessel_program, tessel_suites_file, tessel_label, tessel_environment
if(NOT EXISTS "${tessel_program}")
  add_test("${tessel_label}_NOT_BUILT" "${tessel_label}_NOT_BUILT")
  return()
endif()
if(NOT EXISTS "${tessel_suites_file}" OR NOT "${tessel_suites_file}" IS_NEWER_THAN "${tessel_program}" OR
   NOT "${tessel_suites_file}" IS_NEWER_THAN "${CMAKE_CURRENT_LIST_FILE}")
  # Listing starts the program: a sanitizer build of a large program on a loaded machine takes its time.
  execute_process(COMMAND "${tessel_program}" --gtest_list_tests
    OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE status TIMEOUT 120)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "Listing the tests of ${tessel_program} failed (${status}):\n${listing}${errors}")
  endif()
  # A suite's line is its name and a dot at the start of a line (a typed suite's line goes on with a
  # comment); its tests' lines are indented.
  string(REGEX MATCHALL "(^|\n)[^ \n#][^ \n]*\\." suites "${listing}")
  set(script "")
  foreach(suite IN LISTS suites)
    string(STRIP "${suite}" suite)
    string(REGEX REPLACE "\\.$" "" suite "${suite}")
    set(name "${tessel_label}.${suite}")
    string(APPEND script
      "add_test([==[${name}]==] [==[${tessel_program}]==] [==[--gtest_filter=${suite}.*]==])\n"
      "set_tests_properties([==[${name}]==] PROPERTIES LABELS [==[${tessel_label}]==] ENVIRONMENT [==[${tessel_environment}]==])\n")
  endforeach()
  if(script STREQUAL "")
    message(FATAL_ERROR "${tessel_program} lists no test suite:\n${listing}")
  endif()
  file(WRITE "${tessel_suites_file}" "${script}")
endif()
include("${tessel_suites_file}")
