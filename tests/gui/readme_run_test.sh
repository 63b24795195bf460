#!/usr/bin/env bash
# Runs the README's run command exactly as written there, in the desktop
# session: it must install nothing new, build nothing new (PRELLIX_BUILD_DIR
# points it at this build), and show the window, which then closes as a user
# would close it. Nothing else checks that the first command a user types works.
set -euo pipefail

source_dir=${PRELLIX_SOURCE_DIR:?}
build_dir=${PRELLIX_BUILD_DIR:?}
title="SFTP Prellix"
log=$(mktemp /tmp/prellix-readme-run-XXXXXX)
pid=""

fail() {
  echo "FAIL: $*" >&2
  echo "--- output of the run command ---" >&2
  cat "$log" >&2
  exit 1
}
cleanup() {
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
    pkill -TERM -P "$pid" 2>/dev/null || true
    kill "$pid" 2>/dev/null || true
  fi
  rm -f "$log"
}
trap cleanup EXIT

# The first command of the README's "Run it" section.
run_command=$(awk '/^## Run it/ { section = 1 } section && /^```sh/ { getline; print; exit }' \
  "$source_dir/README.md")
[ -n "$run_command" ] || fail "no run command found in README.md"
echo "run command: $run_command"

(cd "$source_dir" && PRELLIX_BUILD_DIR=$build_dir exec bash -c "$run_command") >"$log" 2>&1 &
pid=$!

# Configuring and an up-to-date build take a few seconds; allow for a busy machine.
window=""
for _ in $(seq 1800); do
  kill -0 "$pid" 2>/dev/null || fail "the run command ended before a window was shown"
  for id in $(xdotool search --onlyvisible --name "^$title\$" 2>/dev/null); do
    if xwininfo -id "$id" 2>/dev/null | grep -q "Map State: IsViewable"; then
      window=$id
      break 2
    fi
  done
  sleep 0.1
done
[ -n "$window" ] || fail "no window titled \"$title\" within 180 s"
echo "window $window is shown"

"$build_dir/tests/fixtures/prellix_close_window" "$window" || fail "could not ask the window to close"
for _ in $(seq 200); do
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.05
done
kill -0 "$pid" 2>/dev/null && fail "the program still runs 10 s after its window was closed"
status=0
wait "$pid" || status=$?
pid=""
[ "$status" -eq 0 ] || fail "the program exited with status $status after its window was closed"
echo "closed; exit status 0"
