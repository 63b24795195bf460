# The explorer window in process: the connection dialog, the frame of the
# explorer page and the root wiring, on a real display with the real state
# machines, store, keyring and sshd. It lives beside sftp_prellix so that the
# assets are found exactly as the program finds them.
prellix_test(test_window LABEL gui DESKTOP
  SOURCES support/gtk_test_main.cc window/window_fixture.cc window/connection_form_test.cc
          window/connection_dialog_test.cc window/bookmark_opening_test.cc window/explorer_layout_test.cc
          window/root_test.cc window/login_prompt_dialogs_test.cc
          window/connection_login_options_test.cc
  LIBS sftp_prellix_app)
set_target_properties(test_window PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR})
add_dependencies(test_window sftp_prellix_assets)

# The real program driven through the accessibility tree as a user would,
# against the loopback sshd that this small program starts for it.
add_executable(window_sshd_launcher window/sshd_launcher.cc)
target_link_libraries(window_sshd_launcher PRIVATE prellix_test_support nlohmann_json::nlohmann_json)
add_test(NAME e2e_window
  COMMAND ${PROJECT_SOURCE_DIR}/tests/fixtures/with_desktop_session.sh
          /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/window/e2e_window_test.py)
set_tests_properties(e2e_window PROPERTIES LABELS e2e TIMEOUT 600
  ENVIRONMENT "PRELLIX_SOURCE_DIR=${PROJECT_SOURCE_DIR};PRELLIX_BUILD_DIR=${PROJECT_BINARY_DIR}")

# A sign-in through a jump host with a second factor, as a user would.
add_executable(login_sshd_launcher window/login_sshd_launcher.cc)
target_link_libraries(login_sshd_launcher PRIVATE prellix_test_support nlohmann_json::nlohmann_json)
add_test(NAME e2e_login
  COMMAND ${PROJECT_SOURCE_DIR}/tests/fixtures/with_desktop_session.sh
          /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/window/e2e_login_test.py)
set_tests_properties(e2e_login PROPERTIES LABELS e2e TIMEOUT 300
  ENVIRONMENT "PRELLIX_SOURCE_DIR=${PROJECT_SOURCE_DIR};PRELLIX_BUILD_DIR=${PROJECT_BINARY_DIR}")

# Closing the real window as a window manager does, also after type-ahead in
# either file list.
add_test(NAME e2e_close
  COMMAND ${PROJECT_SOURCE_DIR}/tests/fixtures/with_desktop_session.sh
          /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/window/e2e_close_test.py)
set_tests_properties(e2e_close PROPERTIES LABELS e2e TIMEOUT 300
  ENVIRONMENT "PRELLIX_SOURCE_DIR=${PROJECT_SOURCE_DIR};PRELLIX_BUILD_DIR=${PROJECT_BINARY_DIR}")
