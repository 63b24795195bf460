#!/usr/bin/env bash
# The preview and picker benchmark on a fresh display, session bus and keyring,
# against the loopback sshd that the program starts. Usage:
# bench/preview_bench.sh [build folder]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
cmake --build "$build" --target bench_preview prellix_notification_peer >/dev/null
PRELLIX_BUILD_DIR=$build exec "$root/tests/fixtures/with_desktop_session.sh" "$build/bench_preview"
