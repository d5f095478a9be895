# One library per top-level folder (static, or shared with BUILD_SHARED_LIBS); its sources are
# every .cpp below that folder, so a new class only needs its two files.
function(lumra_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;PRIVATE_DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp
       ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  if(NOT sources)
    # A folder with headers only so far.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ARG_DEPS} ${ARG_PRIVATE_DEPS})
    return()
  endif()
  add_library(${name} ${sources})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
endfunction()

# One GoogleTest executable per test folder (DIR, below the current source folder). CTest runs it
# as SHARDS processes (GoogleTest's own sharding: each takes every SHARDS-th case), so `ctest -j`
# spreads a suite over the cores without paying a process start per case. The default gives one
# shard per ten test files. Cases share their process with the rest of their shard: a case that
# changes process-wide state (settings, the environment, singletons) restores it.
function(lumra_test_suite name)
  cmake_parse_arguments(ARG "" "DIR;SHARDS" "DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${ARG_DIR}/*.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} lumra_test_support GTest::gtest)
  target_compile_options(${name} PRIVATE ${LUMRA_TEST_COMPILE_OPTIONS})
  # GCC 12 at -O2 and above reports overlapping copies inside std::string's operator+ on a
  # temporary ("x" + std::to_string(i)), which the tests write everywhere; it is the compiler's
  # false alarm, not an overlap.
  target_compile_options(${name} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-restrict>)
  set(shards ${ARG_SHARDS})
  if(NOT shards)
    list(LENGTH sources count)
    math(EXPR shards "(${count} + 9) / 10")
  endif()
  math(EXPR last "${shards} - 1")
  foreach(index RANGE ${last})
    set(test ${name})
    if(shards GREATER 1)
      set(test ${name}.${index})
    endif()
    add_test(NAME ${test} COMMAND ${name})
    set_tests_properties(${test} PROPERTIES TIMEOUT 900 ENVIRONMENT
                         "GTEST_TOTAL_SHARDS=${shards};GTEST_SHARD_INDEX=${index}")
  endforeach()
endfunction()
