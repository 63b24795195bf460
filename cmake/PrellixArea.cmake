# One static library per folder of sources, so that an area and its tests build
# without compiling the rest of the tree.
function(prellix_area name dir)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.cc")
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src/core)
  target_link_libraries(${name} PUBLIC ${ARGN})
endfunction()

# A GoogleTest program registered with ctest under a label. Tests that need the
# desktop session (display, session bus, keyring, notification peer) run inside
# the wrapper that starts and stops it.
function(prellix_test name)
  cmake_parse_arguments(T "DESKTOP" "LABEL" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} prellix_test_support GTest::gtest GTest::gmock)
  if(T_DESKTOP)
    add_test(NAME ${name} COMMAND ${PROJECT_SOURCE_DIR}/tests/fixtures/with_desktop_session.sh $<TARGET_FILE:${name}>)
  else()
    add_test(NAME ${name} COMMAND ${name})
  endif()
  set_tests_properties(${name} PROPERTIES LABELS "${T_LABEL}" TIMEOUT 900
    ENVIRONMENT "PRELLIX_SOURCE_DIR=${PROJECT_SOURCE_DIR};PRELLIX_BUILD_DIR=${PROJECT_BINARY_DIR}")
  if(PRELLIX_SANITIZE STREQUAL "thread")
    set_property(TEST ${name} APPEND PROPERTY ENVIRONMENT
      "TSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/sanitizers/tsan.supp")
  endif()
endfunction()
