#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test. Each test
# program starts and stops the fixtures it needs (loopback sshd, display,
# session bus, keyring, notification peer); nothing has to be running before.
# Extra arguments go to ctest, e.g. `scripts/test.sh -L ssh`.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh --with-tests
build_dir=${PRELLIX_BUILD_DIR:-build}
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build_dir" -j "$(nproc)"
(cd "$build_dir" && ctest --output-on-failure -j "$(nproc)" "$@")

# A short run of each fuzzer (fuzz/), in a build folder of its own, where
# clang and libFuzzer are installed (scripts/setup.sh --with-fuzz); not when
# only some tests were asked for.
if [ $# -eq 0 ]; then
  fuzz/run.sh --if-available "${PRELLIX_FUZZ_SECONDS:-5}"
fi
