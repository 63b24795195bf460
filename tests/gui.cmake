# GUI tests. test_gui drives widgets, the theme and the application object in
# process; it lives beside sftp_prellix so that the host finds lib/ and
# assets/ exactly as the runner does. e2e_runner drives the real program.
prellix_test(test_gui LABEL gui DESKTOP
  SOURCES support/gtk_test_main.cc gui/window_snapshot.cc gui/fake_portal.cc
          gui/palette_test.cc gui/theme_test.cc gui/app_plugins_test.cc gui/runner_test.cc
          gui/native_plugins_test.cc
  LIBS sftp_prellix_app sftp_prellix_host)
set_target_properties(test_gui PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR})
add_dependencies(test_gui sftp_prellix_assets)

add_test(NAME e2e_runner
  COMMAND ${PROJECT_SOURCE_DIR}/tests/fixtures/with_desktop_session.sh
          /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/gui/e2e_runner_test.py)
set_tests_properties(e2e_runner PROPERTIES LABELS e2e TIMEOUT 300
  ENVIRONMENT "PRELLIX_SOURCE_DIR=${PROJECT_SOURCE_DIR};PRELLIX_BUILD_DIR=${PROJECT_BINARY_DIR}")

# Under GNOME Shell the window gets a header bar; GDK reads the window
# manager's name once per process, hence a program of its own.
pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11)
prellix_test(test_gui_header_bar LABEL gui DESKTOP
  SOURCES gui/header_bar_test.cc
  LIBS sftp_prellix_host PkgConfig::X11)
set_target_properties(test_gui_header_bar PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR})
add_dependencies(test_gui_header_bar sftp_prellix_app)

# The README's run command itself, as a new user types it: it must show the
# window, which then closes cleanly.
add_test(NAME e2e_readme_run
  COMMAND ${PROJECT_SOURCE_DIR}/tests/fixtures/with_desktop_session.sh
          ${CMAKE_CURRENT_SOURCE_DIR}/gui/readme_run_test.sh)
set_tests_properties(e2e_readme_run PROPERTIES LABELS e2e TIMEOUT 300
  ENVIRONMENT "PRELLIX_SOURCE_DIR=${PROJECT_SOURCE_DIR};PRELLIX_BUILD_DIR=${PROJECT_BINARY_DIR}")
