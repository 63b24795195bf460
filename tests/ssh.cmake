file(GLOB ssh_tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/ssh/*.cc)
prellix_test(test_ssh LABEL ssh SOURCES ${ssh_tests} support/gtest_main.cc LIBS prellix_ssh)
