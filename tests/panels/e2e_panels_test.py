#!/usr/bin/python3
"""The two file panels of the real sftp_prellix program, driven through the
accessibility tree and real pointer input (xdotool): rename and delete through
the context menu, Ctrl+C / Ctrl+V between a remote tab and the local tab,
type-ahead and Enter to open folders, entries dragged between the panels by
resting on the other tab's chip on the way, and files dragged from a desktop
file manager onto the remote list. Screenshots of both panels are kept."""

import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "window"))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import e2e_window_test as window_e2e  # noqa: E402
from e2e_desktop import (active_tab, any_named, cell, centre, drag_along, press_and_start_drag, rest_on,  # noqa: E402,F401
                         stable_extents, xdotool)
from e2e_window_test import (DIALOG, SUCCESS, Program, click, find, find_all, pyatspi, screenshot,  # noqa: E402
                             type_into, wait_for)

HERE = os.path.dirname(os.path.abspath(__file__))


class FilePanelsEndToEnd(window_e2e.WithSshd):
    def setUp(self):
        self.require_password_account()
        self.home = tempfile.mkdtemp(prefix="prellix-e2e-home-")
        # Near the top of /tmp's folders, where a user would find it.
        self.remote = tempfile.mkdtemp(prefix="000-prellix-e2e-", dir="/tmp")
        os.chmod(self.remote, 0o777)
        for name in ("remote-a.txt", "remote-b.txt"):
            with open(os.path.join(self.remote, name), "w") as out:
                out.write(f"content of {name}\n")
        for name in ("e2e-local.txt", "dragged-up.txt"):
            with open(os.path.join(self.home, name), "w") as out:
                out.write(f"local content of {name}\n")
        self.desktop = tempfile.mkdtemp(prefix="prellix-e2e-desktop-")
        with open(os.path.join(self.desktop, "from-desktop.txt"), "w") as out:
            out.write("dragged from the desktop\n")
        self.program = Program(dict(os.environ, HOME=self.home))
        self.helpers = []

    def tearDown(self):
        self.program.stop()
        for helper in self.helpers:
            helper.kill()
            helper.wait()
        for folder in (self.home, self.remote, self.desktop):
            shutil.rmtree(folder, ignore_errors=True)

    def connect(self, frame):
        info = self.sshd.info
        click(wait_for("the toolbar's Connect", lambda: find(frame, pyatspi.ROLE_PUSH_BUTTON, "Connect")))
        dialog = self.program.dialog(DIALOG)
        window_e2e.ExplorerWindowEndToEnd.fill_dialog(self, dialog, info["passwordUser"], info["password"])
        click(find(dialog, pyatspi.ROLE_PUSH_BUTTON, "Test Connection"))
        window_e2e.trust_new_host_keys(self.program, "the success banner",
                                       lambda: find(dialog, pyatspi.ROLE_LABEL, SUCCESS))
        click(wait_for("the dialog's Connect", lambda: find(dialog, pyatspi.ROLE_PUSH_BUTTON, "Connect")))

    def open_by_typing(self, frame, name):
        """Type-ahead jumps to the folder; Enter opens it."""
        table = wait_for("the remote list", lambda: find(frame, pyatspi.ROLE_TABLE, "Remote files"))
        table.queryComponent().grabFocus()
        xdotool("type", "--delay", "60", name)
        xdotool("key", "Escape")
        xdotool("key", "Return")

    def context_menu(self, frame, row_name, entry):
        x, y = centre(wait_for(f"the row {row_name}", lambda: cell(frame, row_name)))
        xdotool("mousemove", x, y)
        xdotool("click", "3")
        item = wait_for(f"the menu entry {entry}", lambda: any_named(self.program.app(), entry))
        click(item)

    def open_bookmark(self, frame, accessible_name):
        click(wait_for("the bookmarks header", lambda: any_named(frame, "BOOKMARKS")))
        dialog = self.program.dialog("Bookmarks")
        row = wait_for(f"the bookmark {accessible_name}", lambda: any_named(dialog, accessible_name))
        x, y = centre(row)
        xdotool("mousemove", x, y)
        xdotool("click", "1")

    def test_menu_keys_and_drops_on_both_panels(self):
        program = self.program
        frame = program.frame()
        wait_for("the local file", lambda: cell(frame, "e2e-local.txt"))
        home_name = os.path.basename(self.home)
        click(find(frame, pyatspi.ROLE_PUSH_BUTTON, "Bookmark this folder"))
        wait_for("the bookmark notice", lambda: find(frame, pyatspi.ROLE_LABEL, "Folder bookmarked"))
        screenshot(frame, "e2e_local_panel.png")

        self.connect(frame)
        table = wait_for("the remote list", lambda: find(frame, pyatspi.ROLE_TABLE, "Remote files"))
        wait_for("the root listing", lambda: find(table, pyatspi.ROLE_TABLE_CELL, "tmp"), timeout=30)
        # Below the transfer panel's edge on a 720-pixel window: reached by typing, as a user would.
        self.open_by_typing(frame, "tmp")
        remote_name = os.path.basename(self.remote)
        wait_for("/tmp listed", lambda: find(frame, pyatspi.ROLE_LABEL, "/tmp"), timeout=30)
        self.open_by_typing(frame, remote_name)
        wait_for("the remote folder", lambda: cell(frame, "remote-a.txt"), timeout=30)
        click(find(frame, pyatspi.ROLE_PUSH_BUTTON, "Bookmark this folder"))

        # Rename and delete through the context menu.
        self.context_menu(frame, "remote-a.txt", "Rename")
        dialog = program.dialog("Rename")
        type_into(dialog, "New name", "renamed.txt")
        click(find(dialog, pyatspi.ROLE_PUSH_BUTTON, "Rename"))
        wait_for("the renamed row", lambda: cell(frame, "renamed.txt"), timeout=20)
        self.assertTrue(os.path.exists(os.path.join(self.remote, "renamed.txt")))
        # The keyboard: Up takes the selection along, Delete asks about the row now
        # selected, and Enter in the question cancels.
        x, y = centre(cell(frame, "renamed.txt"))
        xdotool("mousemove", x, y)
        xdotool("click", "1")
        xdotool("key", "Up")
        xdotool("key", "Delete")
        dialog = program.dialog("Confirm Delete")
        self.assertIsNotNone(find(dialog, pyatspi.ROLE_LABEL, 'Are you sure you want to delete "remote-b.txt"?'))
        xdotool("key", "Return")
        wait_for("the question answered", lambda: program.showing_dialog("Confirm Delete") is None)
        self.context_menu(frame, "remote-b.txt", "Delete")
        dialog = program.dialog("Confirm Delete")
        self.assertIsNotNone(find(dialog, pyatspi.ROLE_LABEL, 'Are you sure you want to delete "remote-b.txt"?'))
        click(find(dialog, pyatspi.ROLE_PUSH_BUTTON, "Delete"))
        wait_for("the row gone", lambda: cell(frame, "remote-b.txt") is None, timeout=20)
        self.assertFalse(os.path.exists(os.path.join(self.remote, "remote-b.txt")))

        # Ctrl+C on the remote tab, Ctrl+V on the local tab: a download.
        x, y = centre(cell(frame, "renamed.txt"))
        xdotool("mousemove", x, y)
        xdotool("click", "1")
        xdotool("key", "ctrl+c")
        wait_for("the copy notice", lambda: find(frame, pyatspi.ROLE_LABEL, "Copied: renamed.txt"))
        screenshot(frame, "e2e_remote_panel.png")
        self.open_bookmark(frame, f"Local {home_name}")
        wait_for("the local panel", lambda: cell(frame, "e2e-local.txt"))
        time.sleep(0.5)
        xdotool("key", "ctrl+v")
        wait_for("the downloaded file", lambda: os.path.exists(os.path.join(self.home, "renamed.txt")), timeout=30)
        wait_for("its row", lambda: cell(frame, "renamed.txt"), timeout=20)

        # Ctrl+C on the local tab, Ctrl+V on the remote tab: an upload.
        x, y = centre(cell(frame, "e2e-local.txt"))
        xdotool("mousemove", x, y)
        xdotool("click", "1")
        xdotool("key", "ctrl+c")
        wait_for("the local copy notice", lambda: find(frame, pyatspi.ROLE_LABEL, "Copied 1 item(s) from Local"))
        self.open_bookmark(frame, f"127.0.0.1 {remote_name}")
        x, y = centre(wait_for("the remote list again", lambda: cell(frame, "renamed.txt"), timeout=20))
        xdotool("mousemove", x, y)
        xdotool("click", "1")
        xdotool("key", "ctrl+v")
        wait_for("the uploaded file", lambda: os.path.exists(os.path.join(self.remote, "e2e-local.txt")), timeout=30)

        # Files dragged from the desktop's file manager upload like a local
        # drop. Resting on the local tab's chip on the way does not switch
        # tabs: only our own entries spring a tab open.
        remote_tab = active_tab(frame)
        local_tab_name = f"💻 Local › {home_name}"
        local_chip = centre(find(frame, pyatspi.ROLE_PUSH_BUTTON, local_tab_name))
        source = subprocess.Popen(["/usr/bin/python3", os.path.join(HERE, "desktop_drag_source.py"),
                                   os.path.join(self.desktop, "from-desktop.txt")], stdout=subprocess.PIPE, text=True)
        self.helpers.append(source)
        _, sx, sy = source.stdout.readline().split()
        table = find(frame, pyatspi.ROLE_TABLE, "Remote files")
        tx, ty, tw, th = table.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        drag_along([(int(sx), int(sy)), (*local_chip, 1.5), (tx + tw // 2, ty + th - 60)])
        self.assertEqual(active_tab(frame), remote_tab)
        wait_for("the dropped file uploaded",
                 lambda: os.path.exists(os.path.join(self.remote, "from-desktop.txt")), timeout=30)
        wait_for("its row", lambda: cell(frame, "from-desktop.txt"), timeout=20)

        # A remote row dragged to the local tab's chip: resting there opens
        # the local panel, where the drop downloads it; and back.
        self.drag_via_chip(frame, "from-desktop.txt", local_tab_name, "Local files")
        wait_for("the dragged file downloaded",
                 lambda: os.path.exists(os.path.join(self.home, "from-desktop.txt")), timeout=30)
        wait_for("its local row", lambda: cell(frame, "from-desktop.txt"), timeout=20)
        self.drag_via_chip(frame, "dragged-up.txt", remote_tab, "Remote files")
        wait_for("the dragged file uploaded",
                 lambda: os.path.exists(os.path.join(self.remote, "dragged-up.txt")), timeout=30)
        wait_for("its remote row", lambda: cell(frame, "dragged-up.txt"), timeout=20)

    def drag_via_chip(self, frame, row_name, tab_name, target_list):
        """Presses on a row, rests on a tab's chip until its tab opens, and
        drops below the rows of the list that tab shows."""
        left, top, width, height = stable_extents(wait_for(f"the row {row_name}", lambda: cell(frame, row_name)))
        x, y = left + width // 2, top + height // 2
        chip = centre(find(frame, pyatspi.ROLE_PUSH_BUTTON, tab_name))
        press_and_start_drag(x, y)
        try:
            rest_on(*chip)
            wait_for(f"{tab_name} opened by the resting drag", lambda: active_tab(frame) == tab_name, timeout=10)
            table = wait_for(f"the list {target_list}", lambda: find(frame, pyatspi.ROLE_TABLE, target_list))
            tx, ty, tw, th = table.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
            rest_on(tx + tw // 2, ty + th - 60)
        finally:
            xdotool("mouseup", "1")


if __name__ == "__main__":
    unittest.main(verbosity=2, warnings="ignore")
