# Helpers shared by every folder's CMakeLists.txt.
find_package(PkgConfig REQUIRED)

# The layers (cmake/layers.txt, lowest first) in CORBELWICK_LAYERS; for each layer <l>,
# CORBELWICK_LAYER_SEES_<l> holds <l> and every layer its line reaches: its include root.
file(STRINGS "${CMAKE_CURRENT_LIST_DIR}/layers.txt" corbelwick_layer_lines REGEX "^[^#]")
set(CORBELWICK_LAYERS "")
foreach(line ${corbelwick_layer_lines})
  string(REGEX REPLACE "#.*" "" line "${line}")
  string(STRIP "${line}" line)
  if(line STREQUAL "")
    continue()
  endif()
  if(NOT line MATCHES "^([A-Za-z0-9_]+):(.*)$")
    message(FATAL_ERROR "cmake/layers.txt: \"${line}\" is not \"<layer>: <layers it includes>\"")
  endif()
  set(layer "${CMAKE_MATCH_1}")
  string(STRIP "${CMAKE_MATCH_2}" names)
  separate_arguments(names UNIX_COMMAND "${names}")
  set(sees "${layer}")
  foreach(named ${names})
    if(NOT named IN_LIST CORBELWICK_LAYERS)
      message(FATAL_ERROR "cmake/layers.txt: ${layer} names ${named}, which is no layer above it")
    endif()
    list(APPEND sees ${CORBELWICK_LAYER_SEES_${named}})
  endforeach()
  list(REMOVE_DUPLICATES sees)
  list(APPEND CORBELWICK_LAYERS "${layer}")
  set(CORBELWICK_LAYER_SEES_${layer} "${sees}")
endforeach()

# corbelwick_layer_root(<out-var> <layer>)
# An include root that shows the folders of src/ that `layer` may reach and nothing else: a
# library built from src/<layer>/ includes "common/result.hpp" or "local_host/journal/journal.hpp"
# through it, and an include of a layer out of its reach fails to compile. Made of links
# into src/, so new files and subfolders appear by themselves; a link the table no longer
# allows is removed.
function(corbelwick_layer_root out layer)
  if(NOT layer IN_LIST CORBELWICK_LAYERS)
    message(FATAL_ERROR "src/${layer}/ has no layer in cmake/layers.txt")
  endif()
  set(root "${PROJECT_BINARY_DIR}/layer_roots/${layer}")
  file(MAKE_DIRECTORY "${root}")
  file(GLOB shown_now RELATIVE "${root}" LIST_DIRECTORIES true "${root}/*")
  foreach(shown ${shown_now})
    if(NOT shown IN_LIST CORBELWICK_LAYER_SEES_${layer})
      file(REMOVE "${root}/${shown}")
    endif()
  endforeach()
  foreach(shown ${CORBELWICK_LAYER_SEES_${layer}})
    if(IS_DIRECTORY "${PROJECT_SOURCE_DIR}/src/${shown}" AND NOT EXISTS "${root}/${shown}")
      file(CREATE_LINK "${PROJECT_SOURCE_DIR}/src/${shown}" "${root}/${shown}" SYMBOLIC)
    endif()
  endforeach()
  set(${out} "${root}" PARENT_SCOPE)
endfunction()

# corbelwick_check_links()
# Fails when a library of src/ links a library whose headers its layer may not reach: the
# include roots a link brings would open a way around the layers. A linked library belongs to
# the layer it was made in, or, for one made elsewhere (a tool's shared headers), to the
# layers found in its include folders. Runs once every library exists.
function(corbelwick_check_links)
  get_property(libraries GLOBAL PROPERTY CORBELWICK_LAYERED_LIBRARIES)
  foreach(library ${libraries})
    corbelwick_check_library_links(${library})
  endforeach()
endfunction()
cmake_language(DEFER CALL corbelwick_check_links)

function(corbelwick_check_library_links library)
  get_target_property(layer ${library} CORBELWICK_LAYER)
  get_target_property(linked ${library} LINK_LIBRARIES)
  foreach(dependency ${linked})
    if(NOT TARGET ${dependency})
      continue()
    endif()
    get_target_property(reached ${dependency} CORBELWICK_LAYER)
    if(NOT reached)
      set(reached "")
      get_target_property(folders ${dependency} INTERFACE_INCLUDE_DIRECTORIES)
      foreach(folder ${folders})
        file(GLOB held RELATIVE "${folder}" LIST_DIRECTORIES true "${folder}/*")
        foreach(name ${held})
          if(name IN_LIST CORBELWICK_LAYERS)
            list(APPEND reached ${name})
          endif()
        endforeach()
      endforeach()
    endif()
    foreach(name ${reached})
      if(NOT name IN_LIST CORBELWICK_LAYER_SEES_${layer})
        message(FATAL_ERROR "${library} (src/${layer}/) links ${dependency}, of the layer ${name}, "
                            "which cmake/layers.txt keeps out of ${layer}'s reach")
      endif()
    endforeach()
  endforeach()
endfunction()

# corbelwick_library(<name> [DEPS <targets...>])
# A static library from every .cpp in the calling folder (not its subfolders, which
# are libraries of their own). Each library declares its own dependencies here. Includes
# are written from src/ ("common/result.hpp", "local_host/journal/journal.hpp"); a library under
# src/ sees only what its layer may reach (corbelwick_layer_root) and links only libraries
# of those layers (corbelwick_check_links).
function(corbelwick_library name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  add_library(${name} STATIC ${sources})
  file(RELATIVE_PATH relative "${PROJECT_SOURCE_DIR}/src" "${CMAKE_CURRENT_SOURCE_DIR}")
  if(relative MATCHES "^\\.\\.")
    # Test support and other code outside src/ may use every layer.
    target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}/src")
  else()
    string(REGEX REPLACE "/.*" "" layer "${relative}")
    corbelwick_layer_root(root "${layer}")
    target_include_directories(${name} PUBLIC "${root}")
    set_target_properties(${name} PROPERTIES CORBELWICK_LAYER "${layer}")
    set_property(GLOBAL APPEND PROPERTY CORBELWICK_LAYERED_LIBRARIES ${name})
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
