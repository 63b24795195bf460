# The directory tree, the tab bar and the transfer panel in the explorer
# window, in process with the real state machines, a real display and the
# loopback sshd. Beside sftp_prellix, as the other window tests, so that the
# assets are found.
prellix_test(test_explorer_widgets LABEL gui DESKTOP
  SOURCES support/gtk_test_main.cc window/window_fixture.cc explorer_widgets/tree_widget_test.cc
          explorer_widgets/tab_bar_test.cc explorer_widgets/transfer_panel_test.cc
  LIBS sftp_prellix_app)
set_target_properties(test_explorer_widgets PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR})
add_dependencies(test_explorer_widgets sftp_prellix_assets)

# The speed meter of the transfer panel, without a display.
prellix_test(test_transfer_speed LABEL transfer
  SOURCES support/gtest_main.cc transfer/transfer_speed_test.cc
  LIBS prellix_transfer)

# The real program through the accessibility tree against the loopback sshd
# (the launcher is the window tests' own).
add_test(NAME e2e_tree_tabs
  COMMAND ${PROJECT_SOURCE_DIR}/tests/fixtures/with_desktop_session.sh
          /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/explorer_widgets/e2e_tree_tabs_test.py)
set_tests_properties(e2e_tree_tabs PROPERTIES LABELS e2e TIMEOUT 600
  ENVIRONMENT "PRELLIX_SOURCE_DIR=${PROJECT_SOURCE_DIR};PRELLIX_BUILD_DIR=${PROJECT_BINARY_DIR}")

# A long download cancelled and retried from its row in the transfer panel.
add_test(NAME e2e_transfer_retry
  COMMAND ${PROJECT_SOURCE_DIR}/tests/fixtures/with_desktop_session.sh
          /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/explorer_widgets/e2e_transfer_retry_test.py)
set_tests_properties(e2e_transfer_retry PROPERTIES LABELS e2e TIMEOUT 600
  ENVIRONMENT "PRELLIX_SOURCE_DIR=${PROJECT_SOURCE_DIR};PRELLIX_BUILD_DIR=${PROJECT_BINARY_DIR}")
