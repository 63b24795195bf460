# Records, settings store, secrets and backup format.
prellix_test(test_storage_models LABEL storage
  SOURCES storage/models_test.cc support/gtest_main.cc
  LIBS prellix_models)

# The settings store against real files in a throwaway data home and the real
# Secret Service of the desktop-session wrapper.
prellix_test(test_storage LABEL storage DESKTOP
  SOURCES storage/storage_service_test.cc storage/secrets_test.cc support/gtest_main.cc
  LIBS prellix_services)

# Two processes saving into one data folder at once, each through the store
# as one app window would (the writer program).
add_executable(prellix_storage_writer storage/storage_writer.cc)
target_link_libraries(prellix_storage_writer PRIVATE prellix_services)
prellix_test(test_storage_processes LABEL storage
  SOURCES storage/two_windows_test.cc support/gtest_main.cc
  LIBS prellix_services)
add_dependencies(test_storage_processes prellix_storage_writer)
target_compile_definitions(test_storage_processes PRIVATE
  PRELLIX_STORAGE_WRITER="$<TARGET_FILE:prellix_storage_writer>")
