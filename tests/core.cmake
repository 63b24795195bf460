file(GLOB core_tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/unit/core/*.cc)
prellix_test(test_core LABEL core SOURCES ${core_tests} support/gtest_main.cc LIBS prellix_async)

# A bloc with an event it has no exact handler for must fail to compile with
# the bloc's own message (not for some other reason).
foreach(fault MISSING_HANDLER HANDLER_BY_CONVERSION)
  string(TOLOWER "bloc_${fault}" target)
  add_library(${target} OBJECT EXCLUDE_FROM_ALL unit/compile_fail/bloc_without_handler.cc)
  target_compile_definitions(${target} PRIVATE PRELLIX_${fault})
  target_link_libraries(${target} PRIVATE prellix_async)
  add_test(NAME ${target}_does_not_compile
           COMMAND ${CMAKE_COMMAND} --build ${PROJECT_BINARY_DIR} --target ${target})
  set_tests_properties(${target}_does_not_compile PROPERTIES LABELS core
                       PASS_REGULAR_EXPRESSION "no handler for this event")
endforeach()

# The rule for names from a server or the user before they become paths.
prellix_test(test_path_rules LABEL core SOURCES unit/path_rules_test.cc support/gtest_main.cc LIBS prellix_models)
