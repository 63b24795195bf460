# Transfer throughput against OpenSSH sftp (see transfer_compare.py).
add_executable(transfer_bench transfer_bench.cc stall_sampler.cc)
target_link_libraries(transfer_bench PRIVATE prellix_transfer)
set_target_properties(transfer_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})

if(TARGET prellix_test_support)
  add_executable(transfer_sshd transfer_sshd.cc)
  target_link_libraries(transfer_sshd PRIVATE prellix_test_support nlohmann_json::nlohmann_json)
  set_target_properties(transfer_sshd PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
endif()

# The delay line: benchmarks at a distance (see distance_compare.py).
if(TARGET prellix_test_support)
  add_executable(delay_line delay_line.cc)
  target_link_libraries(delay_line PRIVATE prellix_test_support)
  set_target_properties(delay_line PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
endif()

# Downloads through two jump hosts: channel lanes, login lanes, the session alone, sftp -J
# (run build/bench/jumped_lanes_bench).
if(TARGET prellix_test_support)
  add_executable(jumped_lanes_bench jumped_lanes_bench.cc)
  target_link_libraries(jumped_lanes_bench PRIVATE prellix_transfer prellix_test_support)
  set_target_properties(jumped_lanes_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
endif()
