# SFTP listing and reading against OpenSSH sftp on the loopback sshd fixture
# (run bench/ssh_bench.sh).
if(TARGET prellix_test_support)
  add_executable(ssh_bench ssh_bench.cc)
  target_link_libraries(ssh_bench PRIVATE prellix_ssh prellix_test_support)
  set_target_properties(ssh_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
endif()
