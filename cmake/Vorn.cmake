# Build settings and helpers shared by every folder.

# Warnings are errors on our own code (never on third-party headers, which come in as SYSTEM).
add_library(vorn_warnings INTERFACE)
target_compile_options(vorn_warnings INTERFACE -Wall -Wextra -Werror)
# g++ 12 reports -Wrestrict on plain std::string concatenation once optimised inlining sees
# libstdc++'s internal memcpy (a compiler fault fixed in later releases), so the check is
# off there; it stays on for every other compiler.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 12
   AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  target_compile_options(vorn_warnings INTERFACE -Wno-restrict)
endif()

add_library(vorn_sanitize INTERFACE)
if(VORN_SANITIZE STREQUAL "address")
  target_compile_options(vorn_sanitize INTERFACE
    -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  target_link_options(vorn_sanitize INTERFACE -fsanitize=address,undefined)
  target_compile_definitions(vorn_sanitize INTERFACE VORN_ASAN=1)
elseif(VORN_SANITIZE STREQUAL "thread")
  target_compile_options(vorn_sanitize INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
  target_link_options(vorn_sanitize INTERFACE -fsanitize=thread)
  target_compile_definitions(vorn_sanitize INTERFACE VORN_TSAN=1)
elseif(NOT VORN_SANITIZE STREQUAL "")
  message(FATAL_ERROR "VORN_SANITIZE must be address, thread or empty, not '${VORN_SANITIZE}'")
endif()

# Everything we compile gets both.
add_library(vorn_common INTERFACE)
target_link_libraries(vorn_common INTERFACE vorn_warnings vorn_sanitize)

# vorn_add_library(NAME SHARED|STATIC): a library of ours; sources are added by the
# folders that own them with target_sources().
function(vorn_add_library name kind)
  add_library(${name} ${kind})
  target_link_libraries(${name} PRIVATE vorn_common)
  set_target_properties(${name} PROPERTIES CXX_VISIBILITY_PRESET default)
  # Calls inside a shared library of ours go straight to its own functions (small ones of
  # the same file are inlined, the others bound when linking) instead of through the symbol
  # table: nothing of ours is meant to be replaced by a definition from outside the library.
  # The formula engine's per-cell work is made of such calls.
  if(kind STREQUAL "SHARED" AND CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    target_compile_options(${name} PRIVATE -fno-semantic-interposition)
    target_link_options(${name} PRIVATE -Wl,-Bsymbolic-functions)
  endif()
endfunction()

# vorn_add_tests(DIR LIBS lib...): one GoogleTest executable per *Test.cpp file in the
# current source folder, each registered with CTest test by test.  Every test runs with
# private per-user state (see tests/support/TestMain.cpp).
function(vorn_add_tests)
  cmake_parse_arguments(T "" "" "LIBS;SOURCES" ${ARGN})
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*Test.cpp)
  file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR}/tests ${CMAKE_CURRENT_SOURCE_DIR})
  string(REPLACE "/" "_" prefix "${rel}")
  foreach(src ${tests})
    get_filename_component(base ${src} NAME_WE)
    set(exe test_${prefix}_${base})
    add_executable(${exe} ${src} ${T_SOURCES})
    target_link_libraries(${exe} PRIVATE vorn_common vorn_test_main ${T_LIBS})
    # ctest starts every test through this launcher (see tests/support/private-state).
    set_target_properties(${exe} PROPERTIES
      CROSSCOMPILING_EMULATOR ${PROJECT_SOURCE_DIR}/tests/support/private-state)
    gtest_discover_tests(${exe} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
      PROPERTIES TIMEOUT 300)
  endforeach()
endfunction()
