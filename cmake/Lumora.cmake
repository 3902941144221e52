# Shared build rules. Every kit is a static library whose public include root is
# kits/, so a kit can reach other kits' headers but never the application's src/.

set(LUMORA_WARNINGS -Wall -Wextra -Wno-unused-parameter -Wno-missing-field-initializers)
# GCC 12 reports std::string concatenation as overlapping copies in optimised
# builds (a known false positive of its -Wrestrict).
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  list(APPEND LUMORA_WARNINGS -Wno-restrict)
endif()

if(LUMORA_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# Fuzzing instruments every library for coverage; only the targets in fuzz/
# link libFuzzer's main.
if(LUMORA_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang" OR CMAKE_CXX_COMPILER_VERSION VERSION_LESS 15)
    message(FATAL_ERROR "LUMORA_FUZZ needs clang 15 or later (scripts/fuzz configures clang-16)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
    -fno-omit-frame-pointer -O1 -g)
  add_link_options(-fsanitize=address,undefined)
endif()

# lumora_kit(NAME [DEPS target...])
# Sources are every .cpp/.h in the kit's folder (not recursive into tests).
function(lumora_kit name)
  cmake_parse_arguments(K "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
    ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  list(FILTER sources EXCLUDE REGEX "/CMakeFiles/")
  set(compiled ${sources})
  list(FILTER compiled INCLUDE REGEX "\\.(cpp|c)$")
  if(compiled)
    add_library(${name} STATIC ${sources})
    set(scope PUBLIC)
    target_compile_options(${name} PRIVATE ${LUMORA_WARNINGS})
  else()
    # A kit with headers only (or none yet).
    add_library(${name} INTERFACE)
    set(scope INTERFACE)
  endif()
  target_include_directories(${name} ${scope} ${PROJECT_SOURCE_DIR}/kits)
  target_compile_definitions(${name} ${scope}
    LUMORA_VERSION="${PROJECT_VERSION}"
    LUMORA_LOCALEDIR="${CMAKE_INSTALL_FULL_LOCALEDIR}")
  target_link_libraries(${name} ${scope} ${K_DEPS})
endfunction()

# lumora_test(NAME SOURCES_DIR LIBS target...)
# One executable per library; each gtest case becomes a CTest test run in its
# own process. Labels come from suite names: *UI suites are "ui", *Net suites
# "net", the rest "unit".
function(lumora_test name)
  cmake_parse_arguments(T "" "DIR" "LIBS" ${ARGN})
  if(NOT T_DIR)
    set(T_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${T_DIR}/*.cpp ${T_DIR}/*.h)
  add_executable(${name} ${sources})
  target_compile_options(${name} PRIVATE ${LUMORA_WARNINGS})
  target_link_libraries(${name} PRIVATE testkit ${T_LIBS})
  include(GoogleTest)
  set(env "LUMORA_TEST=1")
  gtest_discover_tests(${name} TEST_FILTER "*UI.*" DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS ui ENVIRONMENT "${env}" TIMEOUT 120)
  gtest_discover_tests(${name} TEST_FILTER "*Net.*" DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS net ENVIRONMENT "${env}" TIMEOUT 300)
  gtest_discover_tests(${name} TEST_FILTER "-*UI.*:*Net.*" DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS unit ENVIRONMENT "${env}" TIMEOUT 120)
endfunction()
