# The two file panels: their helpers without GTK, then the panels in the real
# window with the real state machines, store and sshd.
prellix_test(test_panel_helpers LABEL explorer
  SOURCES support/gtest_main.cc panels/panel_helpers_test.cc
  LIBS prellix_explorer)

prellix_test(test_file_panels LABEL gui DESKTOP
  SOURCES support/gtk_test_main.cc window/window_fixture.cc panels/panel_fixture.cc
          panels/local_panel_test.cc panels/remote_list_test.cc
  LIBS sftp_prellix_app)
set_target_properties(test_file_panels PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR})
add_dependencies(test_file_panels sftp_prellix_assets)

prellix_test(test_remote_panel_server LABEL gui DESKTOP
  SOURCES support/gtk_test_main.cc window/window_fixture.cc panels/panel_fixture.cc panels/remote_server_test.cc
  LIBS sftp_prellix_app)
set_target_properties(test_remote_panel_server PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR})
add_dependencies(test_remote_panel_server sftp_prellix_assets)

# The real program driven through the accessibility tree and xdotool.
add_test(NAME e2e_panels
  COMMAND ${PROJECT_SOURCE_DIR}/tests/fixtures/with_desktop_session.sh
          /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/panels/e2e_panels_test.py)
set_tests_properties(e2e_panels PROPERTIES LABELS e2e TIMEOUT 600
  ENVIRONMENT "PRELLIX_SOURCE_DIR=${PROJECT_SOURCE_DIR};PRELLIX_BUILD_DIR=${PROJECT_BINARY_DIR}")
