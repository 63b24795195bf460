#!/usr/bin/python3
"""The explorer window of the real sftp_prellix program, driven through the
accessibility tree as a user would: a new server is entered, tested and
connected; a wrong password is refused; after a restart the saved server
connects again with the password from the Secret Service. Screenshots of the
dark and the light window are kept as artifacts."""

import json
import os
import signal
import subprocess
import time
import unittest
import warnings

import gi

gi.require_version("Gdk", "3.0")
from gi.repository import Gdk  # noqa: E402

import pyatspi  # noqa: E402

# pyatspi still calls the older names of the accessibility library.
warnings.filterwarnings("ignore", category=DeprecationWarning)

BUILD = os.environ["PRELLIX_BUILD_DIR"]
BINARY = os.path.join(BUILD, "sftp_prellix")
LAUNCHER = os.path.join(BUILD, "tests", "window_sshd_launcher")
DEMO_SCRIPT = os.path.join(os.environ["PRELLIX_SOURCE_DIR"], "scripts", "demo_server.sh")
ARTIFACTS = os.environ.get("PRELLIX_ARTIFACT_DIR", BUILD)
TITLE = "SFTP Prellix"
DIALOG = "New SSH Connection"
SUCCESS = "Koneksi berhasil! Klik Connect untuk mulai."
HOST_KEY_DIALOG = "Unknown host key"
SECRETS_NOTICE = "Secrets cannot be saved on this desktop: passwords are kept only until SFTP Prellix closes"


def wait_for(what, probe, timeout=20):
    deadline = time.monotonic() + timeout
    last_error = None
    while time.monotonic() < deadline:
        try:
            value = probe()
            if value:
                return value
        except Exception as error:  # the tree changes under our feet
            last_error = error
        time.sleep(0.1)
    raise AssertionError(f"{what} within {timeout} s (last error: {last_error})")


def showing(accessible):
    return accessible.getState().contains(pyatspi.STATE_SHOWING)


def find_all(root, role, name=None, description=None):
    def matches(accessible):
        return (accessible is not None and accessible.getRole() == role and
                (name is None or accessible.name == name) and
                (description is None or accessible.description == description) and showing(accessible))
    return pyatspi.findAllDescendants(root, matches)


def find(root, role, name=None, description=None):
    found = find_all(root, role, name, description)
    return found[0] if found else None


def click(accessible):
    action = accessible.queryAction()
    for index in range(action.nActions):
        if action.getName(index) == "click":
            action.doAction(index)
            return
    action.doAction(0)


def type_into(root, field_name, text):
    field = wait_for(f"the field {field_name!r}", lambda: find(root, pyatspi.ROLE_TEXT, field_name) or
                     find(root, pyatspi.ROLE_PASSWORD_TEXT, field_name))
    field.queryEditableText().setTextContents(text)
    wait_for(f"{field_name!r} holding the text",
             lambda: field.queryText().getText(0, -1) == text or field.getRole() == pyatspi.ROLE_PASSWORD_TEXT)


def trust_new_host_keys(program, what, done, timeout=30):
    """Waits until done() holds, trusting every first-contact host key asked
    about meanwhile, as a user who has checked the fingerprint would."""
    def probe():
        asking = next((child for child in program.app() if child is not None and
                       child.name == HOST_KEY_DIALOG and showing(child)), None)
        if asking is not None:
            fingerprint = find(asking, pyatspi.ROLE_LABEL, description="Host key fingerprint")
            assert fingerprint is not None and "SHA256:" in fingerprint.name, "the fingerprint is shown"
            click(find(asking, pyatspi.ROLE_PUSH_BUTTON, "Trust and connect"))
            return None
        return done()
    return wait_for(what, probe, timeout)


def screenshot(accessible, name):
    x, y, width, height = accessible.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    pixbuf = Gdk.pixbuf_get_from_window(Gdk.get_default_root_window(), x, y, width, height)
    path = os.path.join(ARTIFACTS, name)
    pixbuf.savev(path, "png", [], [])
    return path


class Sshd:
    """The loopback sshd fixture, kept while the launcher's input is open."""

    def __init__(self):
        self.process = subprocess.Popen([LAUNCHER], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.info = json.loads(self.process.stdout.readline())

    def stop(self):
        self.process.stdin.close()
        self.process.stdout.close()
        self.process.wait(timeout=20)


class PlainBus:
    """A session bus of our own with nothing on it and nothing it could start:
    a desktop without a Secret Service."""

    CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""

    def __init__(self):
        self.config = os.path.join(os.environ["XDG_RUNTIME_DIR"], "plain-bus.conf")
        with open(self.config, "w") as config:
            config.write(self.CONFIG)
        out = subprocess.run(["dbus-daemon", f"--config-file={self.config}", "--fork", "--print-address=1",
                              "--print-pid=1", "--nosyslog"], capture_output=True, text=True, check=True).stdout
        self.address, pid = out.split("\n")[:2]
        self.pid = int(pid)

    def stop(self):
        os.kill(self.pid, signal.SIGTERM)


def accessibility_bus_address():
    out = subprocess.run(["gdbus", "call", "--session", "--dest", "org.a11y.Bus", "--object-path", "/org/a11y/bus",
                          "--method", "org.a11y.Bus.GetAddress"], capture_output=True, text=True, check=True).stdout
    return out.strip().strip("(),").strip("'")


class Program:
    def __init__(self, env=None):
        self.process = subprocess.Popen([BINARY], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                        env=env)

    def app(self):
        def probe():
            for app in pyatspi.Registry.getDesktop(0):
                if app is not None and app.get_process_id() == self.process.pid:
                    return app
            return None
        return wait_for("the program in the accessibility tree", probe)

    def frame(self):
        return wait_for("the main window", lambda: next(
            (child for child in self.app() if child is not None and child.getRole() == pyatspi.ROLE_FRAME and
             child.name == TITLE and showing(child)), None))

    def dialog(self, title):
        return wait_for(f"the dialog {title!r}", lambda: next(
            (child for child in self.app() if child is not None and child.name == title and showing(child)), None))

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
        try:
            return self.process.communicate(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            return self.process.communicate()


class WithSshd(unittest.TestCase):
    """One loopback sshd for every test of the class."""
    @classmethod
    def setUpClass(cls):
        cls.sshd = Sshd()

    @classmethod
    def tearDownClass(cls):
        cls.sshd.stop()

    def require_password_account(self):
        if not self.sshd.info["hasAccounts"]:
            self.skipTest("the password account of the sshd fixture exists only when the tests run as root")


class ExplorerWindowEndToEnd(WithSshd):
    def setUp(self):
        self.programs = []

    def tearDown(self):
        for program in self.programs:
            program.stop()

    def start(self, env=None):
        program = Program(env)
        self.programs.append(program)
        return program

    def login(self):
        info = self.sshd.info
        if info["hasAccounts"]:
            return info["passwordUser"], info["password"]
        self.skipTest("the password account of the sshd fixture exists only when the tests run as root")

    def fill_dialog(self, dialog, user, password):
        info = self.sshd.info
        type_into(dialog, "Host / IP", info["host"])
        type_into(dialog, "Port", str(info["port"]))
        type_into(dialog, "Username", user)
        type_into(dialog, "Password", password)
        preview = f"ssh -p {info['port']} {user}@{info['host']}"
        wait_for("the command preview", lambda: find(dialog, pyatspi.ROLE_LABEL, preview))

    def open_dialog(self, program, frame):
        click(wait_for("the toolbar's Connect", lambda: find(frame, pyatspi.ROLE_PUSH_BUTTON, "Connect")))
        return program.dialog(DIALOG)

    def server_chip(self, frame, name):
        """The label of a server chip in the top 60 pixels of the window."""
        _, top, _, _ = frame.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        for label in find_all(frame, pyatspi.ROLE_LABEL, name):
            _, y, _, height = label.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
            if y + height <= top + 60:
                return label
        return None

    def saved_row(self, frame, name):
        return find(frame, pyatspi.ROLE_PUSH_BUTTON, name)

    def test_connect_save_and_reconnect_after_a_restart(self):
        user, password = self.login()
        host = self.sshd.info["host"]
        display_name = f"{user}@{host}"

        program = self.start()
        frame = program.frame()
        wait_for("the sidebar", lambda: find(frame, pyatspi.ROLE_LABEL, "SERVERS"))
        self.assertIsNone(find(frame, pyatspi.ROLE_LABEL, "SAVED"), "no saved servers on a first start")
        screenshot(frame, "window_start_dark.png")

        dialog = self.open_dialog(program, frame)
        self.fill_dialog(dialog, user, password)
        screenshot(dialog, "connection_dialog_filled.png")
        click(find(dialog, pyatspi.ROLE_PUSH_BUTTON, "Test Connection"))
        trust_new_host_keys(program, "the success banner", lambda: find(dialog, pyatspi.ROLE_LABEL, SUCCESS))
        screenshot(dialog, "connection_dialog_success.png")
        click(wait_for("the dialog's Connect", lambda: find(dialog, pyatspi.ROLE_PUSH_BUTTON, "Connect")))

        wait_for("the server chip in the toolbar", lambda: self.server_chip(frame, display_name), timeout=30)
        wait_for("the server under SAVED", lambda: find(frame, pyatspi.ROLE_LABEL, "SAVED") and
                 self.saved_row(frame, display_name))
        self.assertIsNotNone(find(frame, pyatspi.ROLE_PUSH_BUTTON, f"Disconnect {display_name}"))
        time.sleep(0.5)
        screenshot(frame, "window_dark.png")

        # The light theme, from the theme button: dark -> system -> light.
        theme = find(frame, pyatspi.ROLE_PUSH_BUTTON, "Theme: dark")
        self.assertIsNotNone(theme)
        click(theme)
        click(wait_for("the system mode", lambda: find(frame, pyatspi.ROLE_PUSH_BUTTON, "Theme: system")))
        wait_for("the light mode", lambda: find(frame, pyatspi.ROLE_PUSH_BUTTON, "Theme: light"))
        time.sleep(0.8)  # the cross-fade
        screenshot(frame, "window_light.png")
        program.stop()

        # A new start shows the saved server; a click connects it with the
        # password kept in the Secret Service, nothing typed.
        program = self.start()
        frame = program.frame()
        row = wait_for("the saved server after a restart", lambda: self.saved_row(frame, display_name))
        wait_for("the saved light theme", lambda: find(frame, pyatspi.ROLE_PUSH_BUTTON, "Theme: light"))
        click(row)
        wait_for("the server chip after reconnecting", lambda: self.server_chip(frame, display_name), timeout=30)
        self.assertEqual(find_all(program.app(), pyatspi.ROLE_DIALOG), [], "no dialog asked for anything")
        out, err = program.stop()
        self.assertNotIn(password, out + err, "the password is never printed")
        data_dir = os.path.join(os.environ["XDG_DATA_HOME"], "io.prellix.sftp_prellix")
        for name in os.listdir(data_dir):
            with open(os.path.join(data_dir, name), "rb") as stored:
                self.assertNotIn(password.encode(), stored.read(), f"the password is not in {name}")

    def test_wrong_password_shows_the_failure_banner(self):
        user, _ = self.login()
        program = self.start()
        frame = program.frame()
        dialog = self.open_dialog(program, frame)
        self.fill_dialog(dialog, user, "certainly-not-the-password")
        click(find(dialog, pyatspi.ROLE_PUSH_BUTTON, "Test Connection"))
        banner = trust_new_host_keys(program, "the failure banner", lambda: next(
            (label for label in find_all(dialog, pyatspi.ROLE_LABEL, description="Connection test status")
             if label.name and not label.name.startswith("Menghubungkan")), None))
        self.assertNotEqual(banner.name, SUCCESS)
        self.assertIsNone(find(dialog, pyatspi.ROLE_PUSH_BUTTON, "Connect"), "no Connect after a failure")
        self.assertIsNotNone(find(dialog, pyatspi.ROLE_PUSH_BUTTON, "Test Connection"))
        time.sleep(0.6)  # the shake
        screenshot(dialog, "connection_dialog_failed.png")
        click(find(dialog, pyatspi.ROLE_PUSH_BUTTON, "Cancel"))
        wait_for("the dialog closed", lambda: not any(
            child is not None and child.name == DIALOG and showing(child) for child in program.app()))
        self.assertIsNone(self.server_chip(frame, f"{user}@{self.sshd.info['host']}"), "nothing was connected")

    def test_demo_server_script_gives_a_working_login(self):
        if os.geteuid() != 0:
            self.skipTest("the demo script makes a password account only as root")
        demo = subprocess.Popen([DEMO_SCRIPT], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        try:
            told = {}
            for line in demo.stdout:
                if ":" in line and line.startswith("  "):
                    key, _, value = line.strip().partition(":")
                    told[key.strip()] = value.strip()
                if line.startswith("Press Ctrl+C"):
                    break
            self.assertEqual(told.get("Host / IP"), "127.0.0.1")
            self.assertEqual(told.get("Method"), "Password")
            program = self.start()
            frame = program.frame()
            dialog = self.open_dialog(program, frame)
            type_into(dialog, "Host / IP", told["Host / IP"])
            type_into(dialog, "Port", told["Port"])
            type_into(dialog, "Username", told["Username"])
            type_into(dialog, "Password", told["Password"])
            click(find(dialog, pyatspi.ROLE_PUSH_BUTTON, "Test Connection"))
            trust_new_host_keys(program, "the success banner", lambda: find(dialog, pyatspi.ROLE_LABEL, SUCCESS))
            click(wait_for("the dialog's Connect", lambda: find(dialog, pyatspi.ROLE_PUSH_BUTTON, "Connect")))
            # Connecting lists the root folder over SFTP: the chip shows once it did.
            wait_for("the demo server's chip", lambda: self.server_chip(frame, f"{told['Username']}@127.0.0.1"),
                     timeout=30)
        finally:
            demo.send_signal(signal.SIGTERM)
            demo.communicate(timeout=20)
        self.assertNotEqual(subprocess.run(["id", "prellixdemo"], capture_output=True).returncode, 0,
                            "the demo account is gone with the server")

    def test_without_a_secret_service_saving_a_server_says_so_once(self):
        user, password = self.login()
        display_name = f"{user}@{self.sshd.info['host']}"
        bus = PlainBus()
        try:
            # The program talks to the plain bus; the accessibility bus stays the test's.
            env = dict(os.environ, DBUS_SESSION_BUS_ADDRESS=bus.address,
                       AT_SPI_BUS_ADDRESS=accessibility_bus_address(),
                       XDG_DATA_HOME=os.path.join(os.environ["XDG_RUNTIME_DIR"], "plain-data"))
            program = self.start(env)
            frame = program.frame()
            dialog = self.open_dialog(program, frame)
            self.fill_dialog(dialog, user, password)
            click(find(dialog, pyatspi.ROLE_PUSH_BUTTON, "Test Connection"))
            trust_new_host_keys(program, "the success banner", lambda: find(dialog, pyatspi.ROLE_LABEL, SUCCESS))
            click(wait_for("the dialog's Connect", lambda: find(dialog, pyatspi.ROLE_PUSH_BUTTON, "Connect")))
            wait_for("the server chip", lambda: self.server_chip(frame, display_name), timeout=30)
            notice = wait_for("the notice", lambda: find(frame, pyatspi.ROLE_LABEL, SECRETS_NOTICE), timeout=15)
            self.assertIsNotNone(notice)
            wait_for("the notice gone", lambda: find(frame, pyatspi.ROLE_LABEL, SECRETS_NOTICE) is None, timeout=20)
            # Saving the server again (connecting from the saved list) says nothing more.
            click(wait_for("the saved row", lambda: self.saved_row(frame, display_name)))
            time.sleep(3)
            self.assertIsNone(find(frame, pyatspi.ROLE_LABEL, SECRETS_NOTICE), "the notice is shown once")
            with open(os.path.join(env["XDG_DATA_HOME"], "io.prellix.sftp_prellix", "saved_connections.json")) as f:
                self.assertNotIn(password, f.read(), "no password in the file without a Secret Service either")
        finally:
            for program in self.programs:
                program.stop()
            self.programs = []
            bus.stop()


if __name__ == "__main__":
    unittest.main(verbosity=2, warnings="ignore")
