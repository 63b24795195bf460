# A user's whole working day in the real program, in both themes, driven
# through the accessibility tree and real pointer and key input against the
# loopback sshd (the launcher of the window tests).
add_test(NAME e2e_journey
  COMMAND ${PROJECT_SOURCE_DIR}/tests/fixtures/with_desktop_session.sh
          /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/journey/e2e_journey_test.py)
set_tests_properties(e2e_journey PROPERTIES LABELS e2e TIMEOUT 900
  ENVIRONMENT "PRELLIX_SOURCE_DIR=${PROJECT_SOURCE_DIR};PRELLIX_BUILD_DIR=${PROJECT_BINARY_DIR}")
