# Explorer state machine: records, archive helpers, handlers in memory and on the real sshd.
file(GLOB explorer_archive_sources CONFIGURE_DEPENDS
     ${PROJECT_SOURCE_DIR}/src/core/features/explorer/archive/*.cc)
prellix_test(test_explorer_archive LABEL explorer
  SOURCES explorer/archive_commands_test.cc explorer/local_archive_test.cc support/gtest_main.cc
          ${explorer_archive_sources}
  LIBS prellix_async PkgConfig::LIBARCHIVE)

prellix_test(test_explorer_state LABEL explorer
  SOURCES explorer/explorer_state_test.cc support/gtest_main.cc
          ${PROJECT_SOURCE_DIR}/src/core/features/explorer/bloc/explorer_state.cc
  LIBS prellix_models)

# The state machine over servers held in memory (no sshd), a throwaway data
# folder and a transfer queue held at a gate.
prellix_test(test_explorer_bloc LABEL explorer
  SOURCES explorer/explorer_sessions_test.cc explorer/explorer_files_test.cc explorer/explorer_settings_test.cc
          support/gtest_main.cc
  LIBS prellix_explorer)

# What needs the real sshd: logins, OpenSSH's listing, shell commands.
prellix_test(test_explorer_server LABEL explorer
  SOURCES explorer/explorer_server_sessions_test.cc explorer/explorer_archives_test.cc support/gtest_main.cc
  LIBS prellix_explorer)

# With the real transfer queue and executors: a program of its own, so that
# it is reported on its own.
prellix_test(test_explorer_transfer_e2e LABEL explorer
  SOURCES explorer/explorer_transfer_e2e_test.cc support/gtest_main.cc
  LIBS prellix_explorer)
