#!/usr/bin/env bash
# Builds and runs the SFTP benchmarks (listing 100,000 entries, reading 1 GiB)
# against OpenSSH sftp on the loopback sshd fixture, and prints the ratios.
# Extra arguments go to the program: --entries N --mib M --repeat R.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${PRELLIX_BUILD_DIR:-build}
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build_dir" -j "$(nproc)" --target ssh_bench
exec "$build_dir/bench/ssh_bench" "$@"
