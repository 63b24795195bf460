# The two file panels in the real window with 100,000 remote and 100,000 local
# entries, against `sftp -b` `ls -1` of the same folder (run bench/panels_bench.sh).
if(TARGET prellix_test_support)
  add_executable(bench_file_panels panels_bench.cc)
  target_link_libraries(bench_file_panels PRIVATE sftp_prellix_app prellix_test_support nlohmann_json::nlohmann_json)
  set_target_properties(bench_file_panels PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR})
  add_dependencies(bench_file_panels sftp_prellix_assets)
endif()
