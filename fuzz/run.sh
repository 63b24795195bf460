#!/usr/bin/env bash
# Builds the fuzzers with clang in their own build folder and runs each for a
# while on a copy of its seed corpus (the corpus in the tree stays as it is).
# Usage: fuzz/run.sh [--if-available] [seconds per fuzzer, default 10] [fuzzer names...]
# With --if-available it does nothing, successfully, where clang cannot
# build a fuzzer.
# A crash, a leak, undefined behaviour or a broken round trip fails the run;
# the input that did it is kept in <build>/artifacts/.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "${1:-}" = "--if-available" ]; then
  shift
  probe='extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }'
  if ! command -v clang++ >/dev/null ||
    ! echo "$probe" | clang++ -x c++ -fsanitize=fuzzer,address,undefined - -o /dev/null 2>/dev/null; then
    echo "fuzz/run.sh: no clang with libFuzzer here; the fuzzers were not run"
    exit 0
  fi
fi
seconds=${1:-10}
shift || true
build_dir=${PRELLIX_FUZZ_BUILD_DIR:-build-fuzz}
jobs=${PRELLIX_FUZZ_JOBS:-$(nproc)}

# -O1 and line tables only: a short build, and stacks that still name lines.
cmake -S . -B "$build_dir" -DPRELLIX_FUZZ=ON -DCMAKE_BUILD_TYPE= -DCMAKE_C_COMPILER=clang \
  -DCMAKE_CXX_COMPILER=clang++ "-DCMAKE_CXX_FLAGS=-O1 -gline-tables-only" "-DCMAKE_C_FLAGS=-O1 -gline-tables-only" >/dev/null
cmake --build "$build_dir" -j "$jobs" --target fuzzers

fuzzers=("$@")
[ ${#fuzzers[@]} -gt 0 ] || fuzzers=(sftp_reply known_hosts ssh_config drag_payload backup_import)
mkdir -p "$build_dir/artifacts"
for name in "${fuzzers[@]}"; do
  work="$build_dir/corpus/$name"
  mkdir -p "$work"
  echo "== fuzz_$name: ${seconds}s"
  log="$build_dir/fuzz_$name.log"
  if ! "$build_dir/fuzz/fuzz_$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$build_dir/artifacts/$name-" "$work" "fuzz/corpus/$name" >"$log" 2>&1; then
    tail -n 60 "$log"
    echo "fuzz_$name failed; the input is kept in $build_dir/artifacts/"
    exit 1
  fi
  grep -E '^(#[0-9]+ +DONE|stat::number_of_executed_units|stat::average_exec_per_sec|Done )' "$log" || true
done
