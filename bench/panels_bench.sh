#!/bin/sh
# Runs the file panels benchmark in a throwaway desktop session.
# Usage: bench/panels_bench.sh [build-dir] [entries]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build}
exec "$here/../tests/fixtures/with_desktop_session.sh" "$build/bench_file_panels" "${2:-100000}"
