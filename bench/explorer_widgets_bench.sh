#!/usr/bin/env bash
# The transfer panel with 5,000 queued transfers while three report progress
# at full speed, and the directory tree with 10,000 folders, on a fresh
# display, session bus and keyring. Usage: bench/explorer_widgets_bench.sh [build folder]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
cmake --build "$build" --target bench_explorer_widgets prellix_notification_peer >/dev/null
PRELLIX_BUILD_DIR=$build exec "$root/tests/fixtures/with_desktop_session.sh" "$build/bench_explorer_widgets"
