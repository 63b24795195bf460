# Transfer queue, executors and notifications.
prellix_test(test_transfer_queue LABEL transfer
  SOURCES transfer/transfer_queue_test.cc support/gtest_main.cc
  LIBS prellix_transfer)
prellix_test(test_transfer_notifications LABEL transfer DESKTOP
  SOURCES transfer/transfer_notification_test.cc support/gtest_main.cc
  LIBS prellix_transfer)
prellix_test(test_transfer_executors LABEL transfer
  SOURCES transfer/transfer_executor_test.cc transfer/transfer_server_test.cc support/gtest_main.cc
  LIBS prellix_transfer)
prellix_test(test_transfer_distance LABEL transfer
  SOURCES transfer/distance_test.cc transfer/transfer_server_test.cc support/gtest_main.cc
  LIBS prellix_transfer)
# The pieces of the executors that need no server.
prellix_test(test_transfer_parts LABEL transfer
  SOURCES transfer/transfer_paths_test.cc transfer/chunk_channel_test.cc transfer/posix_lane_files_test.cc
          transfer/remote_planning_test.cc support/gtest_main.cc
  LIBS prellix_transfer)
