# The file preview and the folder picker under load: a 1 GiB text file's first
# screen and memory, and the main loop while 100,000 remote folders are listed
# (run bench/preview_bench.sh).
add_executable(bench_preview preview_bench.cc)
target_include_directories(bench_preview PRIVATE ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(bench_preview PRIVATE sftp_prellix_app prellix_test_support)
set_target_properties(bench_preview PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR})
add_dependencies(bench_preview sftp_prellix_assets)
