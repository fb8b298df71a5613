# Compile settings shared by every target of the project.

# Float arithmetic is part of the motion model's contract: no contraction into
# fused multiply-adds and no value-changing reordering, whatever the compiler.
add_compile_options(-ffp-contract=off -fno-fast-math)

if(QELVO_SANITIZE)
  add_compile_options(-fsanitize=${QELVO_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${QELVO_SANITIZE})
endif()

# Fuzz builds instrument every library for coverage; the fuzzers link the runtime.
if(QELVO_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

# Links with LLVM's lld where the compiler can use it (Debian's lld, scripts/deps.sh): about four
# times faster than the default linker on a test program, for the same output.
include(CheckLinkerFlag)
check_linker_flag(CXX -fuse-ld=lld QELVO_HAVE_LLD)
if(QELVO_HAVE_LLD)
  add_link_options(-fuse-ld=lld)
endif()

# Precompiled headers for the two heaviest third-party headers. nlohmann/json.hpp costs seconds
# in each source that includes it (44 % of the dev build's compile time went to those sources),
# and gtest.h with gmock.h some seconds in each test source: each is parsed once per target
# (json) or once per build folder (the tests share one, tests/CMakeLists.txt) instead of once per
# source. The sources still include what they use; QELVO_PCH=OFF builds without.
option(QELVO_PCH "Precompile nlohmann-json (for the targets with many JSON sources) and GoogleTest" ON)
function(qelvo_precompile_json target)
  if(QELVO_PCH)
    target_precompile_headers(${target} PRIVATE <nlohmann/json.hpp>)
  endif()
endfunction()

# Unity builds: each target compiles its sources in batches of eight, one translation unit per
# batch, so the headers and the templates those sources share are parsed and instantiated once
# per batch instead of once per source. Four of the e2e test sources took 50 s one by one and
# 20 s as one unit. The device source check (tests/device) still compiles each source alone, so
# a device source that leans on another's includes fails there. QELVO_UNITY=OFF builds each
# source alone everywhere (quicker after a one-file edit).
option(QELVO_UNITY "Compile each target's sources in batches (unity build)" ON)
set(QELVO_UNITY_BATCH_SIZE 8 CACHE STRING "Sources per unity batch (0: one batch per target)")
if(QELVO_UNITY)
  set(CMAKE_UNITY_BUILD ON)
  set(CMAKE_UNITY_BUILD_BATCH_SIZE ${QELVO_UNITY_BATCH_SIZE})
  # A batch includes the sources as headers, so GCC takes a source's own unnamed-namespace types
  # for a header's and warns where a class of that source holds one; each source is still
  # compiled once.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    add_compile_options(-Wno-subobject-linkage)
  endif()
endif()

# Keeps the given sources (of the calling folder) out of the unity batches: each defines a
# file-local helper (in an unnamed namespace) under a name that a neighbour in its target uses too.
function(qelvo_unity_alone)
  set_source_files_properties(${ARGN} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
endfunction()

# Gives `target` a layer's include root and exports only that: ${CMAKE_BINARY_DIR}/include/<name>
# holds <folder> with one link per entry of the source folder, so `#include "<folder>/x.h"`
# resolves for the layer and for the targets that link it, and fails to build anywhere else.
# `folder` is relative to the project root ("engine", "tools/sensorctl"). A subfolder named
# `internal` is the layer's private room: it is not linked, and only the layer's own sources (and
# the targets that link <target>_internal, the layer's tests) see it as "<folder>/internal/x.h".
function(qelvo_layer_headers target folder)
  string(REPLACE "/" "_" name ${folder})
  set(root ${CMAKE_BINARY_DIR}/include/${name})
  set(source ${PROJECT_SOURCE_DIR}/${folder})
  # Links only are removed, never followed: they point into the source tree.
  if(IS_SYMLINK ${root}/${folder})
    file(REMOVE ${root}/${folder})
  endif()
  file(GLOB stale LIST_DIRECTORIES true ${root}/${folder}/*)
  if(stale)
    file(REMOVE ${stale})
  endif()
  file(MAKE_DIRECTORY ${root}/${folder})
  # Re-run on a new or removed entry, so a new header is exported without a manual reconfigure.
  file(GLOB entries CONFIGURE_DEPENDS RELATIVE ${source} ${source}/*)
  foreach(entry ${entries})
    if(NOT entry STREQUAL "internal")
      file(CREATE_LINK ${source}/${entry} ${root}/${folder}/${entry} SYMBOLIC)
    endif()
  endforeach()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} INTERFACE ${root})
  else()
    target_include_directories(${target} PUBLIC ${root})
  endif()
  if(EXISTS ${source}/internal)
    set(private ${CMAKE_BINARY_DIR}/include/${name}_internal)
    file(MAKE_DIRECTORY ${private}/${folder})
    file(REMOVE ${private}/${folder}/internal)
    file(CREATE_LINK ${source}/internal ${private}/${folder}/internal SYMBOLIC)
    target_include_directories(${target} PRIVATE ${private})
    add_library(${target}_internal INTERFACE)
    target_include_directories(${target}_internal INTERFACE ${private})
    target_link_libraries(${target}_internal INTERFACE ${target})
  endif()
endfunction()

# Warnings for the project's own targets (not for third-party code).
function(qelvo_target_defaults target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wconversion
    -Wno-sign-conversion -Wnon-virtual-dtor -Wold-style-cast -Woverloaded-virtual)
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    target_compile_options(${target} PRIVATE -Wthread-safety)
  endif()
  if(QELVO_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# Adds a folder when it has a CMakeLists.txt, so layers can land one at a time.
macro(qelvo_add_layer dir)
  if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt)
    add_subdirectory(${dir})
  endif()
endmacro()

# qelvo_add_test(NAME name SOURCES ... LIBS ... [LABELS ...] [TIMEOUT s] [SHARDS n])
# One GoogleTest program registered with CTest as a single test, so that fixtures
# with child processes run in one process tree. With SHARDS n, the program is registered n times
# as name_shard1 ... name_shardN, each running every n-th case (GoogleTest's sharding): a long
# program whose cases mostly wait on real time then spreads over CTest's parallel lanes.
function(qelvo_add_test)
  cmake_parse_arguments(T "" "NAME;TIMEOUT;SHARDS" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  qelvo_target_defaults(${T_NAME})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gmock GTest::gtest_main)
  if(TARGET qelvo_test_pch)
    # The test header (gtest, gmock, nlohmann-json) precompiled once for every test program.
    target_precompile_headers(${T_NAME} REUSE_FROM qelvo_test_pch)
    target_link_libraries(${T_NAME} PRIVATE nlohmann_json::nlohmann_json)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set(tests ${T_NAME})
  if(T_SHARDS GREATER 1)
    set(tests)
    foreach(i RANGE 1 ${T_SHARDS})
      math(EXPR index "${i} - 1")
      add_test(NAME ${T_NAME}_shard${i} COMMAND ${T_NAME})
      set_tests_properties(${T_NAME}_shard${i} PROPERTIES
        ENVIRONMENT "GTEST_TOTAL_SHARDS=${T_SHARDS};GTEST_SHARD_INDEX=${index}")
      list(APPEND tests ${T_NAME}_shard${i})
    endforeach()
  else()
    add_test(NAME ${T_NAME} COMMAND ${T_NAME})
  endif()
  set_property(TARGET ${T_NAME} PROPERTY QELVO_TESTS ${tests})
  set_tests_properties(${tests} PROPERTIES TIMEOUT ${T_TIMEOUT})
  if(T_LABELS)
    set_tests_properties(${tests} PROPERTIES LABELS "${T_LABELS}")
  endif()
  qelvo_gather_test(${T_NAME} ${T_LABELS})
endfunction()

# The CTest names of a program made by qelvo_add_test: its own name, or one per shard.
function(qelvo_tests_of out program)
  get_property(tests TARGET ${program} PROPERTY QELVO_TESTS)
  set(${out} ${tests} PARENT_SCOPE)
endfunction()

# Adds labels to a test made by qelvo_add_test: use it, not set_property, so the
# qelvo_tests_<label> targets (tests/CMakeLists.txt) build that test too.
function(qelvo_test_labels name)
  set(tests)
  if(TARGET ${name})
    qelvo_tests_of(tests ${name})
  endif()
  if(NOT tests)
    set(tests ${name})
  endif()
  set_property(TEST ${tests} APPEND PROPERTY LABELS ${ARGN})
  qelvo_gather_test(${name} ${ARGN})
endfunction()

# Gathers a test program under each of its labels for the qelvo_tests_<label> targets.
function(qelvo_gather_test name)
  foreach(label ${ARGN})
    set_property(GLOBAL APPEND PROPERTY QELVO_TESTS_${label} ${name})
  endforeach()
endfunction()
