# Records, settings store, secrets and backup format.
prellix_test(test_storage_models LABEL storage
  SOURCES storage/models_test.cc support/gtest_main.cc
  LIBS prellix_models)

# The settings store against real files in a throwaway data home and the real
# Secret Service of the desktop-session wrapper.
prellix_test(test_storage LABEL storage DESKTOP
  SOURCES storage/storage_service_test.cc storage/secrets_test.cc support/gtest_main.cc
  LIBS prellix_services)
