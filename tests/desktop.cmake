# Desktop integration: the desktop entry and the AppStream description pass
# their validators (installed by scripts/setup.sh --with-tests), and an
# install into a temporary prefix starts and shows its window.
add_test(NAME desktop_entry_valid COMMAND desktop-file-validate ${PRELLIX_DESKTOP_FILE})
add_test(NAME metainfo_valid COMMAND appstreamcli validate --no-net ${PRELLIX_METAINFO_FILE})
set_tests_properties(desktop_entry_valid metainfo_valid PROPERTIES LABELS desktop TIMEOUT 60)

add_test(NAME install_runs
  COMMAND ${PROJECT_SOURCE_DIR}/tests/fixtures/with_desktop_session.sh
          /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/desktop/install_test.py)
set_tests_properties(install_runs PROPERTIES LABELS "desktop;e2e" TIMEOUT 300
  ENVIRONMENT "PRELLIX_SOURCE_DIR=${PROJECT_SOURCE_DIR};PRELLIX_BUILD_DIR=${PROJECT_BINARY_DIR};PRELLIX_APP_ID=${PRELLIX_APP_ID}")
