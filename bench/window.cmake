# Start of the explorer window to its first drawn frame, and the memory of the
# idle window (run bench/window_bench.sh).
add_executable(bench_window_startup window_startup.cc)
target_link_libraries(bench_window_startup PRIVATE sftp_prellix_host)
set_target_properties(bench_window_startup PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR})
add_dependencies(bench_window_startup sftp_prellix_app sftp_prellix_assets)
