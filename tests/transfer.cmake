# Transfer queue, executors and notifications.
prellix_test(test_transfer_queue LABEL transfer
  SOURCES transfer/transfer_queue_test.cc support/gtest_main.cc
  LIBS prellix_transfer)
prellix_test(test_transfer_notifications LABEL transfer DESKTOP
  SOURCES transfer/transfer_notification_test.cc support/gtest_main.cc
  LIBS prellix_transfer)
prellix_test(test_transfer_executors LABEL transfer
  SOURCES transfer/transfer_executor_test.cc support/gtest_main.cc
  LIBS prellix_transfer)
prellix_test(test_transfer_distance LABEL transfer
  SOURCES transfer/distance_test.cc support/gtest_main.cc
  LIBS prellix_transfer)
