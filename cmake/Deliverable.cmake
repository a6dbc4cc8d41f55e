# Warnings for our own targets only.
function(tessel_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wno-missing-field-initializers)
endfunction()

# tessel_library(<Name> [DEPENDS ...] [PRIVATE_DEPENDS ...])
# A deliverable folder <Name>/ with include/ and src/ becomes one shared library.
function(tessel_library name)
  cmake_parse_arguments(ARG "" "" "DEPENDS;PRIVATE_DEPENDS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp)
  add_library(${name} SHARED ${sources})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include)
  target_link_libraries(${name} PUBLIC ${ARG_DEPENDS} PRIVATE ${ARG_PRIVATE_DEPENDS})
  tessel_warnings(${name})
endfunction()

# tessel_tests(<Name> DEPENDS ...): every *.cpp under tests/<Name>/ in one GoogleTest program.
function(tessel_tests name)
  cmake_parse_arguments(ARG "" "" "DEPENDS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${name}/*.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(${name}Tests ${sources})
  target_link_libraries(${name}Tests PRIVATE ${ARG_DEPENDS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_include_directories(${name}Tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/support)
  # Test data is found from the source tree, whatever path the compiler saw (ccache may shorten it).
  target_compile_definitions(${name}Tests PRIVATE TESSEL_TEST_DATA="${CMAKE_CURRENT_SOURCE_DIR}/${name}/data")
  tessel_warnings(${name}Tests)
  gtest_discover_tests(${name}Tests DISCOVERY_MODE PRE_TEST
    PROPERTIES ENVIRONMENT "TESSEL_TESTING_BIN=${CMAKE_BINARY_DIR}/testing")
endfunction()
