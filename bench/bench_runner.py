"""What the transfer benchmarks share: test data and its check by sha256, the loopback sshd fixture
(bench/transfer_sshd), the delay line (bench/delay_line), and timed runs of OpenSSH sftp and of
bench/transfer_bench, the latter with our peak resident memory and how long the main loop stalled."""

import collections
import getpass
import hashlib
import json
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time

RSS_LIMIT_MB = 150
STALL_LIMIT_MS = 20


def fail(text):
    sys.exit("%s: %s" % (os.path.basename(sys.argv[0]), text))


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


def fresh(*paths):
    """Each path as an empty folder."""
    for path in paths:
        remove(path)
        os.makedirs(path)


def write_random(path, size):
    with open(path, "wb") as f:
        left = size
        while left:
            block = os.urandom(min(left, 8 << 20))
            f.write(block)
            left -= len(block)


def write_folder(path, files, size=64 << 10):
    os.makedirs(path)
    for i in range(files):
        write_random(os.path.join(path, "f%05d.bin" % i), size)


def load():
    return os.getloadavg()[0]


class Fixture:
    """The loopback sshd test fixture; info holds its host, port, user, key, host keys and remote folder."""

    def __init__(self, build):
        self.process = subprocess.Popen([os.path.join(build, "bench", "transfer_sshd")], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, text=True)
        line = self.process.stdout.readline()
        if not line:
            fail("the sshd fixture did not start")
        self.info = json.loads(line)

    def close(self):
        self.process.stdin.close()
        self.process.wait(timeout=30)


class AsyncsshFixture:
    """tests/support/asyncssh_server.py: an SFTP server that is not OpenSSH, its info as Fixture's. With short_reads,
    every read is answered with at most that many bytes."""

    def __init__(self, short_reads=0):
        source = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
        self.dir = tempfile.mkdtemp(prefix="prellix-asyncssh-bench-")
        self.process = subprocess.Popen(["/usr/bin/python3", os.path.join(source, "tests", "support",
                                                                          "asyncssh_server.py"),
                                         "--dir", self.dir, "--short-reads", str(short_reads)],
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        line = self.process.stdout.readline()
        if not line:
            fail("the asyncssh server did not start")
        with open(os.path.join(self.dir, "host_ed25519.pub")) as f:
            key = " ".join(f.read().split()[:2])
        remote = os.path.join(self.dir, "remote")
        os.makedirs(remote)
        self.info = {"host": "127.0.0.1", "port": int(line), "user": getpass.getuser(),
                     "identity": os.path.join(self.dir, "id_ed25519"), "hostKeys": {"ssh-ed25519": key},
                     "remoteDir": remote}

    def close(self):
        self.process.stdin.close()
        self.process.wait(timeout=30)
        shutil.rmtree(self.dir, ignore_errors=True)


# The tests' password account (tests/support/sshd_fixture.*): servers that are not OpenSSH read the system's
# accounts, and neither takes an authorized_keys file outside the user's home.
PASSWORD_USER = "prellixpw"
PASSWORD = "Prellix-Test-Pw1"


def password_account():
    """The password account, created as the tests create it; (user, password)."""
    if os.geteuid() != 0:
        fail("the servers that read the system's accounts need root, to create " + PASSWORD_USER)
    if subprocess.run(["getent", "passwd", PASSWORD_USER], stdout=subprocess.DEVNULL).returncode != 0:
        subprocess.run(["useradd", "-m", "-s", "/bin/sh", PASSWORD_USER], check=True)
    subprocess.run(["chpasswd"], input="%s:%s\n" % (PASSWORD_USER, PASSWORD), text=True, check=True)
    return PASSWORD_USER, PASSWORD


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class ForegroundServer:
    """A server in the foreground on a free loopback port, with a folder of its own that close() removes; the
    account logs in by password. info as Fixture's, with "password"."""

    def __init__(self, name):
        self.name = name
        self.dir = tempfile.mkdtemp(prefix="prellix-%s-bench-" % name)
        # The account's server process walks into the remote folder.
        os.chmod(self.dir, 0o755)
        self.port = free_port()
        self.process = None
        user, password = password_account()
        remote = os.path.join(self.dir, "remote")
        os.makedirs(remote)
        os.chmod(remote, 0o777)
        self.info = {"host": "127.0.0.1", "port": self.port, "user": user, "password": password,
                     "hostKeys": {}, "remoteDir": remote}

    def start(self, argv):
        self.log = open(os.path.join(self.dir, "server.log"), "w")
        self.process = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=self.log, stderr=subprocess.STDOUT)
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                break
            try:
                with socket.create_connection(("127.0.0.1", self.port), timeout=1) as s:
                    if s.recv(4).startswith(b"SSH-"):
                        return
            except OSError:
                time.sleep(0.05)
        self.close(keep_log=True)
        fail("%s did not start; its log: %s" % (self.name, os.path.join(self.dir, "server.log")))

    def host_key(self, public_line):
        kind, key = public_line.split()[:2]
        self.info["hostKeys"][kind] = kind + " " + key

    def close(self, keep_log=False):
        if self.process and self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=30)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        if not keep_log:
            shutil.rmtree(self.dir, ignore_errors=True)


class DropbearFixture(ForegroundServer):
    """Dropbear running OpenSSH's sftp-server for every session, with its default 24 KiB channel window."""

    def __init__(self):
        super().__init__("dropbear")
        key = os.path.join(self.dir, "host_ed25519")
        subprocess.run(["dropbearkey", "-t", "ed25519", "-f", key], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       check=True)
        public = subprocess.run(["dropbearkey", "-y", "-f", key], stdout=subprocess.PIPE, text=True, check=True)
        self.host_key(next(line for line in public.stdout.splitlines() if line.startswith("ssh-")))
        self.start(["dropbear", "-F", "-E", "-p", "127.0.0.1:%d" % self.port, "-r", key, "-P",
                    os.path.join(self.dir, "dropbear.pid"), "-c", "/usr/lib/openssh/sftp-server"])


class ProftpdFixture(ForegroundServer):
    """ProFTPD with mod_sftp: a plain virtual host on the system's accounts."""

    def __init__(self):
        super().__init__("proftpd")
        key = os.path.join(self.dir, "host_ecdsa")
        subprocess.run(["ssh-keygen", "-q", "-t", "ecdsa", "-m", "PEM", "-N", "", "-f", key], check=True)
        with open(key + ".pub") as f:
            self.host_key(f.read())
        config = os.path.join(self.dir, "proftpd.conf")
        with open(config, "w") as f:
            f.write("""ServerType standalone
ServerName "bench"
DefaultAddress 127.0.0.1
Port %(port)d
UseIPv6 off
User nobody
Group nogroup
PidFile %(dir)s/proftpd.pid
ScoreboardFile %(dir)s/proftpd.scoreboard
DelayTable none
WtmpLog off
UseReverseDNS off
RequireValidShell off
AuthOrder mod_auth_unix.c
AllowOverwrite on
ModulePath /usr/lib/proftpd
LoadModule mod_sftp.c
SFTPEngine on
SFTPHostKey %(key)s
SFTPAuthMethods password
SFTPLog %(dir)s/sftp.log
""" % {"port": self.port, "dir": self.dir, "key": key})
        self.start(["proftpd", "-n", "-q", "-c", config])


class DelayLine:
    """bench/delay_line in front of the fixture: every chunk held rtt_ms / 2 in each direction."""

    def __init__(self, build, target_port, rtt_ms):
        self.process = subprocess.Popen([os.path.join(build, "bench", "delay_line"), "--target-port",
                                         str(target_port), "--rtt-ms", str(rtt_ms)],
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.port = int(self.process.stdout.readline().strip().split("=")[1])

    def close(self):
        self.process.stdin.close()
        self.process.wait(timeout=30)


# One run of transfer_bench: wall seconds, its output, our peak resident memory, and the main loop's longest
# stall with the part of it the main thread spent waiting for a processor (the machine's load), how late the
# machine woke a sleeping thread meanwhile (a virtual machine's halted processors), and the longest stall less
# both.
OurRun = collections.namedtuple("OurRun", "seconds stdout rss_mb stall_ms stall_wait_ms stall_late_ms own_stall_ms")


class Client:
    """How the clients reach the fixture through a port (the fixture's own, or a delay line's)."""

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
        self.ssh_options = ["-o", "UserKnownHostsFile=" + self.known_hosts, "-o", "StrictHostKeyChecking=yes"]
        self.password = info.get("password")
        self.env = None
        if self.password:
            # sftp's batch mode allows no password: its commands come on its input, the password from a helper.
            askpass = os.path.join(work, "askpass_%d" % port)
            with open(askpass, "w") as f:
                f.write("#!/bin/sh\necho '%s'\n" % self.password)
            os.chmod(askpass, 0o700)
            self.env = dict(os.environ, SSH_ASKPASS=askpass, SSH_ASKPASS_REQUIRE="force")
            self.ssh_options += ["-o", "PubkeyAuthentication=no", "-o", "NumberOfPasswordPrompts=1"]
        else:
            self.ssh_options += ["-o", "IdentitiesOnly=yes", "-o", "BatchMode=yes"]

    def timed(self, argv, what, stdin=None):
        start = time.monotonic()
        result = subprocess.run(argv, stdin=stdin, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                env=self.env)
        elapsed = time.monotonic() - start
        if result.returncode != 0:
            fail("%s failed:\n%s%s" % (what, result.stdout[-2000:], result.stderr[-2000:]))
        return elapsed, result.stdout

    def sftp(self, commands):
        """OpenSSH sftp with default options running a batch; (seconds, its output)."""
        batch = os.path.join(self.work, "sftp_batch")
        with open(batch, "w") as f:
            f.write("\n".join(commands) + "\n")
        login = "%s@%s" % (self.info["user"], self.info["host"])
        if self.password:
            with open(batch) as commands:
                return self.timed(["sftp", "-q", "-P", str(self.port)] + self.ssh_options + [login], "sftp", commands)
        argv = ["sftp", "-q", "-b", batch, "-P", str(self.port), "-i", self.info["identity"]] + self.ssh_options + [
            login]
        return self.timed(argv, "sftp")

    def ours(self, args, single=False):
        """transfer_bench with these operations (["--download", REMOTE, LOCAL_DIR, ...])."""
        argv = [self.bench, "--host", self.info["host"], "--port", str(self.port), "--user", self.info["user"],
                "--known-hosts", self.known_hosts]
        argv += ["--password", self.password] if self.password else ["--identity", self.info["identity"]]
        if single:
            argv.append("--single-connection")
        with tempfile.TemporaryFile("w+") as out, tempfile.TemporaryFile("w+") as err:
            start = time.monotonic()
            process = subprocess.Popen(argv + args, stdout=out, stderr=err, text=True)
            # wait4 rather than wait: it also gives this process's own peak memory.
            _, status, usage = os.wait4(process.pid, 0)
            elapsed = time.monotonic() - start
            out.seek(0)
            err.seek(0)
            stdout, stderr = out.read(), err.read()
        if os.waitstatus_to_exitcode(status) != 0:
            fail("transfer_bench failed:\n" + stdout[-2000:] + stderr[-2000:])

        def field(name):
            found = re.search(r"\b%s=([\d.]+)" % name, stdout)
            return float(found.group(1)) if found else 0.0
        return OurRun(elapsed, stdout, usage.ru_maxrss / 1024, field("max_ui_stall_ms"),
                      field("max_ui_stall_wait_ms"), field("max_ui_stall_late_ms"), field("max_ui_own_stall_ms"))


class Worst:
    """The highest peak memory and the longest main-loop stall over our runs."""

    def __init__(self):
        self.rss_mb = 0.0
        self.stall = None
        self.own_stall_ms = 0.0
        self.own_stall_run = None
        self.load_at_stall = 0.0

    def add(self, run, load_before):
        self.rss_mb = max(self.rss_mb, run.rss_mb)
        if run.own_stall_ms >= self.own_stall_ms:
            self.own_stall_ms = run.own_stall_ms
            self.own_stall_run = run
        if self.stall is None or run.stall_ms > self.stall.stall_ms:
            self.stall = run
            self.load_at_stall = max(load_before, load())

    def report(self):
        """Prints both against their limits; whether both were met."""
        rss_ok = self.rss_mb < RSS_LIMIT_MB
        print("peak resident memory %.0f MB (limit %d) %s" % (self.rss_mb, RSS_LIMIT_MB, "ok" if rss_ok else "MISSED"))
        if self.stall is None:
            return rss_ok
        stall_ok = self.stall.stall_ms <= STALL_LIMIT_MS
        print("longest main-loop stall %.1f ms (limit %d) %s: %.1f ms of it waiting for a processor, a sleeping "
              "thread woken up to %.1f ms late by the machine meanwhile, load %.1f; longest stall less such waits "
              "%.1f ms %s" % (
                  self.stall.stall_ms, STALL_LIMIT_MS, "ok" if stall_ok else "MISSED", self.stall.stall_wait_ms,
                  self.stall.stall_late_ms, self.load_at_stall, self.own_stall_ms,
                  "ok" if self.own_stall_ms <= STALL_LIMIT_MS else "MISSED"))
        # Where the main thread was during the longest stall of its own, sampled from time to time, innermost call
        # first.
        for line in self.own_stall_run.stdout.splitlines() if self.own_stall_run else []:
            if line.startswith("max_ui_own_stall_stack: "):
                print("  held in: " + line[len("max_ui_own_stall_stack: "):])
        return rss_ok and stall_ok
