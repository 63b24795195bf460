# The explorer window in process: the connection dialog, the frame of the
# explorer page and the root wiring, on a real display with the real state
# machines, store, keyring and sshd. It lives beside sftp_prellix so that the
# assets are found exactly as the program finds them.
prellix_test(test_window LABEL gui DESKTOP
  SOURCES window/window_test_main.cc window/window_fixture.cc window/connection_form_test.cc
          window/connection_dialog_test.cc window/bookmark_opening_test.cc window/explorer_layout_test.cc
          window/root_test.cc
  LIBS sftp_prellix_app)
set_target_properties(test_window PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR})
add_dependencies(test_window sftp_prellix_assets)
