# Folder picker and file preview. The core rules run alone; the dialogs and the
# preview page run in process on a real display, with the real sshd for remote
# folders and downloads, and media made by the tests themselves.
prellix_test(test_preview_core LABEL explorer
  SOURCES preview/preview_core_test.cc preview/folder_picking_test.cc support/gtest_main.cc
  LIBS prellix_explorer)

prellix_test(test_preview LABEL gui DESKTOP
  SOURCES support/gtk_test_main.cc window/window_fixture.cc preview/preview_gui_support.cc
          preview/directory_picker_test.cc preview/file_preview_test.cc preview/remote_preview_test.cc
  LIBS sftp_prellix_app sftp_prellix_host)
set_target_properties(test_preview PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR})
add_dependencies(test_preview sftp_prellix_assets)
# Screenshots of every kind of preview, for a person to look at.
set_property(TEST test_preview APPEND PROPERTY ENVIRONMENT
  "PRELLIX_ARTIFACT_DIR=${PROJECT_SOURCE_DIR}/test-artifacts/preview")
file(MAKE_DIRECTORY ${PROJECT_SOURCE_DIR}/test-artifacts/preview)
