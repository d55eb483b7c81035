# Small helpers so that every subsystem's CMakeLists.txt reads the same way.
#
#   kivo_library(name SOURCES a.cpp b.cpp DEPS other_lib PkgConfig::X)
#   kivo_test(name_test SOURCES name_test.cpp DEPS name)
#   kivo_executable(tool-name SOURCES main.cpp DEPS lib)
#   kivo_fuzzer(fuzz-name SOURCES fuzz.cpp DEPS lib)
#
# Sources include each other by their path from the repository root,
# e.g. #include "platform/crdt/document.h".

# Line tables are enough for stack traces, profiles and sanitizer reports;
# full debug info costs about a quarter of the compile time and most of the
# link time. The debug preset keeps full debug info for the debugger.
string(REPLACE "-g" "-g1" CMAKE_CXX_FLAGS_RELWITHDEBINFO "${CMAKE_CXX_FLAGS_RELWITHDEBINFO}")
string(REPLACE "-g" "-g1" CMAKE_C_FLAGS_RELWITHDEBINFO "${CMAKE_C_FLAGS_RELWITHDEBINFO}")

# lld links our large test and application binaries several times faster
# than the default linker.
include(CheckLinkerFlag)
check_linker_flag(CXX "-fuse-ld=lld" KIVO_HAVE_LLD)
if(KIVO_HAVE_LLD)
  add_link_options(-fuse-ld=lld)
endif()

if(KIVO_SANITIZE)
  string(REPLACE "-g" "-g1" CMAKE_CXX_FLAGS_DEBUG "${CMAKE_CXX_FLAGS_DEBUG}")
  string(REPLACE "-g" "-g1" CMAKE_C_FLAGS_DEBUG "${CMAKE_C_FLAGS_DEBUG}")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

if(KIVO_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

function(kivo_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wno-missing-field-initializers)
  if(KIVO_WERROR AND NOT KIVO_FUZZ)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

function(kivo_library name)
  cmake_parse_arguments(K "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  if(K_SOURCES)
    add_library(${name} STATIC ${K_SOURCES})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${K_DEPS} PRIVATE ${K_PRIVATE_DEPS})
    kivo_warnings(${name})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${K_DEPS})
  endif()
endfunction()

function(kivo_test name)
  cmake_parse_arguments(K "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${K_SOURCES})
  target_link_libraries(${name} PRIVATE ${K_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  kivo_warnings(${name})
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 120 PROPERTIES TIMEOUT 600)
endfunction()

function(kivo_executable name)
  cmake_parse_arguments(K "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${K_SOURCES})
  target_link_libraries(${name} PRIVATE ${K_DEPS})
  kivo_warnings(${name})
endfunction()

# Fuzz targets exist only in the clang build (preset "fuzz").
function(kivo_fuzzer name)
  cmake_parse_arguments(K "" "" "SOURCES;DEPS" ${ARGN})
  if(KIVO_FUZZ)
    add_executable(${name} ${K_SOURCES})
    target_link_libraries(${name} PRIVATE ${K_DEPS})
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  endif()
endfunction()

# kivo_folder(name DEPS ... [TEST_DEPS ...])
#
# The usual shape of a subsystem folder: every .cpp except *_test.cpp and
# *_fuzz.cpp forms the static library `name`; all *_test.cpp form one test
# binary `name_test`; each *_fuzz.cpp is a libFuzzer target `fuzz-<stem>`
# in the fuzz build. Files are picked up as they are added.
function(kivo_folder name)
  cmake_parse_arguments(K "" "" "DEPS;PRIVATE_DEPS;TEST_DEPS" ${ARGN})
  file(GLOB all_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  set(lib_sources)
  set(test_sources)
  set(fuzz_sources)
  foreach(src IN LISTS all_sources)
    if(src MATCHES "_test\\.cpp$")
      list(APPEND test_sources ${src})
    elseif(src MATCHES "_fuzz\\.cpp$")
      list(APPEND fuzz_sources ${src})
    else()
      list(APPEND lib_sources ${src})
    endif()
  endforeach()
  kivo_library(${name} SOURCES ${lib_sources} DEPS ${K_DEPS} PRIVATE_DEPS ${K_PRIVATE_DEPS})
  if(test_sources)
    kivo_test(${name}_test SOURCES ${test_sources} DEPS ${name} ${K_TEST_DEPS})
  endif()
  foreach(src IN LISTS fuzz_sources)
    get_filename_component(stem ${src} NAME_WE)
    string(REGEX REPLACE "_fuzz$" "" stem ${stem})
    string(REPLACE "_" "-" stem ${stem})
    kivo_fuzzer(fuzz-${stem} SOURCES ${src} DEPS ${name} ${K_TEST_DEPS})
  endforeach()
endfunction()
