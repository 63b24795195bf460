# Records, settings store, secrets and backup format.
prellix_test(test_storage_models LABEL storage
  SOURCES storage/models_test.cc support/gtest_main.cc
  LIBS prellix_models)
