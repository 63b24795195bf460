#!/usr/bin/python3
"""A long download in the transfer panel of the real sftp_prellix program,
through the accessibility tree and real keys against the loopback sshd: a
large (sparse) remote file is copied from the remote list and pasted into the
local panel, its row runs, the row's cancel button stops it, the retry button
runs it again, and a second cancel stops it for good."""

import os
import shutil
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "panels"))
# The module, not its test class: a class imported here would run here too.
import e2e_panels_test as panels_e2e  # noqa: E402
from e2e_panels_test import cell, centre, xdotool  # noqa: E402
import e2e_window_test as window_e2e  # noqa: E402
from e2e_window_test import Program, click, find, pyatspi, screenshot, wait_for  # noqa: E402

# Far more than loopback moves while the test looks at the row; sparse, so
# the fixture's side costs no disk.
BIG_FILE_BYTES = 16 * 1024 ** 3
BIG_NAME = "big-download.bin"


def holds_open(pid, path):
    """Whether the process has path open."""
    fds = f"/proc/{pid}/fd"
    for fd in os.listdir(fds):
        try:
            if os.readlink(os.path.join(fds, fd)) == path:
                return True
        except OSError:  # closed meanwhile
            pass
    return False


class TransferCancelRetryEndToEnd(window_e2e.WithSshd):
    def setUp(self):
        self.require_password_account()
        self.home = tempfile.mkdtemp(prefix="prellix-e2e-home-")
        with open(os.path.join(self.home, "local.txt"), "w") as out:
            out.write("a row to click in the local panel\n")
        # Near the top of /tmp's folders, where typing reaches it at once; the
        # typed start differs from the panels' test folder, which may be there too.
        self.remote = tempfile.mkdtemp(prefix="000-big-download-", dir="/tmp")
        os.chmod(self.remote, 0o755)
        big = os.path.join(self.remote, BIG_NAME)
        with open(big, "wb"):
            pass
        os.truncate(big, BIG_FILE_BYTES)
        os.chmod(big, 0o644)
        self.program = Program(dict(os.environ, HOME=self.home))

    def tearDown(self):
        self.program.stop()
        shutil.rmtree(self.home, ignore_errors=True)
        shutil.rmtree(self.remote, ignore_errors=True)

    def status(self, frame, text, timeout=20):
        return wait_for(f"the transfer row {text}", lambda: find(frame, pyatspi.ROLE_LABEL, text), timeout=timeout)

    def test_cancel_and_retry_a_running_download_from_its_row(self):
        frame = self.program.frame()
        wait_for("the local panel", lambda: cell(frame, "local.txt"))
        panels_e2e.FilePanelsEndToEnd.connect(self, frame)
        table = wait_for("the remote list", lambda: find(frame, pyatspi.ROLE_TABLE, "Remote files"))
        wait_for("the root listing", lambda: find(table, pyatspi.ROLE_TABLE_CELL, "tmp"), timeout=30)
        panels_e2e.FilePanelsEndToEnd.open_by_typing(self, frame, "tmp")
        wait_for("/tmp listed", lambda: find(frame, pyatspi.ROLE_LABEL, "/tmp"), timeout=30)
        panels_e2e.FilePanelsEndToEnd.open_by_typing(self, frame, os.path.basename(self.remote))

        # Ctrl+C on the remote row, Ctrl+V in the local panel: the download starts.
        x, y = centre(wait_for("the big file's row", lambda: cell(frame, BIG_NAME), timeout=30))
        xdotool("mousemove", x, y)
        xdotool("click", "1")
        xdotool("key", "ctrl+c")
        wait_for("the copy notice", lambda: find(frame, pyatspi.ROLE_LABEL, f"Copied: {BIG_NAME}"))
        local_tab = "💻 Local › " + os.path.basename(self.home)
        click(wait_for("the local tab", lambda: find(frame, pyatspi.ROLE_PUSH_BUTTON, local_tab)))
        x, y = centre(wait_for("the local row", lambda: cell(frame, "local.txt")))
        xdotool("mousemove", x, y)
        xdotool("click", "1")
        xdotool("key", "ctrl+v")

        target = os.path.join(self.home, BIG_NAME)
        self.status(frame, "Running")
        self.assertIsNotNone(find(frame, pyatspi.ROLE_LABEL, f"{os.path.join(self.remote, BIG_NAME)} → {target}"))
        self.assertIsNone(find(frame, pyatspi.ROLE_PUSH_BUTTON, "Retry"))
        time.sleep(0.3)
        screenshot(frame, "e2e_transfer_running.png")

        # The row's cancel button: the task fails as cancelled and offers a retry.
        click(find(frame, pyatspi.ROLE_PUSH_BUTTON, "Cancel"))
        self.status(frame, "Cancelled by user")
        self.assertIsNotNone(find(frame, pyatspi.ROLE_LABEL, "Failed"))
        self.assertIsNone(find(frame, pyatspi.ROLE_PUSH_BUTTON, "Cancel"))
        time.sleep(0.3)
        screenshot(frame, "e2e_transfer_cancelled.png")

        # The retry button runs it again.
        click(wait_for("the retry button", lambda: find(frame, pyatspi.ROLE_PUSH_BUTTON, "Retry")))
        self.status(frame, "Running")
        wait_for("the error gone", lambda: find(frame, pyatspi.ROLE_LABEL, "Cancelled by user") is None)
        self.assertIsNone(find(frame, pyatspi.ROLE_PUSH_BUTTON, "Retry"))
        wait_for("bytes arriving again", lambda: os.path.exists(target) and os.path.getsize(target) > 0, timeout=30)
        screenshot(frame, "e2e_transfer_retried.png")

        # Cancelled again, it stays stopped: once the program holds the file no
        # more, nothing of the run is left that could grow it.
        click(find(frame, pyatspi.ROLE_PUSH_BUTTON, "Cancel"))
        self.status(frame, "Cancelled by user")
        wait_for("the download's file closed", lambda: not holds_open(self.program.process.pid, target), timeout=30)
        size = os.path.getsize(target) if os.path.exists(target) else 0
        self.assertLess(size, BIG_FILE_BYTES)
        self.assertIsNotNone(find(frame, pyatspi.ROLE_LABEL, "Cancelled by user"))
        self.assertIsNone(find(frame, pyatspi.ROLE_PUSH_BUTTON, "Cancel"), "no run started again")
        self.assertEqual(os.path.getsize(target) if os.path.exists(target) else 0, size)


if __name__ == "__main__":
    unittest.main(verbosity=2, warnings="ignore")
