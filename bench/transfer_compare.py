#!/usr/bin/env python3
"""Transfer speed of SFTP Prellix against OpenSSH sftp, side by side in one run.

Starts the loopback sshd test fixture (bench/transfer_sshd), makes the test
data, then runs each transfer with OpenSSH sftp (default options) and with
bench/transfer_bench (the application's queue and executors), checks every
copy by sha256, and prints the ratios with their targets, the peak resident
memory of our process and the longest main-loop stall.

    bench/transfer_compare.py [--build BUILD_DIR] [--repeat N] [--big-mib M] [--files N]
"""

import argparse
import hashlib
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

TARGETS = {
    "download 1 file": 1.6,
    "upload 1 file": 1.5,
    "download folder": 2.5,
    "upload folder": 2.5,
}
COPY_TARGET = 0.8
RSS_LIMIT_MB = 150
STALL_LIMIT_MS = 20


def sha256_of(path):
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        while True:
            block = f.read(4 << 20)
            if not block:
                return digest.hexdigest()
            digest.update(block)


def tree_digest(root):
    """sha256 of every file below root, keyed by relative path."""
    digests = {}
    for folder, _, files in os.walk(root):
        for name in files:
            path = os.path.join(folder, name)
            digests[os.path.relpath(path, root)] = sha256_of(path)
    return digests


def same_content(a, b):
    if os.path.isdir(a):
        return os.path.isdir(b) and tree_digest(a) == tree_digest(b)
    return os.path.isfile(b) and sha256_of(a) == sha256_of(b)


def remove(path):
    if os.path.isdir(path) and not os.path.islink(path):
        shutil.rmtree(path)
    elif os.path.lexists(path):
        os.remove(path)


def write_random(path, size):
    with open(path, "wb") as f:
        left = size
        while left:
            block = os.urandom(min(left, 8 << 20))
            f.write(block)
            left -= len(block)


class Fixture:
    def __init__(self, build):
        self.process = subprocess.Popen([os.path.join(build, "bench", "transfer_sshd")], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, text=True)
        line = self.process.stdout.readline()
        if not line:
            sys.exit("transfer_compare: the sshd fixture did not start")
        self.info = json.loads(line)

    def close(self):
        self.process.stdin.close()
        self.process.wait(timeout=30)


class Runner:
    def __init__(self, build, fixture, work):
        self.bench = os.path.join(build, "bench", "transfer_bench")
        self.info = fixture.info
        self.known_hosts = os.path.join(work, "known_hosts")
        with open(self.known_hosts, "w") as f:
            f.write(self.info["knownHostsLine"] + "\n")
        self.batch = os.path.join(work, "sftp_batch")

    def sftp(self, commands):
        with open(self.batch, "w") as f:
            f.write("\n".join(commands) + "\n")
        argv = ["sftp", "-q", "-b", self.batch, "-P", str(self.info["port"]), "-i", self.info["identity"],
                "-o", "UserKnownHostsFile=" + self.known_hosts, "-o", "StrictHostKeyChecking=yes",
                "-o", "IdentitiesOnly=yes", "-o", "BatchMode=yes",
                "%s@%s" % (self.info["user"], self.info["host"])]
        start = time.monotonic()
        result = subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        elapsed = time.monotonic() - start
        if result.returncode != 0:
            sys.exit("transfer_compare: sftp failed: " + result.stderr)
        return elapsed

    def ours(self, transfers, single=False):
        """Runs transfer_bench; returns (seconds, peak RSS in MB, max stall in ms)."""
        argv = [self.bench, "--host", self.info["host"], "--port", str(self.info["port"]), "--user",
                self.info["user"], "--identity", self.info["identity"], "--known-hosts", self.known_hosts]
        if single:
            argv.append("--single-connection")
        for kind, source, folder in transfers:
            argv += ["--" + kind, source, folder]
        with tempfile.TemporaryFile("w+") as out, tempfile.TemporaryFile("w+") as err:
            start = time.monotonic()
            process = subprocess.Popen(argv, stdout=out, stderr=err, text=True)
            # wait4 rather than wait: it also gives this process's own peak memory.
            _, status, usage = os.wait4(process.pid, 0)
            elapsed = time.monotonic() - start
            process.returncode = os.waitstatus_to_exitcode(status)
            out.seek(0)
            err.seek(0)
            stdout, stderr = out.read(), err.read()
        if process.returncode != 0:
            sys.exit("transfer_compare: transfer_bench failed:\n" + stdout + stderr)
        stall = float(re.search(r"max_ui_stall_ms=([\d.]+)", stdout).group(1))
        return elapsed, usage.ru_maxrss / 1024, stall


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    source_dir = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    parser.add_argument("--build", default=os.environ.get("PRELLIX_BUILD_DIR", os.path.join(source_dir, "build")))
    parser.add_argument("--repeat", type=int, default=2, help="runs of each transfer; the best time counts")
    parser.add_argument("--big-mib", type=int, default=1024, help="size of the single file")
    parser.add_argument("--files", type=int, default=2000, help="files of 64 KiB in the folder")
    args = parser.parse_args()

    work = tempfile.mkdtemp(prefix="prellix-bench-")
    fixture = Fixture(args.build)
    try:
        run(args, fixture, work)
    finally:
        fixture.close()
        shutil.rmtree(work, ignore_errors=True)


def run(args, fixture, work):
    runner = Runner(args.build, fixture, work)
    remote = fixture.info["remoteDir"]
    local = os.path.join(work, "local")
    os.makedirs(local)
    big_bytes = args.big_mib << 20
    print("making test data: %d MiB file, %d files of 64 KiB" % (args.big_mib, args.files), flush=True)
    for side in (remote, local):
        write_random(os.path.join(side, "big.bin"), big_bytes)
        folder = os.path.join(side, "folder")
        os.makedirs(folder)
        for i in range(args.files):
            write_random(os.path.join(folder, "f%05d.bin" % i), 64 << 10)
    folder_bytes = args.files * (64 << 10)

    out_sftp = os.path.join(work, "out_sftp")
    out_ours = os.path.join(work, "out_ours")
    up_sftp = os.path.join(remote, "up_sftp")
    up_ours = os.path.join(remote, "up_ours")
    copies = os.path.join(remote, "copies")

    def fresh(*paths):
        for path in paths:
            remove(path)
            os.makedirs(path)

    cases = [
        ("download 1 file", big_bytes, os.path.join(remote, "big.bin"),
         lambda: runner.sftp(["get %s %s/" % (os.path.join(remote, "big.bin"), out_sftp)]),
         lambda: runner.ours([("download", os.path.join(remote, "big.bin"), out_ours)]),
         os.path.join(out_sftp, "big.bin"), os.path.join(out_ours, "big.bin")),
        ("upload 1 file", big_bytes, os.path.join(local, "big.bin"),
         lambda: runner.sftp(["put %s %s/" % (os.path.join(local, "big.bin"), up_sftp)]),
         lambda: runner.ours([("upload", os.path.join(local, "big.bin"), up_ours)]),
         os.path.join(up_sftp, "big.bin"), os.path.join(up_ours, "big.bin")),
        ("download folder", folder_bytes, os.path.join(remote, "folder"),
         lambda: runner.sftp(["get -r %s %s/" % (os.path.join(remote, "folder"), out_sftp)]),
         lambda: runner.ours([("download", os.path.join(remote, "folder"), out_ours)]),
         os.path.join(out_sftp, "folder"), os.path.join(out_ours, "folder")),
        ("upload folder", folder_bytes, os.path.join(local, "folder"),
         lambda: runner.sftp(["put -r %s %s/" % (os.path.join(local, "folder"), up_sftp)]),
         lambda: runner.ours([("upload", os.path.join(local, "folder"), up_ours)]),
         os.path.join(up_sftp, "folder"), os.path.join(up_ours, "folder")),
    ]

    results = {}
    worst_rss = 0.0
    worst_stall = 0.0
    for name, size, original, with_sftp, with_ours, sftp_copy, our_copy in cases:
        best_sftp = best_ours = None
        for _ in range(args.repeat):
            fresh(out_sftp, out_ours, up_sftp, up_ours)
            t = with_sftp()
            if not same_content(original, sftp_copy):
                sys.exit("transfer_compare: sftp's copy differs (%s)" % name)
            best_sftp = t if best_sftp is None else min(best_sftp, t)
            t, rss, stall = with_ours()
            if not same_content(original, our_copy):
                sys.exit("transfer_compare: our copy differs (%s)" % name)
            best_ours = t if best_ours is None else min(best_ours, t)
            worst_rss = max(worst_rss, rss)
            worst_stall = max(worst_stall, stall)
        results[name] = (size, best_sftp, best_ours)
        print("  %-16s sftp %7.2f s   ours %7.2f s" % (name, best_sftp, best_ours), flush=True)

    # A copy on one server against downloading the same file with our own tool.
    best_copy = None
    for _ in range(args.repeat):
        fresh(copies)
        t, rss, stall = runner.ours([("copy", os.path.join(remote, "big.bin"), copies)])
        if not same_content(os.path.join(remote, "big.bin"), os.path.join(copies, "big.bin")):
            sys.exit("transfer_compare: the server-to-server copy differs")
        best_copy = t if best_copy is None else min(best_copy, t)
        worst_rss = max(worst_rss, rss)
        worst_stall = max(worst_stall, stall)
    print("  %-16s ours %7.2f s" % ("copy 1 file", best_copy), flush=True)

    # Three transfers at once, for the main loop's stalls and the memory peak.
    fresh(out_ours, up_ours, copies)
    t, rss, stall = runner.ours([("download", os.path.join(remote, "big.bin"), out_ours),
                                 ("upload", os.path.join(local, "big.bin"), up_ours),
                                 ("copy", os.path.join(remote, "big.bin"), copies)])
    for original, copy in ((os.path.join(remote, "big.bin"), os.path.join(out_ours, "big.bin")),
                           (os.path.join(local, "big.bin"), os.path.join(up_ours, "big.bin")),
                           (os.path.join(remote, "big.bin"), os.path.join(copies, "big.bin"))):
        if not same_content(original, copy):
            sys.exit("transfer_compare: a copy of the three-transfer run differs")
    print("  %-16s ours %7.2f s" % ("three at once", t), flush=True)
    worst_rss = max(worst_rss, rss)
    worst_stall = max(worst_stall, stall)

    print()
    print("%-18s %10s %10s %7s %8s" % ("transfer", "sftp MB/s", "ours MB/s", "ratio", "target"))
    passed = True
    for name, (size, t_sftp, t_ours) in results.items():
        ratio = t_sftp / t_ours
        ok = ratio >= TARGETS[name]
        passed = passed and ok
        print("%-18s %10.0f %10.0f %6.2fx %7.1fx %s" % (name, size / t_sftp / 1e6, size / t_ours / 1e6, ratio,
                                                       TARGETS[name], "ok" if ok else "MISSED"))
    download_time = results["download 1 file"][2]
    copy_ratio = download_time / best_copy
    ok = copy_ratio >= COPY_TARGET
    passed = passed and ok
    print("%-18s %10s %10.0f %6.2fx %7.1fx %s" % ("copy vs download", "", big_bytes / best_copy / 1e6, copy_ratio,
                                                  COPY_TARGET, "ok" if ok else "MISSED"))
    ok = worst_rss < RSS_LIMIT_MB
    passed = passed and ok
    print("peak resident memory %.0f MB (limit %d) %s" % (worst_rss, RSS_LIMIT_MB, "ok" if ok else "MISSED"))
    ok = worst_stall <= STALL_LIMIT_MS
    passed = passed and ok
    print("longest main-loop stall %.1f ms (limit %d) %s" % (worst_stall, STALL_LIMIT_MS, "ok" if ok else "MISSED"))
    if not passed:
        sys.exit(1)


if __name__ == "__main__":
    main()
