option(TESSEL_PRECOMPILED_HEADERS "Share precompiled standard, JSON and GoogleTest headers" ON)
option(TESSEL_UNITY_TESTS "Compile the test programs' sources in batches" ON)
set(TESSEL_UNITY_BATCH_SIZE 8 CACHE STRING "Test sources per batch when TESSEL_UNITY_TESTS is on")
option(TESSEL_UNITY_LIBRARIES "Compile the libraries' sources in batches" ON)
set(TESSEL_UNITY_LIBRARY_BATCH_SIZE 8 CACHE STRING "Library sources per batch when TESSEL_UNITY_LIBRARIES is on")

# Most of a source's compile time is the headers it reads; a batch reads them once for several
# sources. File-local helpers therefore need names distinct within their target (a shared helper
# belongs in a header), which the batches check on every build.
function(tessel_unity_library target)
  if(TESSEL_UNITY_LIBRARIES)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${TESSEL_UNITY_LIBRARY_BATCH_SIZE})
    # As for the test programs: a batch includes its sources like headers, so g++ would warn about a
    # class of one source holding a type of that source's anonymous namespace; each is compiled once.
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  endif()
endfunction()

# Warnings for our own targets only.
function(tessel_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wno-missing-field-initializers)
endfunction()

# tessel_library(<Name> [EXCLUDE <regex>] [DEPENDS ...] [PRIVATE_DEPENDS ...])
# A deliverable folder <Name>/ with include/ and src/ becomes one shared library. Sources matching
# EXCLUDE are left out (they are built elsewhere, e.g. in an object library the target links).
function(tessel_library name)
  cmake_parse_arguments(ARG "" "EXCLUDE" "DEPENDS;PRIVATE_DEPENDS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp)
  if(ARG_EXCLUDE)
    list(FILTER sources EXCLUDE REGEX "${ARG_EXCLUDE}")
  endif()
  add_library(${name} SHARED ${sources})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include)
  target_link_libraries(${name} PUBLIC ${ARG_DEPENDS} PRIVATE ${ARG_PRIVATE_DEPENDS})
  tessel_warnings(${name})
  tessel_unity_library(${name})
  if(TESSEL_PRECOMPILED_HEADERS)
    target_precompile_headers(${name} REUSE_FROM tessel_library_pch)
    tessel_require_pch(${name})
  endif()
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
  # Only programs with data get the path: it is the one flag that differs between two clones.
  if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${name}/data)
    target_compile_definitions(${name}Tests PRIVATE TESSEL_TEST_DATA="${CMAKE_CURRENT_SOURCE_DIR}/${name}/data")
  endif()
  tessel_warnings(${name}Tests)
  tessel_test_flags(${name}Tests)
  if(TESSEL_PRECOMPILED_HEADERS)
    target_precompile_headers(${name}Tests REUSE_FROM tessel_tests_pch)
    tessel_require_pch(${name}Tests)
  endif()
  if(TESSEL_UNITY_TESTS)
    # Each test file stays valid on its own; its file-local helpers live in a namespace named
    # after the file, so files that share a batch do not collide.
    set_target_properties(${name}Tests PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${TESSEL_UNITY_BATCH_SIZE})
    # A batch includes its files like headers, so g++ would warn about every fixture in an anonymous
    # namespace; the batch is compiled once, so the warning's concern (one type, many objects) is moot.
    target_compile_options(${name}Tests PRIVATE -Wno-subobject-linkage)
  endif()
  gtest_discover_tests(${name}Tests DISCOVERY_MODE PRE_TEST
    PROPERTIES ENVIRONMENT "TESSEL_TESTING_BIN=${CMAKE_BINARY_DIR}/testing")
endfunction()

# A target whose flags drift from its header owner's would silently compile every header again.
function(tessel_require_pch target)
  target_compile_options(${target} PRIVATE -Werror=invalid-pch)
endfunction()

# Test programs need line tables for stack traces, not full debug information, which is most of
# their compile and link time. Their own code is light work (the libraries they test keep their full
# optimisation), while optimising the many template instances a test batch holds is a fifth of its
# compile time: an optimised build compiles them with -O1, a fifth faster (no further gain at -O0).
function(tessel_test_flags target)
  if(CMAKE_BUILD_TYPE MATCHES "Deb")
    target_compile_options(${target} PRIVATE -g1)
  endif()
  if(CMAKE_BUILD_TYPE MATCHES "Rel")
    target_compile_options(${target} PRIVATE -O1)
  endif()
endfunction()

# The shared precompiled headers: what nearly every source reads. They are named as system headers,
# so the generated header holds no path of this checkout and ccache reuses it from another clone.
# A target can take another's only if it compiles with the same flags, so the libraries' owner is
# position-independent code like them and the test programs' owner is an executable like them.
set(TESSEL_PCH_LIBRARY_HEADERS
  <algorithm> <any> <array> <atomic> <chrono> <compare> <cstddef> <cstdint> <filesystem> <functional>
  <map> <memory> <mutex> <optional> <set> <shared_mutex> <string> <string_view> <tuple> <type_traits>
  <unordered_map> <utility> <variant> <vector>
  <nlohmann/json.hpp>)
set(TESSEL_PCH_TEST_HEADERS ${TESSEL_PCH_LIBRARY_HEADERS}
  <cstdio> <cstdlib> <fstream> <future> <sstream> <stdexcept> <thread>
  <gmock/gmock.h> <gtest/gtest.h>)
set(TESSEL_PCH_OWNER_SOURCE ${CMAKE_CURRENT_LIST_DIR}/PchOwner.cpp)
if(TESSEL_PRECOMPILED_HEADERS)
  add_library(tessel_library_pch OBJECT ${TESSEL_PCH_OWNER_SOURCE})
  target_link_libraries(tessel_library_pch PRIVATE nlohmann_json::nlohmann_json Threads::Threads)
  target_precompile_headers(tessel_library_pch PRIVATE ${TESSEL_PCH_LIBRARY_HEADERS})
  tessel_warnings(tessel_library_pch)
endif()
