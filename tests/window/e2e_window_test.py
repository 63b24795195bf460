#!/usr/bin/python3
"""The explorer window of the real sftp_prellix program, driven through the
accessibility tree as a user would: a new server is entered, tested and
connected; a wrong password is refused; after a restart the saved server
connects again with the password from the Secret Service. Screenshots of the
dark and the light window are kept as artifacts."""

import os
import signal
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from e2e_desktop import (  # noqa: E402,F401 (the other end-to-end scripts import these names from here too)
    BUILD, DIALOG, HOST_KEY_DIALOG, SUCCESS, TITLE, Program, Sshd, WithSshd, click, fill_connection_dialog, find,
    find_all, open_connection_dialog, pyatspi, screenshot, server_chip, showing, trust_new_host_keys, type_into,
    wait_for)

DEMO_SCRIPT = os.path.join(os.environ["PRELLIX_SOURCE_DIR"], "scripts", "demo_server.sh")
SECRETS_NOTICE = "Secrets cannot be saved on this desktop: passwords are kept only until SFTP Prellix closes"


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
        self.require_password_account()
        return self.sshd.info["passwordUser"], self.sshd.info["password"]

    def fill_dialog(self, dialog, user, password):
        fill_connection_dialog(dialog, self.sshd.info, user, password)

    def open_dialog(self, program, frame):
        return open_connection_dialog(program, frame)

    def server_chip(self, frame, name):
        return server_chip(frame, name)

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
