# SFTP listing and reading against OpenSSH sftp on the loopback sshd fixture
# (run bench/ssh_bench.sh).
if(TARGET prellix_test_support)
  add_executable(ssh_bench ssh_bench.cc)
  target_link_libraries(ssh_bench PRIVATE prellix_ssh prellix_test_support)
  set_target_properties(ssh_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
endif()

# Logins and bulk data through two jump hosts against ssh -J (run build/bench/jump_bench).
if(TARGET prellix_test_support)
  add_executable(jump_bench jump_bench.cc)
  target_link_libraries(jump_bench PRIVATE prellix_ssh prellix_test_support)
  set_target_properties(jump_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
endif()
