#!/usr/bin/env python3
"""Transfers and listings at a distance: SFTP Prellix against OpenSSH sftp, rclone and lftp.

Starts the loopback sshd test fixture (bench/transfer_sshd) and the delay line
(bench/delay_line) in front of it, then, at each round trip, runs side by side:
a large file down and up, a folder of small files down and up, and a listing of
a large folder, with OpenSSH sftp, rclone (SFTP backend, --multi-thread-streams
4 --transfers 4), lftp (pget -n 4, mirror -P 4) and ours (transfer_bench, with
lanes and with --single-connection). Every copy is checked by sha256. Prints the
delay line's own ceiling (one `ssh cat` through it at 0 ms), a table of times
and the ratios against the targets, and at each round trip our peak resident
memory and the main loop's longest stall. rclone and lftp are optional
(scripts/setup.sh --with-bench); a missing one is left out. --cases and --tools
run a part of the table.

    bench/distance_compare.py [--build BUILD_DIR] [--rtt-ms 20,100] [--big-mib M] [--files N] [--entries N]
                              [--cases "file down,listing"] [--tools "rclone,ours"]
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench_runner import (Client, DelayLine, Fixture, Worst, fail, fresh, load, same_content,  # noqa: E402
                          write_folder, write_random)

TOOLS = ["sftp", "rclone", "lftp", "ours", "ours single"]
CASES = ["file down", "file up", "folder down", "folder up", "listing"]


class Tools(Client):
    """The clients, through one delay line, with the peers of this comparison."""

    def rclone_remote(self, path):
        return ":sftp,host=%s,port=%d,user=%s,key_file=%s,known_hosts_file=%s:%s" % (
            self.info["host"], self.port, self.info["user"], self.info["identity"], self.known_hosts, path)

    def rclone(self, source, target):
        argv = ["rclone", "copy", "--multi-thread-streams", "4", "--transfers", "4", "--sftp-disable-hashcheck",
                "--no-check-dest", "--config", "/dev/null", source, target]
        return self.timed(argv, "rclone")[0]

    def lftp(self, command):
        connect = "ssh -a -x -p %d -i %s %s" % (self.port, self.info["identity"], " ".join(self.ssh_options))
        script = "set sftp:connect-program '%s'; set net:max-retries 1; open -u %s, sftp://%s; %s" % (
            connect, self.info["user"], self.info["host"], command)
        return self.timed(["lftp", "-c", script], "lftp")[0]


def ceiling(info, port, known_hosts, mib):
    """One ssh cat through the line; the time of an empty command (login and the account's shell start-up) is
    taken off."""
    def timed(command):
        argv = ["ssh", "-p", str(port), "-i", info["identity"], "-o", "UserKnownHostsFile=" + known_hosts,
                "-o", "BatchMode=yes", "%s@%s" % (info["user"], info["host"]), command]
        start = time.monotonic()
        subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        return time.monotonic() - start
    empty = timed("true")
    return (mib << 20) / max(1e-3, timed("head -c %d /dev/zero" % (mib << 20)) - empty) / 1e6


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    source_dir = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    parser.add_argument("--build", default=os.environ.get("PRELLIX_BUILD_DIR", os.path.join(source_dir, "build")))
    parser.add_argument("--rtt-ms", default="20,100")
    parser.add_argument("--big-mib", type=int, default=1024)
    parser.add_argument("--files", type=int, default=500)
    parser.add_argument("--entries", type=int, default=20000)
    parser.add_argument("--cases", default=",".join(CASES), help="some of: " + ", ".join(CASES))
    parser.add_argument("--tools", default=",".join(TOOLS), help="some of: " + ", ".join(TOOLS))
    args = parser.parse_args()
    args.cases = [c.strip() for c in args.cases.split(",")]
    args.tools = [t.strip() for t in args.tools.split(",")]
    for name in args.cases + args.tools:
        if name not in CASES and name not in TOOLS:
            parser.error("unknown case or tool: " + name)
    work = tempfile.mkdtemp(prefix="prellix-distance-")
    fixture = Fixture(args.build)
    try:
        run(args, fixture, work)
    finally:
        fixture.close()
        shutil.rmtree(work, ignore_errors=True)


def run(args, fixture, work):
    info = fixture.info
    remote = info["remoteDir"]
    local = os.path.join(work, "local")
    os.makedirs(local)
    tools = [t for t in args.tools if t not in ("rclone", "lftp") or shutil.which(t)]
    print("making test data: %d MiB file, %d files of 64 KiB, %d entries" % (args.big_mib, args.files,
                                                                            args.entries), flush=True)
    for side in (remote, local):
        write_random(os.path.join(side, "big.bin"), args.big_mib << 20)
        write_folder(os.path.join(side, "folder"), args.files)
    many = os.path.join(remote, "many")
    os.makedirs(many)
    for i in range(args.entries):
        open(os.path.join(many, "entry-%06d" % i), "w").close()

    line0 = DelayLine(args.build, info["port"], 0)
    tools0 = Tools(args.build, info, line0.port, work)
    limit = ceiling(info, line0.port, tools0.known_hosts, 512)
    line0.close()
    print("delay line ceiling: one ssh cat through it at 0 ms: %.0f MB/s" % limit, flush=True)

    table = {}
    worst = {}
    for rtt in [int(x) for x in args.rtt_ms.split(",")]:
        line = DelayLine(args.build, info["port"], rtt)
        clients = Tools(args.build, info, line.port, work)
        worst[rtt] = Worst()
        try:
            table[rtt] = measure(args, clients, tools, remote, local, work, rtt, worst[rtt])
        finally:
            line.close()
    report(table, worst, limit)


def measure(args, clients, tools, remote, local, work, rtt, worst):
    out = os.path.join(work, "out")
    up = os.path.join(remote, "up")
    big_r, big_l = os.path.join(remote, "big.bin"), os.path.join(local, "big.bin")
    fold_r, fold_l = os.path.join(remote, "folder"), os.path.join(local, "folder")
    results = {}

    def record(case, tool, seconds, original, copy):
        if not same_content(original, copy):
            fail("%s's copy differs (%s at %d ms)" % (tool, case, rtt))
        results.setdefault(case, {})[tool] = seconds
        print("  %3d ms %-16s %-12s %8.2f s  load %.1f" % (rtt, case, tool, seconds, load()), flush=True)

    def ours(argv, single=False):
        before = load()
        run = clients.ours(argv, single)
        worst.add(run, before)
        return run

    cases = {
        "file down": (big_r, os.path.join(out, "big.bin"), {
            "sftp": lambda: clients.sftp(["get %s %s/" % (big_r, out)])[0],
            "rclone": lambda: clients.rclone(clients.rclone_remote(big_r), out),
            "lftp": lambda: clients.lftp("pget -n 4 %s -o %s/big.bin" % (big_r, out)),
            "ours": lambda: ours(["--download", big_r, out]).seconds,
            "ours single": lambda: ours(["--download", big_r, out], True).seconds}),
        "file up": (big_l, os.path.join(up, "big.bin"), {
            "sftp": lambda: clients.sftp(["put %s %s/" % (big_l, up)])[0],
            "rclone": lambda: clients.rclone(big_l, clients.rclone_remote(up)),
            "lftp": lambda: clients.lftp("put %s -o %s/big.bin" % (big_l, up)),
            "ours": lambda: ours(["--upload", big_l, up]).seconds,
            "ours single": lambda: ours(["--upload", big_l, up], True).seconds}),
        "folder down": (fold_r, os.path.join(out, "folder"), {
            "sftp": lambda: clients.sftp(["get -r %s %s/" % (fold_r, out)])[0],
            "rclone": lambda: clients.rclone(clients.rclone_remote(fold_r), os.path.join(out, "folder")),
            "lftp": lambda: clients.lftp("mirror -P 4 %s %s/folder" % (fold_r, out)),
            "ours": lambda: ours(["--download", fold_r, out]).seconds,
            "ours single": lambda: ours(["--download", fold_r, out], True).seconds}),
        "folder up": (fold_l, os.path.join(up, "folder"), {
            "sftp": lambda: clients.sftp(["put -r %s %s/" % (fold_l, up)])[0],
            "rclone": lambda: clients.rclone(fold_l, clients.rclone_remote(os.path.join(up, "folder"))),
            "lftp": lambda: clients.lftp("mirror -R -P 4 %s %s/folder" % (fold_l, up)),
            "ours": lambda: ours(["--upload", fold_l, up]).seconds,
            "ours single": lambda: ours(["--upload", fold_l, up], True).seconds}),
    }
    for case, (original, copy, runs) in cases.items():
        if case not in args.cases:
            continue
        for tool in tools:
            fresh(out, up)
            record(case, tool, runs[tool](), original, copy)
    if "listing" in args.cases:
        many = os.path.join(remote, "many")
        if "sftp" in tools:
            seconds, listed = clients.sftp(["ls -1 %s" % many])
            if len([x for x in listed.split("\n") if x.strip() and not x.startswith("sftp>")]) < args.entries:
                fail("sftp listed too few entries")
            results.setdefault("listing", {})["sftp"] = seconds
            print("  %3d ms %-16s %-12s %8.2f s" % (rtt, "listing", "sftp", seconds), flush=True)
        if "ours" in tools:
            stdout = ours(["--list", many]).stdout
            if int(re.search(r"entries=(\d+)", stdout).group(1)) != args.entries:
                fail("our listing has the wrong count")
            seconds = sum(float(x) for x in re.findall(r"seconds=([\d.]+)", stdout))
            results.setdefault("listing", {})["ours"] = seconds
            print("  %3d ms %-16s %-12s %8.2f s" % (rtt, "listing", "ours", seconds), flush=True)
    fresh(out, up)
    return results


def report(table, worst, limit):
    print()
    print("delay line ceiling %.0f MB/s (a figure near it is capped by the line)" % limit)
    header = "%-6s %-12s" % ("rtt", "case") + "".join("%12s" % t for t in TOOLS) + "  vs sftp  single/sftp  vs peers"
    print(header)
    for rtt, results in table.items():
        for case, times in results.items():
            row = "%-6s %-12s" % ("%d ms" % rtt, case)
            row += "".join("%12s" % ("%.2f" % times[t] if t in times else "-") for t in TOOLS)
            ours = times.get("ours")
            sftp = times.get("sftp")
            if case == "listing":
                if ours and sftp:
                    row += "  ours/sftp %.3fx (target <= 0.25x at 100 ms)" % (ours / sftp)
            else:
                big = case.startswith("file")
                target = (2.0 if rtt <= 20 else 3.0) if big else (10.0 if rtt <= 20 else None)
                if ours and sftp:
                    ratio = sftp / ours
                    row += "  %5.2fx%s" % (ratio, "" if target is None else (
                        " ok" if ratio >= target else " MISSED(%.0fx)" % target))
                if sftp and "ours single" in times:
                    single = sftp / times["ours single"]
                    row += "  %5.2fx%s" % (single, " ok" if single >= 1.0 else " MISSED")
                peers = [times[t] for t in ("rclone", "lftp") if t in times]
                if ours and peers:
                    vs_peers = min(peers) / ours
                    row += "  %5.2fx%s" % (vs_peers, " ok" if vs_peers >= 1.3 else " MISSED(1.3x)")
            print(row)
    for rtt, runs in worst.items():
        print("at %d ms:" % rtt)
        runs.report()


if __name__ == "__main__":
    main()
