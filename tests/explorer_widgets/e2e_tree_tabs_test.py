#!/usr/bin/python3
"""The directory tree, the tab bar and the transfer panel of the real
sftp_prellix program, driven through the accessibility tree and real pointer
input against the loopback sshd: a server is connected, expanded in the tree,
a folder of it opens in a new tab, tabs are switched and closed. Screenshots
are kept as artifacts."""

import os
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "window"))
import e2e_window_test as window_e2e  # noqa: E402
from e2e_window_test import (SUCCESS, Program, click, find, find_all, screenshot, wait_for)  # noqa: E402

import pyatspi  # noqa: E402

# Where the expand arrow of a server row sits, from the row's left edge.
ARROW_X = 16


def local_tab_label():
    """The local panel starts in HOME/Downloads when it exists, else in HOME."""
    home = os.environ["HOME"]
    start = os.path.join(home, "Downloads")
    if not os.path.isdir(start):
        start = home
    return "💻 Local › " + (os.path.basename(start.rstrip("/")) or "Home")


LOCAL_TAB = local_tab_label()


def pointer_click(accessible, x=None, button=1):
    """A real click through the X server at x pixels from the accessible's
    left edge (its centre when x is None), at its vertical middle."""
    left, top, width, height = accessible.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    at_x = left + (width // 2 if x is None else x)
    subprocess.run(["xdotool", "mousemove", str(at_x), str(top + height // 2), "click", str(button)], check=True)


def active_chip(frame):
    return find(frame, pyatspi.ROLE_PUSH_BUTTON, description="Active tab")


class TreeTabsEndToEnd(window_e2e.WithSshd):
    def setUp(self):
        self.program = None

    def tearDown(self):
        if self.program:
            self.program.stop()

    def connect(self, frame):
        """Connects the sshd's password account through the connection
        dialog, as the window's own end-to-end test does."""
        user, password = window_e2e.ExplorerWindowEndToEnd.login(self)
        dialog = window_e2e.ExplorerWindowEndToEnd.open_dialog(self, self.program, frame)
        window_e2e.ExplorerWindowEndToEnd.fill_dialog(self, dialog, user, password)
        click(find(dialog, pyatspi.ROLE_PUSH_BUTTON, "Test Connection"))
        window_e2e.trust_new_host_keys(self.program, "the success banner",
                                       lambda: find(dialog, pyatspi.ROLE_LABEL, SUCCESS))
        click(wait_for("the dialog's Connect", lambda: find(dialog, pyatspi.ROLE_PUSH_BUTTON, "Connect")))
        return f"{user}@{self.sshd.info['host']}"

    def test_tree_opens_folders_in_tabs_and_tabs_switch_and_close(self):
        self.program = Program()
        frame = self.program.frame()
        wait_for("the empty tree", lambda: find(frame, pyatspi.ROLE_LABEL, "No connections"))
        wait_for("the empty transfer panel", lambda: find(frame, pyatspi.ROLE_LABEL, "No transfers"))
        self.assertIsNotNone(find(frame, pyatspi.ROLE_LABEL, "Transfers  (0 total)"))
        local = wait_for("the local tab", lambda: find(frame, pyatspi.ROLE_PUSH_BUTTON, LOCAL_TAB))
        self.assertEqual(active_chip(frame).name, LOCAL_TAB)

        name = self.connect(frame)
        server_tab = f"{name}: /"
        wait_for("the server's tab, active", lambda: active_chip(frame) and active_chip(frame).name == server_tab,
                 timeout=30)
        self.assertIsNotNone(find(frame, pyatspi.ROLE_PUSH_BUTTON, "New SFTP tab"))

        # The server row of the tree; its arrow lists "/" and shows its folders.
        server_row = wait_for("the server in the tree", lambda: find(frame, pyatspi.ROLE_TABLE_CELL, name))
        pointer_click(server_row, ARROW_X)
        etc = wait_for("the folder etc under the server", lambda: find(frame, pyatspi.ROLE_TABLE_CELL, "etc"),
                       timeout=20)
        time.sleep(0.4)
        screenshot(frame, "e2e_tree_expanded.png")

        # No tab of the server left: a click on a folder opens a new tab there.
        click(wait_for("the server tab's close button",
                       lambda: find(frame, pyatspi.ROLE_PUSH_BUTTON, f"Close {server_tab}")))
        wait_for("the server's tab closed", lambda: find(frame, pyatspi.ROLE_PUSH_BUTTON, server_tab) is None)
        self.assertEqual(active_chip(frame).name, LOCAL_TAB)
        pointer_click(etc, 120)
        etc_tab = f"{name}: etc"
        wait_for("a new tab at /etc, active", lambda: active_chip(frame) and active_chip(frame).name == etc_tab,
                 timeout=20)
        time.sleep(0.3)
        screenshot(frame, "e2e_tab_from_tree.png")

        # Switching: the local chip, then back.
        click(local)
        wait_for("the local tab active", lambda: active_chip(frame).name == LOCAL_TAB)
        click(find(frame, pyatspi.ROLE_PUSH_BUTTON, etc_tab))
        wait_for("the /etc tab active again", lambda: active_chip(frame).name == etc_tab)

        # "New SFTP tab" opens the first server at the active tab's folder;
        # the middle button closes it again.
        click(find(frame, pyatspi.ROLE_PUSH_BUTTON, "New SFTP tab"))
        wait_for("two tabs at /etc", lambda: len(find_all(frame, pyatspi.ROLE_PUSH_BUTTON, etc_tab)) == 2)
        newest = find_all(frame, pyatspi.ROLE_PUSH_BUTTON, etc_tab)[-1]
        pointer_click(newest, button=2)
        wait_for("one tab at /etc", lambda: len(find_all(frame, pyatspi.ROLE_PUSH_BUTTON, etc_tab)) == 1)

        # The close button of the last one leaves the local tab alone, active.
        click(find(frame, pyatspi.ROLE_PUSH_BUTTON, f"Close {etc_tab}"))
        wait_for("only the local tab", lambda: find(frame, pyatspi.ROLE_PUSH_BUTTON, etc_tab) is None)
        self.assertEqual(active_chip(frame).name, LOCAL_TAB)
        screenshot(frame, "e2e_tabs_closed.png")

        # The header folds the transfer panel away and back.
        header = find(frame, pyatspi.ROLE_LABEL, "Transfers  (0 total)")
        pointer_click(header)
        wait_for("the list folded", lambda: find(frame, pyatspi.ROLE_LABEL, "No transfers") is None)
        screenshot(frame, "e2e_transfers_collapsed.png")
        pointer_click(header)
        wait_for("the list back", lambda: find(frame, pyatspi.ROLE_LABEL, "No transfers"))


if __name__ == "__main__":
    unittest.main(verbosity=2, warnings="ignore")
