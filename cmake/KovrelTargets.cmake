# Targets are made from the sources found in their folder, so adding a unit
# means adding its .h/.cpp pair and nothing else.
#
# The libraries (but the Qt halves) and the test programs compile their
# sources in batches of eight (kv_add_library, kv_add_tests).
# -DCMAKE_UNITY_BUILD=OFF compiles every source alone instead: a quick
# rebuild after editing one file, and the check that each source stands
# alone. Batching is decided here per target, so CMake's own switch is read
# once and then set OFF for the rest of the tree: the other targets (the
# Qt halves, benchmarks, fuzz targets) never batch, whatever was passed.
if(DEFINED CMAKE_UNITY_BUILD AND NOT CMAKE_UNITY_BUILD)
  set(KV_BATCH_SOURCES OFF)
else()
  set(KV_BATCH_SOURCES ON)
endif()
set(CMAKE_UNITY_BUILD OFF)

# kv_batch_sources(<target>)
#   Compiles the target's sources in batches of eight, one translation unit a
#   batch, unless batching is off. Inside a batch each source is an included
#   file, so g++ takes a type in a source's anonymous namespace for one a
#   header gives out, and would warn of it.
function(kv_batch_sources name)
  if(KV_BATCH_SOURCES)
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      target_compile_options(${name} PRIVATE -Wno-subobject-linkage)
    endif()
  endif()
endfunction()

# kv_add_library(<name> DIR <folder> [QT] [DEPS <targets...>])
#   Sources: <folder>/*.cpp (or <folder>/qt/*.cpp with QT). A folder with no
#   sources yet gives an INTERFACE library, so dependants link unchanged.
function(kv_add_library name)
  cmake_parse_arguments(A "QT" "DIR" "DEPS" ${ARGN})
  if(A_QT)
    file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${A_DIR}/qt/*.cpp)
  else()
    file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${A_DIR}/*.cpp)
  endif()
  # A program's main() lives in main.cpp beside its library and is not part of it.
  list(FILTER srcs EXCLUDE REGEX "/main\\.cpp$")
  if(srcs)
    add_library(${name} STATIC ${srcs})
    # Sources compile in batches of eight, as the tests' do (kv_add_tests):
    # a clean build parses the project's headers once a batch, not once a
    # file. A source given options of its own (the fuzz targets' coverage)
    # compiles alone, and so do the Qt halves, whose windows each keep small
    # helpers of the same names.
    if(NOT A_QT)
      kv_batch_sources(${name})
    endif()
    target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${A_DEPS})
    if(A_QT)
      set_target_properties(${name} PROPERTIES AUTOMOC ON)
    endif()
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${A_DEPS})
  endif()
endfunction()

# kv_register_gtests(<program> [SHARDS <n>])
#   Each test case of a GoogleTest program runs as a CTest test of its own,
#   in a process of its own. With KOVREL_SHARD_TESTS the program runs instead
#   as <n> shards (GoogleTest's own sharding, a process each, every case in
#   exactly one shard), for the sanitizer build, where starting a process
#   costs more than most of its cases. Saves keep their journals in the
#   user's state folder: the tests' go to the build folder, not the home of
#   whoever runs them.
function(kv_register_gtests name)
  cmake_parse_arguments(A "" "SHARDS" "" ${ARGN})
  if(KOVREL_SHARD_TESTS)
    if(NOT A_SHARDS)
      set(A_SHARDS 1)
    endif()
    math(EXPR last "${A_SHARDS} - 1")
    foreach(i RANGE ${last})
      add_test(NAME ${name}_shard_${i}_of_${A_SHARDS} COMMAND ${name} --gtest_brief=1)
      # The programs cut into more shards are the longer ones: start them first.
      set_tests_properties(${name}_shard_${i}_of_${A_SHARDS} PROPERTIES COST ${A_SHARDS} ENVIRONMENT
        "QT_QPA_PLATFORM=offscreen;GTEST_TOTAL_SHARDS=${A_SHARDS};GTEST_SHARD_INDEX=${i}"
        ENVIRONMENT_MODIFICATION "XDG_STATE_HOME=set:${CMAKE_BINARY_DIR}/test-state")
    endforeach()
  else()
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
      PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen"
                 ENVIRONMENT_MODIFICATION "XDG_STATE_HOME=set:${CMAKE_BINARY_DIR}/test-state")
  endif()
endfunction()

# kv_add_tests(<name> DIR <tests subfolder> [QT] [SHARDS <n>] DEPS <targets...>
#              [TOOLS <sources...>])
#   One GoogleTest program per target from tests/<dir>/*.cpp; SHARDS as in
#   kv_register_gtests. TOOLS names sources of the folder that are programs
#   of their own beside the tests (with a main of their own), left out.
function(kv_add_tests name)
  cmake_parse_arguments(A "QT" "DIR;SHARDS" "DEPS;TOOLS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/${A_DIR}/*.cpp)
  foreach(tool IN LISTS A_TOOLS)
    list(REMOVE_ITEM srcs ${CMAKE_SOURCE_DIR}/tests/${A_DIR}/${tool})
  endforeach()
  if(NOT srcs)
    return()
  endif()
  add_executable(${name} ${srcs})
  # The sources compile in batches of eight, one translation unit a batch:
  # GoogleTest's and the project's headers are parsed once a batch instead
  # of once a file, which makes a clean build of the tests about 2.5 times
  # cheaper. Helpers that would clash with a neighbour's are shared or named
  # for what they do (docs/conventions.md, "Tests").
  kv_batch_sources(${name})
  # The code under test keeps its build's optimisation in its libraries; the
  # tests' own code spends little time, so it is compiled for a quick build:
  # -O1 in a Release tree (-O3 there would cost 1.7 times the compile) and
  # -O0 under the sanitizers (3.5 times cheaper than their -O1).
  if(KOVREL_SANITIZE)
    target_compile_options(${name} PRIVATE -O0)
  else()
    target_compile_options(${name} PRIVATE $<$<CONFIG:Release>:-O1>)
  endif()
  target_link_libraries(${name} PRIVATE ${A_DEPS} GTest::gtest GTest::gtest_main Threads::Threads)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/tests)
  target_compile_definitions(${name} PRIVATE KV_TEST_DATA_DIR="${CMAKE_SOURCE_DIR}/tests/data")
  if(A_QT)
    set_target_properties(${name} PROPERTIES AUTOMOC ON)
  else()
    set_property(GLOBAL APPEND PROPERTY KV_QT_FREE_TESTS ${name})
  endif()
  kv_register_gtests(${name} SHARDS ${A_SHARDS})
endfunction()

# kv_fuzz_coverage(<libraries...>)
#   Instruments for libFuzzer's coverage the sources that read untrusted
#   bytes: the importers, the platforms' format routines, the probe, the
#   picture and palette readers and the streams under them. The conversion
#   algorithms stay uninstrumented: no fuzz target reaches them, and the
#   tests that run in the same build would pay for every comparison there.
function(kv_fuzz_coverage)
  set(kv_reader_regex
    "/importers/[^/]*\\.cpp$"
    "/platforms/KvPlatform[^/]*\\.cpp$"
    "/app/KvSource[^/]*\\.cpp$"
    "/core/Kv(PictureDecoder|Palette[^/]*|Bitmap|Color|Stream)\\.cpp$"
    "/bitmap/B32\\.cpp$"
    "/rtl/[^/]*\\.cpp$"
    "/shell/[^/]*\\.cpp$")
  foreach(lib IN LISTS ARGN)
    get_target_property(srcs ${lib} SOURCES)
    if(NOT srcs)
      continue()
    endif()
    foreach(src IN LISTS srcs)
      foreach(re IN LISTS kv_reader_regex)
        if(src MATCHES "${re}")
          set_property(SOURCE ${src} TARGET_DIRECTORY ${lib} APPEND PROPERTY COMPILE_OPTIONS -fsanitize=fuzzer-no-link)
          break()
        endif()
      endforeach()
    endforeach()
  endforeach()
endfunction()
