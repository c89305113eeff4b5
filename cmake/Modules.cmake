# tw_module(<name> SOURCES ... [DEPS ...] [PRIVATE_DEPS ...])
#   One static library per module directory, named after the directory.
#   Public headers live in lib/public; the module's own directory is a
#   private include path.
function(tw_module name)
  cmake_parse_arguments(M "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${name} STATIC ${M_SOURCES})
  target_include_directories(${name}
    PUBLIC ${CMAKE_SOURCE_DIR}/lib/public
    PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${M_DEPS} PRIVATE ${M_PRIVATE_DEPS})
endfunction()

# tw_unshipped_program(<target>)
#   A program that only the tests and benchmarks run is linked at a fixed
#   address: without the relocations of a position-independent program it
#   is a third smaller, and there are hundreds of them in a build tree.
function(tw_unshipped_program name)
  target_link_options(${name} PRIVATE -no-pie)
endfunction()

# tw_test(<name> SOURCES ... [DEPS ...] [ENV ...] [LABELS ...] [TIMEOUT n] [NO_MAIN])
#   A GoogleTest executable registered with CTest, one CTest entry per test,
#   started in a temporary home of its own (HOME, XDG_* folders).
function(tw_test name)
  if(NOT TW_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "NO_MAIN" "TIMEOUT" "SOURCES;DEPS;ENV;LABELS" ${ARGN})
  # Every test process runs in a temporary home of its own (testHome.cpp).
  if(NOT TARGET tw_test_home)
    add_library(tw_test_home OBJECT ${CMAKE_SOURCE_DIR}/cmake/testHome.cpp)
  endif()
  add_executable(${name} ${T_SOURCES})
  tw_unshipped_program(${name})
  target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/lib/public)
  target_link_libraries(${name} PRIVATE tw_test_home)
  if(T_NO_MAIN)
    target_link_libraries(${name} PRIVATE ${T_DEPS} GTest::gtest GTest::gmock Threads::Threads)
  else()
    target_link_libraries(${name} PRIVATE ${T_DEPS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set(_env "TW_SOURCE_DIR=${CMAKE_SOURCE_DIR}" "TW_BINARY_DIR=${CMAKE_BINARY_DIR}" ${T_ENV})
  if(TW_SANITIZE)
    list(APPEND _env "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1"
                     "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0")
  endif()
  gtest_discover_tests(${name}
    TEST_PREFIX "${name}:"
    TEST_LIST ${name}_TESTS
    DISCOVERY_TIMEOUT 120
    DISCOVERY_MODE PRE_TEST
    PROPERTIES TIMEOUT ${T_TIMEOUT})
  # List-valued properties do not survive gtest_discover_tests' PROPERTIES
  # (only the first entry would reach ctest), so they are set by a file
  # ctest reads after the discovered tests.
  set(_props "${CMAKE_CURRENT_BINARY_DIR}/${name}_props.cmake")
  file(GENERATE OUTPUT "${_props}" CONTENT
"if(${name}_TESTS)
  set_tests_properties(\${${name}_TESTS} PROPERTIES
    ENVIRONMENT [==[${_env}]==] LABELS [==[${T_LABELS}]==])
endif()
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${_props}")
endfunction()

# tw_bench(<name> SOURCES ... [DEPS ...]): a Google Benchmark program under bench/.
function(tw_bench name)
  if(NOT TW_BENCH)
    return()
  endif()
  cmake_parse_arguments(B "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  tw_unshipped_program(${name})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/bench/include)
  target_link_libraries(${name} PRIVATE ${B_DEPS} benchmark::benchmark benchmark::benchmark_main)
endfunction()

# tw_glob_module(<name> [DEPS ...] [PRIVATE_DEPS ...] [TEST_DEPS ...] [TEST_ENV ...]
#                [TEST_TIMEOUT n])
#   A module whose sources are every *.cpp/*.c in its directory and whose
#   tests are test/*_test.cpp, one test program per file (<name>_<file>).
#   Several people can add files to one module without touching this list.
#   TEST_TIMEOUT only bounds a hang of its tests on a loaded machine.
function(tw_glob_module name)
  cmake_parse_arguments(G "" "TEST_TIMEOUT" "DEPS;PRIVATE_DEPS;TEST_DEPS;TEST_ENV" ${ARGN})
  file(GLOB _srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  if(_srcs)
    tw_module(${name} SOURCES ${_srcs} DEPS ${G_DEPS} PRIVATE_DEPS ${G_PRIVATE_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_SOURCE_DIR}/lib/public)
    target_link_libraries(${name} INTERFACE ${G_DEPS})
  endif()
  file(GLOB _tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/test/*_test.cpp)
  foreach(_t IN LISTS _tests)
    get_filename_component(_base ${_t} NAME_WE)
    tw_test(${name}_${_base} SOURCES ${_t} DEPS ${name} ${G_TEST_DEPS} ENV ${G_TEST_ENV}
            TIMEOUT ${G_TEST_TIMEOUT})
  endforeach()
endfunction()

# tw_fuzz(<name> SOURCES ... [DEPS ...]): a libFuzzer program under fuzz/,
#   built only with TW_FUZZ. Its seed corpus is the corpus/ folder beside its
#   CMakeLists.txt; scripts/fuzz finds both by the target's name.
function(tw_fuzz name)
  if(NOT TW_FUZZ)
    return()
  endif()
  cmake_parse_arguments(F "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${F_SOURCES})
  target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}
                             ${CMAKE_SOURCE_DIR}/fuzz/include ${CMAKE_SOURCE_DIR}/lib/public)
  target_link_libraries(${name} PRIVATE ${F_DEPS} Threads::Threads)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set_property(GLOBAL APPEND PROPERTY TW_FUZZ_TARGETS ${name})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz-bin)
endfunction()
