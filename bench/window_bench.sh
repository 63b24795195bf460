#!/usr/bin/env bash
# Start-up time and idle memory of the explorer window, on a fresh display,
# session bus and keyring. Usage: bench/window_bench.sh [build folder]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
cmake --build "$build" --target bench_window_startup sftp_prellix prellix_notification_peer >/dev/null
PRELLIX_BUILD_DIR=$build exec "$root/tests/fixtures/with_desktop_session.sh" /usr/bin/python3 "$root/bench/window_bench.py"
