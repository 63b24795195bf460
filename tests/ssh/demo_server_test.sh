#!/usr/bin/env bash
# The demo server removes everything it made on every way it can be stopped,
# with no client ever connected: Ctrl+C (INT to its process group), TERM to
# the script, and a closed terminal (HUP to its process group). Afterwards the
# port is closed, the folder is gone and, as root, so is the demo account.
set -uo pipefail
set -m  # each start in a process group of its own, with INT not ignored

source_dir=${PRELLIX_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
work=$(mktemp -d /tmp/prellix-demo-test-XXXXXX)
pid=""
failures=0

cleanup() {
  [ -n "$pid" ] && kill -KILL -- "-$pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

port_open() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
account_exists() { id prellixdemo >/dev/null 2>&1; }
fail() {
  echo "FAIL ($1): $2" >&2
  echo "--- output ---" >&2
  cat "$work/out" >&2
  failures=$((failures + 1))
}

if [ "$(id -u)" -eq 0 ] && account_exists; then
  echo "SKIP: an account prellixdemo already exists here, so the script would not own it" >&2
  exit 77
fi

# stop_with <name> <how>: how is "group" (the terminal signals the whole
# foreground group) or "script" (a kill of the script alone).
stop_with() {
  local signal=$1 target=$2
  mkdir -p "$work/tmp"
  DEMO_PORT=$((20000 + RANDOM % 20000)) TMPDIR=$work/tmp "$source_dir/scripts/demo_server.sh" \
    >"$work/out" 2>&1 &
  pid=$!
  local port=""
  for _ in $(seq 200); do
    port=$(sed -n 's/^ *Port *: *\([0-9]*\)$/\1/p' "$work/out")
    [ -n "$port" ] && grep -q "Press Ctrl+C" "$work/out" && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  if [ -z "$port" ] || ! port_open "$port"; then
    fail "$signal" "the demo server did not come up"
    return
  fi
  [ "$(id -u)" -eq 0 ] && ! account_exists && fail "$signal" "no demo account while running"

  if [ "$target" = group ]; then kill "-$signal" -- "-$pid"; else kill "-$signal" "$pid"; fi
  for _ in $(seq 150); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$pid" 2>/dev/null; then
    fail "$signal" "the script still runs 15 s after SIG$signal"
    kill -KILL -- "-$pid" 2>/dev/null
  fi
  wait "$pid" 2>/dev/null
  pid=""

  local before=$failures
  port_open "$port" && fail "$signal" "port $port still open"
  [ "$(id -u)" -eq 0 ] && account_exists && fail "$signal" "the account prellixdemo is still there"
  [ -n "$(ls -A "$work/tmp")" ] && fail "$signal" "left behind: $(ls -A "$work/tmp")"
  [ "$failures" -eq "$before" ] && echo "SIG$signal ($target): server, account and folder removed"
  rm -rf "$work/tmp"
}

stop_with INT group
stop_with TERM script
stop_with HUP group

[ "$failures" -eq 0 ]
