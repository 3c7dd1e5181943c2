# Helpers shared by every folder's CMakeLists.txt.
find_package(PkgConfig REQUIRED)

# corbelwick_library(<name> [DEPS <targets...>])
# A static library from every .cpp in the calling folder (not its subfolders, which
# are libraries of their own). Includes are
# written from src/ ("common/result.hpp", "local_host/journal.hpp").
function(corbelwick_library name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}/src")
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
endfunction()

# corbelwick_test(<name> [DEPS <targets...>] [PROPERTIES ...])
# One GoogleTest executable from every .cpp in the calling folder (not subfolders); each test case
# becomes its own CTest test so ctest -j runs them in parallel.
function(corbelwick_test name)
  cmake_parse_arguments(ARG "" "" "DEPS;LABELS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  if(NOT sources)
    return()  # a folder that has no tests yet
  endif()
  add_executable(${name} ${sources})
  target_include_directories(${name} PRIVATE "${PROJECT_SOURCE_DIR}/src" "${PROJECT_SOURCE_DIR}/tests")
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    CORBELWICK_SHARED_DIR="${CORBELWICK_SHARED_DIR}"
    CORBELWICK_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    CORBELWICK_BINARY_DIR="${PROJECT_BINARY_DIR}")
  # A case that skips itself (GTEST_SKIP) is reported as skipped, not as passed.
  set(properties SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
  if(ARG_LABELS)
    list(APPEND properties LABELS "${ARG_LABELS}")
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES ${properties})
endfunction()

# corbelwick_bench(<name> [DEPS <targets...>])
# bench_<name> from every .cpp in the calling folder. Built with the program, never run by
# the tests; prints "<name>: ratio R (ours V U, peer V U)" as its last line.
function(corbelwick_bench name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  add_executable(bench_${name} ${sources})
  target_include_directories(bench_${name} PRIVATE "${PROJECT_SOURCE_DIR}/src" "${PROJECT_SOURCE_DIR}/tests")
  target_link_libraries(bench_${name} PRIVATE ${ARG_DEPS})
endfunction()
