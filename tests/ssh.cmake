file(GLOB ssh_tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/ssh/*.cc)
prellix_test(test_ssh LABEL ssh SOURCES ${ssh_tests} support/gtest_main.cc LIBS prellix_ssh)

# The demo server script leaves nothing behind however it is stopped.
add_test(NAME demo_server_cleanup COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/ssh/demo_server_test.sh)
set_tests_properties(demo_server_cleanup PROPERTIES LABELS ssh TIMEOUT 120 SKIP_RETURN_CODE 77
  ENVIRONMENT "PRELLIX_SOURCE_DIR=${PROJECT_SOURCE_DIR}")

# No area but ssh/ includes libssh or names its types.
add_test(NAME libssh_confined COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/ssh/libssh_confined_test.sh)
set_tests_properties(libssh_confined PROPERTIES LABELS ssh ENVIRONMENT "PRELLIX_SOURCE_DIR=${PROJECT_SOURCE_DIR}")

# As root, a fixture that cannot make its test accounts fails the tests that need them.
add_test(NAME sshd_accounts_failure COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/ssh/accounts_failure_test.sh
         $<TARGET_FILE:test_ssh>)
set_tests_properties(sshd_accounts_failure PROPERTIES LABELS ssh TIMEOUT 120 SKIP_RETURN_CODE 77)
