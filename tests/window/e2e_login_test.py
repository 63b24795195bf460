#!/usr/bin/python3
"""A sign-in as a user would make it, through the accessibility tree of the
real sftp_prellix program: a server behind a jump host that asks for a
password and then a one-time code. The jump host's key and the server's are
shown and trusted, the code is typed into the server's own prompt, and the
jump host's log shows the forwarding request of the native chain."""

import json
import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_window_test import (  # noqa: E402
    BUILD, DIALOG, HOST_KEY_DIALOG, SUCCESS, Program, click, find, pyatspi, screenshot, showing, type_into,
    wait_for)

LAUNCHER = os.path.join(BUILD, "tests", "login_sshd_launcher")


def current_code(secret):
    return subprocess.run(["oathtool", "--totp", "-b", secret], capture_output=True, text=True,
                          check=True).stdout.strip()


class LoginEndToEnd(unittest.TestCase):
    def setUp(self):
        self.servers = subprocess.Popen([LAUNCHER], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.info = json.loads(self.servers.stdout.readline())
        self.program = None

    def tearDown(self):
        if self.program:
            out, err = self.program.stop()
            if err.strip():
                print("program's standard error:\n" + err[-4000:], file=sys.stderr)
        self.servers.stdin.close()
        self.servers.stdout.close()
        self.servers.wait(timeout=20)

    def showing_dialog(self, title):
        return next((child for child in self.program.app() if child is not None and child.name == title and
                     showing(child)), None)

    def trust_host_key(self, port):
        asking = wait_for("the host key question", lambda: self.showing_dialog(HOST_KEY_DIALOG), timeout=30)
        heading = wait_for("the host named", lambda: find(asking, pyatspi.ROLE_LABEL,
                                                          f"First connection to 127.0.0.1:{port}"))
        self.assertIsNotNone(heading)
        fingerprint = find(asking, pyatspi.ROLE_LABEL, description="Host key fingerprint")
        self.assertRegex(fingerprint.name, r"^ssh-ed25519 SHA256:[A-Za-z0-9+/]{43}$")
        click(find(asking, pyatspi.ROLE_PUSH_BUTTON, "Trust and connect"))
        wait_for("the question answered", lambda: self.showing_dialog(HOST_KEY_DIALOG) is None)

    def answer_prompt(self, prompt_text, answer):
        title = f"Sign in to {self.info['host']}"
        prompt = wait_for(f"the prompt {prompt_text!r}", lambda: self.showing_dialog(title), timeout=30)
        field = wait_for("the hidden field", lambda: find(prompt, pyatspi.ROLE_PASSWORD_TEXT, prompt_text))
        field.queryEditableText().setTextContents(answer)
        click(find(prompt, pyatspi.ROLE_PUSH_BUTTON, "Continue"))
        wait_for("the prompt closed", lambda: self.showing_dialog(title) is None)

    def answer_code(self):
        title = f"Sign in to {self.info['host']}"
        prompt = wait_for("the server's code prompt", lambda: self.showing_dialog(title), timeout=30)
        field = wait_for("the hidden code field", lambda: find(prompt, pyatspi.ROLE_PASSWORD_TEXT,
                                                               "Verification code: "))
        field.queryEditableText().setTextContents(current_code(self.info["totpSecret"]))
        screenshot(prompt, "sign_in_prompt.png")
        click(find(prompt, pyatspi.ROLE_PUSH_BUTTON, "Continue"))
        wait_for("the prompt closed", lambda: self.showing_dialog(title) is None)

    def test_through_a_jump_host_with_a_second_factor(self):
        if "unavailable" in self.info:
            self.skipTest(self.info["unavailable"])
        info = self.info
        user = info["user"]
        self.program = Program()
        frame = self.program.frame()
        click(wait_for("the toolbar's Connect", lambda: find(frame, pyatspi.ROLE_PUSH_BUTTON, "Connect")))
        dialog = self.program.dialog(DIALOG)
        type_into(dialog, "Host / IP", info["host"])
        type_into(dialog, "Port", str(info["port"]))
        type_into(dialog, "Username", user)
        type_into(dialog, "Jump hosts", f"{user}@127.0.0.1:{info['jumpPort']}")
        type_into(dialog, "Password", info["password"])
        wait_for("the command preview", lambda: find(
            dialog, pyatspi.ROLE_LABEL,
            f"ssh -J {user}@127.0.0.1:{info['jumpPort']} -p {info['port']} {user}@{info['host']}"))
        click(find(dialog, pyatspi.ROLE_PUSH_BUTTON, "Test Connection"))

        # OpenSSH's order: the jump host first, then the server behind it. The
        # server's saved password is not sent to the jump host: it is asked.
        self.trust_host_key(info["jumpPort"])
        self.answer_prompt(f"Password for {user}@127.0.0.1:{info['jumpPort']}: ", info["password"])
        self.trust_host_key(info["port"])
        # The saved password answered the first round; the code is the user's.
        self.answer_code()
        wait_for("the success banner", lambda: find(dialog, pyatspi.ROLE_LABEL, SUCCESS), timeout=30)
        click(wait_for("the dialog's Connect", lambda: find(dialog, pyatspi.ROLE_PUSH_BUTTON, "Connect")))

        # The explorer's own login asks again (the jump host's password, a fresh
        # code); the keys are known by now.
        self.answer_prompt(f"Password for {user}@127.0.0.1:{info['jumpPort']}: ", info["password"])
        self.answer_code()
        self.assertIsNone(self.showing_dialog(HOST_KEY_DIALOG))
        display_name = f"{user}@{info['host']}"
        wait_for("the server connected", lambda: find(frame, pyatspi.ROLE_PUSH_BUTTON, f"Disconnect {display_name}"),
                 timeout=30)
        screenshot(frame, "window_through_jump_host.png")
        with open(info["jumpLog"]) as log:
            self.assertIn(f"target 127.0.0.1 port {info['port']}", log.read(), "a direct-tcpip request, no ssh -W")


if __name__ == "__main__":
    unittest.main(verbosity=2, warnings="ignore")
