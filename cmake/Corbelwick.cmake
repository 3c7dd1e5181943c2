# Helpers shared by every folder's CMakeLists.txt.
find_package(PkgConfig REQUIRED)

# The layers of src/ (cmake/layers.txt, lowest first), as a list of ";"-free entries:
# each entry is one layer's folders joined by ",".
file(STRINGS "${CMAKE_CURRENT_LIST_DIR}/layers.txt" corbelwick_layer_lines REGEX "^[^#]")
set(CORBELWICK_LAYERS "")
foreach(line ${corbelwick_layer_lines})
  string(STRIP "${line}" line)
  string(REGEX REPLACE "[ \t]+" "," line "${line}")
  list(APPEND CORBELWICK_LAYERS "${line}")
endforeach()

# corbelwick_layer_root(<out-var> <folder>)
# An include root that shows the folders of src/ in `folder`'s layer and the layers below
# it, and nothing above: a library built from src/<folder>/ includes "common/result.hpp"
# or "local_host/journal.hpp" through it, and an include that points upward fails to
# compile. Made of links into src/, so new files and subfolders appear by themselves.
function(corbelwick_layer_root out folder)
  set(root "${PROJECT_BINARY_DIR}/layer_roots/${folder}")
  set(found FALSE)
  set(visible "")
  foreach(layer ${CORBELWICK_LAYERS})
    string(REPLACE "," ";" folders "${layer}")
    list(APPEND visible ${folders})
    if(folder IN_LIST folders)
      set(found TRUE)
      break()
    endif()
  endforeach()
  if(NOT found)
    message(FATAL_ERROR "src/${folder}/ has no layer in cmake/layers.txt")
  endif()
  file(MAKE_DIRECTORY "${root}")
  foreach(shown ${visible})
    if(IS_DIRECTORY "${PROJECT_SOURCE_DIR}/src/${shown}" AND NOT EXISTS "${root}/${shown}")
      file(CREATE_LINK "${PROJECT_SOURCE_DIR}/src/${shown}" "${root}/${shown}" SYMBOLIC)
    endif()
  endforeach()
  set(${out} "${root}" PARENT_SCOPE)
endfunction()

# corbelwick_library(<name> [DEPS <targets...>])
# A static library from every .cpp in the calling folder (not its subfolders, which
# are libraries of their own). Each library declares its own dependencies here. Includes
# are written from src/ ("common/result.hpp", "local_host/journal.hpp"); a library under
# src/ sees only its own layer and those below (corbelwick_layer_root).
function(corbelwick_library name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  add_library(${name} STATIC ${sources})
  file(RELATIVE_PATH relative "${PROJECT_SOURCE_DIR}/src" "${CMAKE_CURRENT_SOURCE_DIR}")
  if(relative MATCHES "^\\.\\.")
    # Test support and other code outside src/ may use every layer.
    target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}/src")
  else()
    string(REGEX REPLACE "/.*" "" folder "${relative}")
    corbelwick_layer_root(root "${folder}")
    target_include_directories(${name} PUBLIC "${root}")
  endif()
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
endfunction()

# corbelwick_test(<name> [DEPS <targets...>] [LABELS ...] [LOCKED <gtest filter> <resource> ...]
#                  [PROCESSORS <n>])
# One GoogleTest executable from every .cpp in the calling folder (not subfolders); each test case
# becomes its own CTest test so ctest -j runs them in parallel. The cases LOCKED names hold the
# CTest resource lock <resource> (something only one may use at a time, such as a fixed port),
# so they never run beside each other. PROCESSORS: how many of ctest's -j slots each case takes,
# for cases that keep several processes busy (a whole program with its web views).
function(corbelwick_test name)
  cmake_parse_arguments(ARG "" "PROCESSORS" "DEPS;LABELS;LOCKED" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  if(NOT sources)
    return()  # a folder that has no tests yet
  endif()
  add_executable(${name} ${sources})
  target_include_directories(${name} PRIVATE "${PROJECT_SOURCE_DIR}/src" "${PROJECT_SOURCE_DIR}/tests")
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    CORBELWICK_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    CORBELWICK_BINARY_DIR="${PROJECT_BINARY_DIR}")
  # A case that skips itself (GTEST_SKIP) is reported as skipped, not as passed.
  set(properties SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
  if(ARG_LABELS)
    list(APPEND properties LABELS "${ARG_LABELS}")
  endif()
  if(ARG_PROCESSORS)
    list(APPEND properties PROCESSORS "${ARG_PROCESSORS}")
  endif()
  if(ARG_LOCKED)
    # Pairs of <gtest filter> <resource>; every case outside all filters runs unlocked.
    set(all_locked "")
    list(LENGTH ARG_LOCKED count)
    math(EXPR last "${count} - 1")
    foreach(at RANGE 0 ${last} 2)
      math(EXPR next "${at} + 1")
      list(GET ARG_LOCKED ${at} locked_filter)
      list(GET ARG_LOCKED ${next} lock)
      gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 TEST_FILTER "${locked_filter}"
        PROPERTIES ${properties} RESOURCE_LOCK "${lock}")
      string(APPEND all_locked "${locked_filter}:")
    endforeach()
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 TEST_FILTER "-${all_locked}"
      PROPERTIES ${properties})
  else()
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
      PROPERTIES ${properties})
  endif()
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
