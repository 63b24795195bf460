#!/usr/bin/env python3
"""Transfer speed of SFTP Prellix against OpenSSH sftp, side by side in one run.

Starts the loopback sshd test fixture (bench/transfer_sshd), makes the test
data, then runs each transfer with OpenSSH sftp (default options) and with
bench/transfer_bench (the application's queue and executors), checks every
copy by sha256, and prints the ratios with their targets, the peak resident
memory of our process and the longest main-loop stall.

    bench/transfer_compare.py [--build BUILD_DIR] [--repeat N] [--big-mib M] [--files N]
                              [--server sshd|asyncssh-short-reads|dropbear|proftpd]

With --server asyncssh-short-reads the server is asyncssh answering every read with at most 7,001 bytes
(tests/support/asyncssh_server.py), and only a single file's download is measured (64 MiB unless --big-mib says
otherwise), with lanes and on one connection: each may take at most 1.2 times sftp's time.

With --server dropbear (OpenSSH's sftp-server behind Dropbear's 24 KiB channel window) or --server proftpd
(mod_sftp), started in the foreground on a free loopback port with a folder of their own and stopped at the end,
a single file (64 MiB unless --big-mib says otherwise) is downloaded and uploaded, with lanes and on one
connection, logging in by password as the tests' password account (created when missing; needs root). With lanes
each must be at least as fast as sftp; one connection is shown beside it.
"""

import argparse
import os
import re
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench_runner import (AsyncsshFixture, Client, DropbearFixture, Fixture, ProftpdFixture, Worst, fail,  # noqa: E402
                          fresh, load, same_content, write_folder, write_random)

TARGETS = {
    "download 1 file": 1.6,
    "upload 1 file": 1.5,
    "download folder": 2.5,
    "upload folder": 2.5,
}
COPY_TARGET = 0.8
# Against a server that answers reads short: sftp's speed over ours, at least (1.2 times sftp's time at most).
SHORT_READ_TARGET = 1 / 1.2
SHORT_READ_BYTES = 7001
# Against Dropbear and ProFTPD: sftp's speed over ours with lanes, at least.
OTHER_SERVER_TARGET = 1.0
OTHER_SERVERS = {"dropbear": DropbearFixture, "proftpd": ProftpdFixture}


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    source_dir = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    parser.add_argument("--build", default=os.environ.get("PRELLIX_BUILD_DIR", os.path.join(source_dir, "build")))
    parser.add_argument("--repeat", type=int, default=2, help="runs of each transfer; the best time counts")
    parser.add_argument("--big-mib", type=int, help="size of the single file (1024, or 64 against asyncssh)")
    parser.add_argument("--files", type=int, default=2000, help="files of 64 KiB in the folder")
    parser.add_argument("--server", choices=("sshd", "asyncssh-short-reads") + tuple(OTHER_SERVERS), default="sshd")
    args = parser.parse_args()

    work = tempfile.mkdtemp(prefix="prellix-bench-")
    short_reads = args.server == "asyncssh-short-reads"
    if args.big_mib is None:
        args.big_mib = 1024 if args.server == "sshd" else 64
    if short_reads:
        fixture = AsyncsshFixture(SHORT_READ_BYTES)
    elif args.server in OTHER_SERVERS:
        fixture = OTHER_SERVERS[args.server]()
    else:
        fixture = Fixture(args.build)
    try:
        if short_reads:
            print("every read answered with at most %d bytes" % SHORT_READ_BYTES, flush=True)
            run_modes(args, fixture, work, ("download",), SHORT_READ_TARGET)
        elif args.server in OTHER_SERVERS:
            run_modes(args, fixture, work, ("download", "upload"), OTHER_SERVER_TARGET, ("with lanes",))
        else:
            run(args, fixture, work)
    finally:
        fixture.close()
        shutil.rmtree(work, ignore_errors=True)


def run(args, fixture, work):
    client = Client(args.build, fixture.info, fixture.info["port"], work)
    remote = fixture.info["remoteDir"]
    local = os.path.join(work, "local")
    os.makedirs(local)
    big_bytes = args.big_mib << 20
    print("making test data: %d MiB file, %d files of 64 KiB" % (args.big_mib, args.files), flush=True)
    for side in (remote, local):
        write_random(os.path.join(side, "big.bin"), big_bytes)
        write_folder(os.path.join(side, "folder"), args.files)
    folder_bytes = args.files * (64 << 10)

    out_sftp = os.path.join(work, "out_sftp")
    out_ours = os.path.join(work, "out_ours")
    up_sftp = os.path.join(remote, "up_sftp")
    up_ours = os.path.join(remote, "up_ours")
    copies = os.path.join(remote, "copies")

    def sftp(commands):
        return client.sftp(commands)[0]

    def ours(transfers):
        argv = []
        for kind, source, folder in transfers:
            argv += ["--" + kind, source, folder]
        before = load()
        run = client.ours(argv)
        worst.add(run, before)
        return run.seconds

    worst = Worst()
    cases = [
        ("download 1 file", big_bytes, os.path.join(remote, "big.bin"),
         lambda: sftp(["get %s %s/" % (os.path.join(remote, "big.bin"), out_sftp)]),
         lambda: ours([("download", os.path.join(remote, "big.bin"), out_ours)]),
         os.path.join(out_sftp, "big.bin"), os.path.join(out_ours, "big.bin")),
        ("upload 1 file", big_bytes, os.path.join(local, "big.bin"),
         lambda: sftp(["put %s %s/" % (os.path.join(local, "big.bin"), up_sftp)]),
         lambda: ours([("upload", os.path.join(local, "big.bin"), up_ours)]),
         os.path.join(up_sftp, "big.bin"), os.path.join(up_ours, "big.bin")),
        ("download folder", folder_bytes, os.path.join(remote, "folder"),
         lambda: sftp(["get -r %s %s/" % (os.path.join(remote, "folder"), out_sftp)]),
         lambda: ours([("download", os.path.join(remote, "folder"), out_ours)]),
         os.path.join(out_sftp, "folder"), os.path.join(out_ours, "folder")),
        ("upload folder", folder_bytes, os.path.join(local, "folder"),
         lambda: sftp(["put -r %s %s/" % (os.path.join(local, "folder"), up_sftp)]),
         lambda: ours([("upload", os.path.join(local, "folder"), up_ours)]),
         os.path.join(up_sftp, "folder"), os.path.join(up_ours, "folder")),
    ]

    results = {}
    for name, size, original, with_sftp, with_ours, sftp_copy, our_copy in cases:
        best_sftp = best_ours = None
        for _ in range(args.repeat):
            fresh(out_sftp, out_ours, up_sftp, up_ours)
            t = with_sftp()
            if not same_content(original, sftp_copy):
                fail("sftp's copy differs (%s)" % name)
            best_sftp = t if best_sftp is None else min(best_sftp, t)
            t = with_ours()
            if not same_content(original, our_copy):
                fail("our copy differs (%s)" % name)
            best_ours = t if best_ours is None else min(best_ours, t)
        results[name] = (size, best_sftp, best_ours)
        print("  %-16s sftp %7.2f s   ours %7.2f s" % (name, best_sftp, best_ours), flush=True)

    # A copy on one server against downloading the same file with our own tool.
    best_copy = None
    for _ in range(args.repeat):
        fresh(copies)
        t = ours([("copy", os.path.join(remote, "big.bin"), copies)])
        if not same_content(os.path.join(remote, "big.bin"), os.path.join(copies, "big.bin")):
            fail("the server-to-server copy differs")
        best_copy = t if best_copy is None else min(best_copy, t)
    print("  %-16s ours %7.2f s" % ("copy 1 file", best_copy), flush=True)

    # Three transfers at once, for the main loop's stalls and the memory peak.
    fresh(out_ours, up_ours, copies)
    t = ours([("download", os.path.join(remote, "big.bin"), out_ours),
                                 ("upload", os.path.join(local, "big.bin"), up_ours),
                                 ("copy", os.path.join(remote, "big.bin"), copies)])
    for original, copy in ((os.path.join(remote, "big.bin"), os.path.join(out_ours, "big.bin")),
                           (os.path.join(local, "big.bin"), os.path.join(up_ours, "big.bin")),
                           (os.path.join(remote, "big.bin"), os.path.join(copies, "big.bin"))):
        if not same_content(original, copy):
            fail("a copy of the three-transfer run differs")
    print("  %-16s ours %7.2f s" % ("three at once", t), flush=True)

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
    passed = worst.report() and passed
    if not passed:
        sys.exit(1)


def run_modes(args, fixture, work, directions, target, targeted=("with lanes", "one connection")):
    """One file in each direction with sftp, with lanes and on one connection; the modes in targeted must reach
    target (sftp's time over theirs)."""
    client = Client(args.build, fixture.info, fixture.info["port"], work)
    remote = fixture.info["remoteDir"]
    big_bytes = args.big_mib << 20
    print("making test data: %d MiB file" % args.big_mib, flush=True)
    originals = {"download": os.path.join(remote, "big.bin"), "upload": os.path.join(work, "local", "big.bin")}
    for direction in directions:
        os.makedirs(os.path.dirname(originals[direction]), exist_ok=True)
        write_random(originals[direction], big_bytes)
    # The server may write as an account of its own.
    outputs = {"download": {"sftp": os.path.join(work, "out_sftp"), "ours": os.path.join(work, "out_ours")},
               "upload": {"sftp": os.path.join(remote, "up_sftp"), "ours": os.path.join(remote, "up_ours")}}
    modes = ("sftp", "with lanes", "one connection")
    worst = Worst()
    best = {}
    # Ours from the task's start to its end, without the login before it and the exit after it (which waits for
    # lanes still logging in).
    best_task = {}
    for direction in directions:
        original = originals[direction]
        for _ in range(args.repeat):
            for mode in modes:
                folder = outputs[direction]["sftp" if mode == "sftp" else "ours"]
                fresh(folder)
                os.chmod(folder, 0o777)
                if mode == "sftp":
                    verb = "get" if direction == "download" else "put"
                    t = client.sftp(["%s %s %s/" % (verb, original, folder)])[0]
                else:
                    before = load()
                    run = client.ours(["--" + direction, original, folder], single=mode == "one connection")
                    worst.add(run, before)
                    t = run.seconds
                    task = float(re.search(r"\bseconds=([\d.]+)", run.stdout).group(1))
                    best_task[(direction, mode)] = min(best_task.get((direction, mode), task), task)
                if not same_content(original, os.path.join(folder, "big.bin")):
                    fail("the %s of %s differs" % (direction, mode))
                key = (direction, mode)
                best[key] = t if key not in best else min(best[key], t)
        print("  %-16s sftp %7.2f s   ours %7.2f s with lanes, %7.2f s on one connection (the tasks alone %.2f s, "
              "%.2f s)" % (direction + " 1 file", best[(direction, "sftp")], best[(direction, "with lanes")],
                           best[(direction, "one connection")], best_task[(direction, "with lanes")],
                           best_task[(direction, "one connection")]), flush=True)
    print()
    passed = True
    for direction in directions:
        print("%-28s %10s %10s %7s %8s" % (direction + " 1 file", "sftp MB/s", "ours MB/s", "ratio", "target"))
        t_sftp = best[(direction, "sftp")]
        for mode in modes[1:]:
            ratio = t_sftp / best[(direction, mode)]
            ok = ratio >= target or mode not in targeted
            passed = passed and ok
            print("%-28s %10.0f %10.0f %6.2fx %8s %s" % (
                mode, big_bytes / t_sftp / 1e6, big_bytes / best[(direction, mode)] / 1e6, ratio,
                "%.2fx" % target if mode in targeted else "", ("ok" if ok else "MISSED") if mode in targeted else ""))
    passed = worst.report() and passed
    if not passed:
        sys.exit(1)


if __name__ == "__main__":
    main()
