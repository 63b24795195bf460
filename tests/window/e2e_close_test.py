#!/usr/bin/python3
"""Closing the real sftp_prellix window as a window manager does (a
WM_DELETE_WINDOW message) ends the program, also after type-ahead in either
file list, with the list's search field still up or after Escape hid it, and
with a row's menu open."""

import os
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from e2e_desktop import (Program, WithSshd, any_named, cell, centre, connect_with_password, find, pyatspi,  # noqa: E402
                         showing, wait_for, xdotool)


def search_field(program):
    """The list's search field: a popup window of its own holding a text entry."""
    return [child for child in program.app() if child is not None and child.getRole() == pyatspi.ROLE_WINDOW and
            showing(child) and find(child, pyatspi.ROLE_TEXT)]


class CloseWithPopups(WithSshd):
    def setUp(self):
        self.home = tempfile.mkdtemp(prefix="prellix-close-home-")
        for name in ("alpha.txt", "beta.txt"):
            with open(os.path.join(self.home, name), "w") as out:
                out.write(f"{name}\n")
        self.program = None

    def tearDown(self):
        if self.program:
            self.program.stop()
        shutil.rmtree(self.home, ignore_errors=True)

    def test_the_window_closes_whatever_popup_is_up(self):
        cases = [
            # list, a row of it, what is up when the close comes
            ("Local files", "alpha.txt", "search field"),
            ("Local files", "alpha.txt", "search field dismissed"),
            ("Local files", "alpha.txt", "row menu"),
            ("Remote files", "tmp", "search field"),
            ("Remote files", "tmp", "search field dismissed"),
        ]
        for table_name, row, state in cases:
            with self.subTest(list=table_name, state=state):
                if table_name == "Remote files":
                    self.require_password_account()
                if self.program:
                    self.program.stop()
                self.program = Program(dict(os.environ, HOME=self.home))
                frame = self.program.frame()
                if table_name == "Remote files":
                    connect_with_password(self.program, frame, self.sshd.info)
                table = wait_for("the list", lambda: find(frame, pyatspi.ROLE_TABLE, table_name), timeout=30)
                wait_for(f"the row {row}", lambda: find(table, pyatspi.ROLE_TABLE_CELL, row), timeout=30)
                if state == "row menu":
                    xdotool("mousemove", *centre(cell(frame, row)), "click", 3)
                    wait_for("the row's menu", lambda: any_named(self.program.app(), "Rename"))
                else:
                    # With no window manager the keyboard follows the pointer once a dialog has gone.
                    xdotool("mousemove", *centre(table))
                    table.queryComponent().grabFocus()
                    wait_for("the list focused", lambda: table.getState().contains(pyatspi.STATE_FOCUSED))
                    xdotool("type", "--delay", "60", row[:2])
                    wait_for("the search field", lambda: search_field(self.program), timeout=5)
                if state == "search field dismissed":
                    xdotool("key", "Escape")
                    wait_for("the search field gone", lambda: not search_field(self.program), timeout=5)
                self.assertEqual(self.program.close(), 0)


if __name__ == "__main__":
    unittest.main(verbosity=2)
