file(GLOB core_tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/unit/core/*.cc)
prellix_test(test_core LABEL core SOURCES ${core_tests} support/gtest_main.cc LIBS prellix_async)
