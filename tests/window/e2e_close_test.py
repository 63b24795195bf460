#!/usr/bin/python3
"""Closing the real sftp_prellix window as a window manager does (a
WM_DELETE_WINDOW message) ends the program, also after type-ahead in either
file list: with the list's search field still up, and after Escape hid it."""

import os
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from e2e_desktop import (Program, WithSshd, centre, connect_with_password, find, pyatspi, showing,  # noqa: E402
                         wait_for, xdotool)


def search_field(program):
    """The list's search field: a popup window of its own holding a text entry."""
    return [child for child in program.app() if child is not None and child.getRole() == pyatspi.ROLE_WINDOW and
            showing(child) and find(child, pyatspi.ROLE_TEXT)]


class CloseAfterTypeAhead(WithSshd):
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

    def test_the_window_closes_after_type_ahead(self):
        cases = [
            # list, whose first row to wait for, typed, Escape before the close
            ("Local files", "alpha.txt", "be", True),
            ("Local files", "alpha.txt", "be", False),
            ("Remote files", "tmp", "tm", True),
            ("Remote files", "tmp", "tm", False),
        ]
        for table_name, row, typed, escape in cases:
            with self.subTest(list=table_name, escape=escape):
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
                # With no window manager the keyboard follows the pointer once a dialog has gone.
                xdotool("mousemove", *centre(table))
                table.queryComponent().grabFocus()
                wait_for("the list focused", lambda: table.getState().contains(pyatspi.STATE_FOCUSED))
                xdotool("type", "--delay", "60", typed)
                wait_for("the search field", lambda: search_field(self.program), timeout=5)
                if escape:
                    xdotool("key", "Escape")
                    wait_for("the search field gone", lambda: not search_field(self.program), timeout=5)
                self.assertEqual(self.program.close(), 0)


if __name__ == "__main__":
    unittest.main(verbosity=2)
