option(TESSEL_PRECOMPILED_HEADERS "Share precompiled standard, JSON and GoogleTest headers" ON)
# A batch compiles once the templates its sources share (the state core's actions, the application
# root's lifters), which is most of a test source's cost: two test batches of the state core (11
# sources) compile in 169 s as one and in 229 s apart. Larger batches cost memory (over 3 GB for the
# state core's test batches) and a longer last compile.
option(TESSEL_UNITY_TESTS "Compile the test programs' sources in batches" ON)
set(TESSEL_UNITY_BATCH_SIZE 16 CACHE STRING "Most test sources per batch when TESSEL_UNITY_TESTS is on")
# A batch of test or library sources takes up to about 4 GB to compile, and more with the checkers
# (5 GB and more for the state core's): as many build jobs as cores could ask for more memory than the
# machine has (8 jobs on 24 GB), and the compiler would be killed. The batches of the test programs
# and of the libraries therefore share a pool of jobs sized by the memory (Ninja; other generators
# ignore pools).
cmake_host_system_information(RESULT tessel_memory_mb QUERY TOTAL_PHYSICAL_MEMORY)
if(SANITIZE)
  set(tessel_batch_mb 6000)
else()
  set(tessel_batch_mb 4000)
endif()
math(EXPR tessel_batch_jobs "${tessel_memory_mb} / ${tessel_batch_mb}")
if(tessel_batch_jobs LESS 1)
  set(tessel_batch_jobs 1)
endif()
set_property(GLOBAL APPEND PROPERTY JOB_POOLS tessel_batches=${tessel_batch_jobs})
option(TESSEL_UNITY_LIBRARIES "Compile the libraries' sources in batches" ON)
set(TESSEL_UNITY_LIBRARY_BATCH_SIZE 16 CACHE STRING "Most library sources per batch when TESSEL_UNITY_LIBRARIES is on")

# Most of a source's compile time is the headers it reads; a batch reads them once for several
# sources. File-local helpers therefore need names distinct within their target (a shared helper
# belongs in a header), which the batches check on every build.
function(tessel_unity_library target)
  if(TESSEL_UNITY_LIBRARIES)
    tessel_batches(${target} ${TESSEL_UNITY_LIBRARY_BATCH_SIZE})
    set_property(TARGET ${target} PROPERTY JOB_POOL_COMPILE tessel_batches)
    # As for the test programs: a batch includes its sources like headers, so g++ would warn about a
    # class of one source holding a type of that source's anonymous namespace; each is compiled once.
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  endif()
endfunction()

# tessel_batches(<target> <size>): the target's sources compiled in batches of at most <size>, as
# even as the count allows (70 sources at 16 make five batches of 14, not four of 16 and one of 6), so
# no batch is a long last compile while the others are done. The batch
# files are our own rather than CMake's unity build, whose files include every source by its
# absolute path: ours include them by their path relative to the batch, so a batch is the same text
# in every checkout and ccache (keyed on paths below the source root) reuses what another checkout
# compiled. The batches are made once the folder's CMakeLists has been read, so sources and source
# properties added after the target's creation are seen. A source with flags of its own is
# compiled alone, as in CMake's unity builds.
function(tessel_batches target size)
  # A deferred call reads its arguments when it runs: the values are written into it now.
  cmake_language(EVAL CODE "cmake_language(DEFER CALL tessel_make_batches [[${target}]] [[${size}]])")
endfunction()

function(tessel_make_batches target size)
  get_target_property(sources ${target} SOURCES)
  get_target_property(source_dir ${target} SOURCE_DIR)
  set(batch_dir ${CMAKE_CURRENT_BINARY_DIR}/${target}.batches)
  set(alone "")
  set(members "")
  foreach(source IN LISTS sources)
    if(source MATCHES "\\$<" OR NOT source MATCHES "\\.(cpp|cc|cxx)$")
      list(APPEND alone "${source}")
      continue()
    endif()
    get_filename_component(path "${source}" ABSOLUTE BASE_DIR "${source_dir}")
    set(own_flags FALSE)
    foreach(property COMPILE_DEFINITIONS COMPILE_OPTIONS COMPILE_FLAGS INCLUDE_DIRECTORIES SKIP_UNITY_BUILD_INCLUSION)
      get_source_file_property(value "${path}" ${property})
      if(value)
        set(own_flags TRUE)
      endif()
    endforeach()
    if(own_flags)
      list(APPEND alone "${source}")
    else()
      list(APPEND members "${path}")
    endif()
  endforeach()

  set(batches "")
  set(text "")
  set(count 0)
  list(LENGTH members left)
  # The number of batches, then the first `larger` batches take one source more than the rest.
  set(total ${left})
  math(EXPR batch_count "(${total} + ${size} - 1) / ${size}")
  if(batch_count EQUAL 0)
    set(batch_count 1)
  endif()
  math(EXPR per_batch "${total} / ${batch_count}")
  math(EXPR larger "${total} % ${batch_count}")
  foreach(path IN LISTS members)
    file(RELATIVE_PATH relative "${batch_dir}" "${path}")
    string(APPEND text "#include \"${relative}\"\n")
    math(EXPR count "${count} + 1")
    math(EXPR left "${left} - 1")
    list(LENGTH batches index)
    set(this_size ${per_batch})
    if(index LESS larger)
      math(EXPR this_size "${per_batch} + 1")
    endif()
    if(count EQUAL this_size OR left EQUAL 0)
      list(LENGTH batches index)
      set(batch "${batch_dir}/batch_${index}.cpp")
      # Written only when its text changes, so a new configure does not rebuild every batch.
      file(CONFIGURE OUTPUT "${batch}" CONTENT "${text}" @ONLY)
      list(APPEND batches "${batch}")
      set(text "")
      set(count 0)
    endif()
  endforeach()
  set_property(TARGET ${target} PROPERTY SOURCES ${alone} ${batches})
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
  install(TARGETS ${name} LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include)
  target_link_libraries(${name} PUBLIC ${ARG_DEPENDS} PRIVATE ${ARG_PRIVATE_DEPENDS})
  tessel_warnings(${name})
  tessel_unity_library(${name})
  if(TESSEL_PRECOMPILED_HEADERS)
    target_precompile_headers(${name} REUSE_FROM tessel_library_pch)
    tessel_require_pch(${name})
  endif()
endfunction()

set(TESSEL_TEST_SUITES_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/TestSuitesAdd.cmake)

# tessel_tests(<Name> [EACH_TEST_ALONE] DEPENDS ...): every *.cpp under tests/<Name>/ in one
# GoogleTest program. ctest runs each of its suites in a process of its own, or with EACH_TEST_ALONE
# each test (see the end of the function).
function(tessel_tests name)
  cmake_parse_arguments(ARG "EACH_TEST_ALONE" "" "DEPENDS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${name}/*.cpp)
  # A program's `support/` folder is a library of its own (shared with the benchmarks), linked by name.
  list(FILTER sources EXCLUDE REGEX "/${name}/support/")
  if(NOT sources)
    return()
  endif()
  add_executable(${name}Tests ${sources})
  target_link_libraries(${name}Tests PRIVATE ${ARG_DEPENDS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_include_directories(${name}Tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/support)
  # Test data is found from the source tree, whatever path the compiler saw (ccache may shorten it).
  # The path differs between two clones, so it lives in one small source compiled on its own.
  if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${name}/data)
    set(data_source ${CMAKE_CURRENT_BINARY_DIR}/${name}Tests.data.cpp)
    set(data_folder ${CMAKE_CURRENT_SOURCE_DIR}/${name}/data)
    file(CONFIGURE OUTPUT ${data_source} CONTENT
      "#include \"TestData.h\"\nstd::filesystem::path testsupport::dataFolder() { return \"@data_folder@\"; }\n" @ONLY)
    set_source_files_properties(${data_source} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON SKIP_PRECOMPILE_HEADERS ON)
    target_sources(${name}Tests PRIVATE ${data_source})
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
    tessel_batches(${name}Tests ${TESSEL_UNITY_BATCH_SIZE})
    set_property(TARGET ${name}Tests PROPERTY JOB_POOL_COMPILE tessel_batches)
    # A batch includes its files like headers, so g++ would warn about every fixture in an anonymous
    # namespace; the batch is compiled once, so the warning's concern (one type, many objects) is moot.
    target_compile_options(${name}Tests PRIVATE -Wno-subobject-linkage)
  endif()
  # A process per suite rather than per test: starting a test program (loading its libraries) costs
  # more than most of its tests, and a run of the suite started some 2,000 processes. Programs whose
  # tests run for seconds each (the end-to-end tests of the program) keep a process per test, which
  # spreads them evenly over the cores. ctest names are <Name>Tests.<Suite>, or the bare GoogleTest
  # names for EACH_TEST_ALONE; the program's name is each test's label, so one program's tests run
  # with `scripts/test -L <Name>Tests`.
  set(environment "TESSEL_TESTING_BIN=${CMAKE_BINARY_DIR}/testing")
  if(ARG_EACH_TEST_ALONE)
    # Listing a program's tests starts it: a sanitizer build of a large program on a loaded machine
    # takes longer than the default 5 seconds to load, and ctest then stops before running anything.
    gtest_discover_tests(${name}Tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
      PROPERTIES ENVIRONMENT "${environment}" LABELS ${name}Tests)
  else()
    set(base ${CMAKE_CURRENT_BINARY_DIR}/${name}Tests)
    file(GENERATE OUTPUT ${base}_suites_include.cmake CONTENT
      "set(tessel_program [==[$<TARGET_FILE:${name}Tests>]==])\n\
set(tessel_suites_file [==[${base}_suites.cmake]==])\n\
set(tessel_label [==[${name}Tests]==])\n\
set(tessel_environment [==[${environment}]==])\n\
include([==[${TESSEL_TEST_SUITES_SCRIPT}]==])\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${base}_suites_include.cmake)
  endif()
endfunction()

# A target whose flags drift from its header owner's would silently compile every header again.
function(tessel_require_pch target)
  target_compile_options(${target} PRIVATE -Werror=invalid-pch)
endfunction()

# Test programs need line tables for stack traces, not full debug information, which is most of
# their compile and link time. Their own code is light work (the libraries they test keep their full
# optimisation), while optimising the many template instances a test batch holds is most of its
# compile time: an optimised build compiles them without optimisation, a third faster than at -O1
# (test batches of the state core, the store and the application layer: 57 s against 89 s, 57 s
# against 87 s, 38 s against 61 s). Code of the tests that does real work (the test support library
# shared with the benchmarks) keeps -O1: tessel_test_flags(<target> OPTIMISED).
function(tessel_test_flags target)
  cmake_parse_arguments(ARG "OPTIMISED" "" "" ${ARGN})
  if(CMAKE_BUILD_TYPE MATCHES "Deb")
    target_compile_options(${target} PRIVATE -g1)
  endif()
  if(CMAKE_BUILD_TYPE MATCHES "Rel")
    if(ARG_OPTIMISED)
      target_compile_options(${target} PRIVATE -O1)
      # At -O1 g++ 12 takes a shared pointer held in a variant, moved into a case through a lambda,
      # for "maybe uninitialized" (its flow analysis loses the variant's active member). The
      # libraries, built at full optimisation, keep the warning, and the sanitizer builds check the
      # tests' memory.
      if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
        target_compile_options(${target} PRIVATE -Wno-maybe-uninitialized)
      endif()
    else()
      target_compile_options(${target} PRIVATE -O0)
    endif()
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
