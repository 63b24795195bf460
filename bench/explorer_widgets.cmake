# The transfer panel with a long queue under full-speed progress, and the
# directory tree with 10,000 folders (run bench/explorer_widgets_bench.sh).
add_executable(bench_explorer_widgets explorer_widgets_bench.cc)
target_link_libraries(bench_explorer_widgets PRIVATE sftp_prellix_app)
set_target_properties(bench_explorer_widgets PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR})
add_dependencies(bench_explorer_widgets sftp_prellix_assets)
