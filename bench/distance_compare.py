#!/usr/bin/env python3
"""Transfers and listings at a distance: SFTP Prellix against OpenSSH sftp, rclone and lftp.

Starts the loopback sshd test fixture (bench/transfer_sshd) and the delay line
(bench/delay_line) in front of it, then, at each round trip, runs side by side:
a large file down and up, a folder of small files down and up, and a listing of
a large folder, with OpenSSH sftp, rclone (SFTP backend, --multi-thread-streams
4 --transfers 4), lftp (pget -n 4, mirror -P 4) and ours (transfer_bench, with
lanes and with --single-connection). Every copy is checked by sha256. Prints the
delay line's own ceiling (one `ssh cat` through it at 0 ms), a table of times
and the ratios against the targets. rclone and lftp are optional
(scripts/setup.sh --with-bench); a missing one is left out.

    bench/distance_compare.py [--build BUILD_DIR] [--rtt-ms 20,100] [--big-mib M] [--files N] [--entries N]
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
from transfer_compare import Fixture, remove, same_content, write_random  # noqa: E402

TOOLS = ["sftp", "rclone", "lftp", "ours", "ours single"]


class DelayLine:
    def __init__(self, build, target_port, rtt_ms):
        self.process = subprocess.Popen([os.path.join(build, "bench", "delay_line"), "--target-port",
                                         str(target_port), "--rtt-ms", str(rtt_ms)],
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.port = int(self.process.stdout.readline().strip().split("=")[1])

    def close(self):
        self.process.stdin.close()
        self.process.wait(timeout=30)


class Tools:
    def __init__(self, build, info, port, work):
        self.bench = os.path.join(build, "bench", "transfer_bench")
        self.info = info
        self.port = port
        self.work = work
        self.known_hosts = os.path.join(work, "known_hosts_%d" % port)
        # Every host key: peers prefer other key types than OpenSSH's client.
        with open(self.known_hosts, "w") as f:
            for key in info["hostKeys"].values():
                f.write("[%s]:%d %s\n" % (info["host"], port, key))
        self.ssh_options = ["-o", "UserKnownHostsFile=" + self.known_hosts, "-o", "StrictHostKeyChecking=yes",
                            "-o", "IdentitiesOnly=yes", "-o", "BatchMode=yes"]

    def timed(self, argv, what):
        start = time.monotonic()
        result = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        elapsed = time.monotonic() - start
        if result.returncode != 0:
            sys.exit("distance_compare: %s failed:\n%s%s" % (what, result.stdout[-2000:], result.stderr[-2000:]))
        return elapsed, result.stdout

    def sftp(self, commands):
        batch = os.path.join(self.work, "sftp_batch")
        with open(batch, "w") as f:
            f.write("\n".join(commands) + "\n")
        argv = ["sftp", "-q", "-b", batch, "-P", str(self.port), "-i", self.info["identity"]] + self.ssh_options + [
            "%s@%s" % (self.info["user"], self.info["host"])]
        return self.timed(argv, "sftp")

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

    def ours(self, args, single=False):
        argv = [self.bench, "--host", self.info["host"], "--port", str(self.port), "--user", self.info["user"],
                "--identity", self.info["identity"], "--known-hosts", self.known_hosts]
        if single:
            argv.append("--single-connection")
        elapsed, out = self.timed(argv + args, "transfer_bench")
        return elapsed, out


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
    args = parser.parse_args()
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
    have = {"rclone": shutil.which("rclone") is not None, "lftp": shutil.which("lftp") is not None}
    print("making test data: %d MiB file, %d files of 64 KiB, %d entries" % (args.big_mib, args.files,
                                                                            args.entries), flush=True)
    for side in (remote, local):
        write_random(os.path.join(side, "big.bin"), args.big_mib << 20)
        os.makedirs(os.path.join(side, "folder"))
        for i in range(args.files):
            write_random(os.path.join(side, "folder", "f%05d.bin" % i), 64 << 10)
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
    for rtt in [int(x) for x in args.rtt_ms.split(",")]:
        line = DelayLine(args.build, info["port"], rtt)
        tools = Tools(args.build, info, line.port, work)
        try:
            table[rtt] = measure(args, tools, have, remote, local, work, rtt)
        finally:
            line.close()
    report(table, limit, args)


def measure(args, tools, have, remote, local, work, rtt):
    out = os.path.join(work, "out")
    up = os.path.join(remote, "up")
    big_r, big_l = os.path.join(remote, "big.bin"), os.path.join(local, "big.bin")
    fold_r, fold_l = os.path.join(remote, "folder"), os.path.join(local, "folder")
    results = {}

    def fresh():
        for path in (out, up):
            remove(path)
            os.makedirs(path)

    def record(case, tool, seconds, original, copy):
        if not same_content(original, copy):
            sys.exit("distance_compare: %s's copy differs (%s at %d ms)" % (tool, case, rtt))
        results.setdefault(case, {})[tool] = seconds
        print("  %3d ms %-16s %-12s %8.2f s" % (rtt, case, tool, seconds), flush=True)

    def ours_time(stdout):
        return sum(float(x) for x in re.findall(r"seconds=([\d.]+)", stdout))

    cases = [
        ("file down", big_r, os.path.join(out, "big.bin"), {
            "sftp": lambda: tools.sftp(["get %s %s/" % (big_r, out)])[0],
            "rclone": lambda: tools.rclone(tools.rclone_remote(big_r), out),
            "lftp": lambda: tools.lftp("pget -n 4 %s -o %s/big.bin" % (big_r, out)),
            "ours": lambda: tools.ours(["--download", big_r, out])[0],
            "ours single": lambda: tools.ours(["--download", big_r, out], True)[0]}),
        ("file up", big_l, os.path.join(up, "big.bin"), {
            "sftp": lambda: tools.sftp(["put %s %s/" % (big_l, up)])[0],
            "rclone": lambda: tools.rclone(big_l, tools.rclone_remote(up)),
            "lftp": lambda: tools.lftp("put %s -o %s/big.bin" % (big_l, up)),
            "ours": lambda: tools.ours(["--upload", big_l, up])[0],
            "ours single": lambda: tools.ours(["--upload", big_l, up], True)[0]}),
        ("folder down", fold_r, os.path.join(out, "folder"), {
            "sftp": lambda: tools.sftp(["get -r %s %s/" % (fold_r, out)])[0],
            "rclone": lambda: tools.rclone(tools.rclone_remote(fold_r), os.path.join(out, "folder")),
            "lftp": lambda: tools.lftp("mirror -P 4 %s %s/folder" % (fold_r, out)),
            "ours": lambda: tools.ours(["--download", fold_r, out])[0],
            "ours single": lambda: tools.ours(["--download", fold_r, out], True)[0]}),
        ("folder up", fold_l, os.path.join(up, "folder"), {
            "sftp": lambda: tools.sftp(["put -r %s %s/" % (fold_l, up)])[0],
            "rclone": lambda: tools.rclone(fold_l, tools.rclone_remote(os.path.join(up, "folder"))),
            "lftp": lambda: tools.lftp("mirror -R -P 4 %s %s/folder" % (fold_l, up)),
            "ours": lambda: tools.ours(["--upload", fold_l, up])[0],
            "ours single": lambda: tools.ours(["--upload", fold_l, up], True)[0]}),
    ]
    for case, original, copy, runs in cases:
        for tool in TOOLS:
            if tool in have and not have[tool]:
                continue
            fresh()
            record(case, tool, runs[tool](), original, copy)
    many = os.path.join(remote, "many")
    seconds, listed = tools.sftp(["ls -1 %s" % many])
    if len([x for x in listed.split("\n") if x.strip() and not x.startswith("sftp>")]) < args.entries:
        sys.exit("distance_compare: sftp listed too few entries")
    results.setdefault("listing", {})["sftp"] = seconds
    print("  %3d ms %-16s %-12s %8.2f s" % (rtt, "listing", "sftp", seconds), flush=True)
    _, stdout = tools.ours(["--list", many])
    if int(re.search(r"entries=(\d+)", stdout).group(1)) != args.entries:
        sys.exit("distance_compare: our listing has the wrong count")
    results["listing"]["ours"] = ours_time(stdout)
    print("  %3d ms %-16s %-12s %8.2f s" % (rtt, "listing", "ours", results["listing"]["ours"]), flush=True)
    fresh()
    return results


def report(table, limit, args):
    print()
    print("delay line ceiling %.0f MB/s (a figure near it is capped by the line)" % limit)
    header = "%-6s %-12s" % ("rtt", "case") + "".join("%12s" % t for t in TOOLS) + "  vs sftp  single/sftp  vs peers"
    print(header)
    for rtt, results in table.items():
        for case, times in results.items():
            row = "%-6s %-12s" % ("%d ms" % rtt, case)
            row += "".join("%12s" % ("%.2f" % times[t] if t in times else "-") for t in TOOLS)
            ours = times.get("ours")
            if case == "listing":
                row += "  ours/sftp %.3fx (target <= 0.25x at 100 ms)" % (ours / times["sftp"])
            else:
                big = case.startswith("file")
                target = (2.0 if rtt <= 20 else 3.0) if big else (10.0 if rtt <= 20 else None)
                ratio = times["sftp"] / ours
                single = times["sftp"] / times["ours single"]
                peers = [times[t] for t in ("rclone", "lftp") if t in times]
                vs_peers = min(peers) / ours if peers else None
                row += "  %5.2fx%s  %5.2fx%s" % (ratio, "" if target is None else (" ok" if ratio >= target else
                                                                                    " MISSED(%.0fx)" % target),
                                                 single, " ok" if single >= 1.0 else " MISSED")
                if vs_peers is not None:
                    row += "  %5.2fx%s" % (vs_peers, " ok" if vs_peers >= 1.3 else " MISSED(1.3x)")
            print(row)


if __name__ == "__main__":
    main()
