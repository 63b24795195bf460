# The backup, restore and about dialogs in process, opened from the explorer
# window's toolbar, on a real display with the real store, keyring and the
# toolkit's own file chooser. Beside sftp_prellix so that the logo is found as
# the program finds it.
prellix_test(test_dialogs LABEL gui DESKTOP
  SOURCES support/gtk_test_main.cc window/window_fixture.cc
          dialogs/backup_restore_dialog_test.cc dialogs/about_dialog_test.cc
  LIBS sftp_prellix_app)
# The about dialog must show what the build was configured with.
target_compile_definitions(test_dialogs PRIVATE
  PRELLIX_EXPECTED_VERSION="${PROJECT_VERSION}" PRELLIX_EXPECTED_BUILD="${PRELLIX_BUILD_NUMBER}")
set_target_properties(test_dialogs PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR})
add_dependencies(test_dialogs sftp_prellix_assets)
