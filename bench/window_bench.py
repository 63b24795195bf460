#!/usr/bin/python3
"""Start of the explorer window: time from starting the program to its first
drawn frame with the explorer on it, and the resident memory of the idle
window; several starts, the first one from a cold file cache where possible.
Also the resident memory of the real sftp_prellix program, idle, for
comparison. Runs inside the desktop-session wrapper (see window_bench.sh)."""

import json
import os
import statistics
import subprocess
import sys
import time

BUILD = os.environ["PRELLIX_BUILD_DIR"]
PROBE = os.path.join(BUILD, "bench_window_startup")
PROGRAM = os.path.join(BUILD, "sftp_prellix")
RUNS = int(os.environ.get("RUNS", "10"))


def probe_once():
    env = dict(os.environ, PRELLIX_BENCH_T0=str(time.monotonic_ns()))
    result = subprocess.run([PROBE], env=env, capture_output=True, text=True, timeout=60)
    for line in result.stdout.splitlines():
        if line.startswith("{"):
            return json.loads(line)
    raise RuntimeError(f"no figures from the probe: {result.stdout!r} {result.stderr!r}")


def real_program_rss_mb(idle_seconds=3.0):
    process = subprocess.Popen([PROGRAM], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            found = subprocess.run(["xdotool", "search", "--pid", str(process.pid), "--name", "^SFTP Prellix$"],
                                   capture_output=True, text=True).stdout.split()
            if found:
                break
            time.sleep(0.05)
        time.sleep(idle_seconds)
        with open(f"/proc/{process.pid}/status") as status:
            for line in status:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1]) / 1024.0
    finally:
        process.terminate()
        process.wait(timeout=10)
    return float("nan")


def main():
    runs = [probe_once() for _ in range(RUNS)]
    if os.environ.get("VERBOSE"):
        print(runs)
    frames = [run["firstFrameMs"] for run in runs]
    rss = [run["idleRssMb"] for run in runs]
    real_rss = real_program_rss_mb()
    print(f"start to first drawn frame: first {frames[0]:.0f} ms, median {statistics.median(frames):.0f} ms, "
          f"max {max(frames):.0f} ms over {RUNS} starts (target < 400 ms)")
    print(f"idle window resident memory: median {statistics.median(rss):.1f} MB, max {max(rss):.1f} MB "
          f"(probe); real program {real_rss:.1f} MB (target < 120 MB)")
    ok = max(frames) < 400 and max(rss) < 120 and real_rss < 120
    print("within targets" if ok else "OUTSIDE TARGETS")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
