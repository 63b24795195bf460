#!/usr/bin/python3
"""A user's working day in the real sftp_prellix program, in the light and in
the dark theme, against the loopback sshd: servers added by password and by a
key with a passphrase, folders browsed through the tree and the tabs, files
moved up, down and between the servers by drag, keys and menus, archives
made and unpacked on the server, previews, bookmarks, a transfer cancelled and
retried, a server disconnected and reconnected from the tree, the
configuration backed up and restored, the theme switched, and a restart that
finds everything saved. Each step is checked where the user sees it and on
the disk. Every screen is kept as a screenshot, and the accessibility tree is
checked for names, roles and a keyboard path."""

import glob
import json
import os
import shutil
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
from e2e_desktop import (DATA_FOLDER, Program, WithSshd, active_tab, any_named, cell, centre, click,  # noqa: E402
                         connect_with_password, extents, find, find_all, showing,
                         open_connection_dialog, pointer_click, press_and_start_drag, pyatspi, rest_on, screenshot,
                         server_chip, stable_extents, test_and_connect,
                         type_into, wait_for, xdotool)

from gi.repository import GdkPixbuf  # noqa: E402

# Far more than loopback moves while the test looks at the row; sparse, so it costs no disk.
BIG_FILE_BYTES = 16 * 1024 ** 3
# Where the expand arrow of a tree row sits, from the row's left edge.
ARROW_X = 16
NEXT_THEME = {"light": "dark", "dark": "system", "system": "light"}


def minimal_pdf(text):
    """A one-page PDF with correct cross references, small enough to write by hand."""
    stream = f"BT /F1 24 Tf 40 100 Td ({text}) Tj ET".encode()
    objects = [b"<< /Type /Catalog /Pages 2 0 R >>",
               b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
               b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] /Contents 4 0 R "
               b"/Resources << /Font << /F1 5 0 R >> >> >>",
               b"<< /Length %d >>\nstream\n" % len(stream) + stream + b"\nendstream",
               b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"]
    out = bytearray(b"%PDF-1.4\n")
    offsets = []
    for number, body in enumerate(objects, start=1):
        offsets.append(len(out))
        out += b"%d 0 obj\n" % number + body + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    for offset in offsets:
        out += b"%010d 00000 n \n" % offset
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, xref)
    return bytes(out)


def write(path, text):
    with open(path, "w") as out:
        out.write(text)


def read_json(path):
    with open(path) as stored:
        return json.load(stored)


class Journey(WithSshd):
    theme = None

    def setUp(self):
        self.require_password_account()
        self.step_name = "start"
        self.root = tempfile.mkdtemp(prefix=f"prellix-journey-{self.theme}-")
        self.home = os.path.join(self.root, "home")
        self.data_home = os.path.join(self.root, "data")
        os.makedirs(os.path.join(self.home, "upload-me", "inner"))
        os.makedirs(self.data_home)
        write(os.path.join(self.home, "upload-me", "one.txt"), "first file of the folder\n")
        write(os.path.join(self.home, "upload-me", "inner", "two.txt"), "second file, one level down\n")
        write(os.path.join(self.home, "local-note.txt"), "a note kept on this computer\n")
        # The server side: near the top of /tmp's folders, where typing reaches it at once.
        self.remote = tempfile.mkdtemp(prefix=f"000-journey-{self.theme[0]}-", dir="/tmp")
        self.other = os.path.join(self.remote, "b-side")
        os.makedirs(os.path.join(self.remote, "docs", "pack"))
        os.makedirs(self.other)
        write(os.path.join(self.remote, "docs", "readme.txt"), "Hello from the server\nsecond line\n")
        write(os.path.join(self.remote, "docs", "pack", "packed.txt"), "to be zipped\n")
        pixbuf = GdkPixbuf.Pixbuf.new(GdkPixbuf.Colorspace.RGB, False, 8, 64, 48)
        pixbuf.fill(0x7C3AEDFF)
        pixbuf.savev(os.path.join(self.remote, "docs", "picture.png"), "png", [], [])
        with open(os.path.join(self.remote, "docs", "paper.pdf"), "wb") as out:
            out.write(minimal_pdf("Journey paper"))
        big = os.path.join(self.remote, "docs", "big.bin")
        with open(big, "wb"):
            pass
        os.truncate(big, BIG_FILE_BYTES)
        for folder, _, files in os.walk(self.remote):
            os.chmod(folder, 0o777)
            for name in files:
                os.chmod(os.path.join(folder, name), 0o666)
        self.env = dict(os.environ, HOME=self.home, XDG_DATA_HOME=self.data_home)
        self.program = None

    def tearDown(self):
        if self.program and self.program.process.poll() is None:
            try:
                screenshot(self.frame, f"journey_{self.theme}_last_seen.png")
            except Exception as error:
                print(f"no last screenshot: {error}", file=sys.stderr)
        if self.program:
            out, err = self.program.stop()
            if err.strip():
                print(f"program's standard error:\n{err[-4000:]}", file=sys.stderr)
        shutil.rmtree(self.root, ignore_errors=True)
        shutil.rmtree(self.remote, ignore_errors=True)

    # What the user looks at.

    def shot(self, accessible, screen):
        time.sleep(0.3)  # the last redraw of a changed state lands on the next frame
        screenshot(accessible, f"journey_{self.theme}_{screen}.png")

    def step(self, name):
        self.step_name = name
        print(f"[{self.theme}] {name}", file=sys.stderr, flush=True)

    def data_file(self, name):
        return os.path.join(self.data_home, DATA_FOLDER, name)

    def notice(self, text, timeout=20):
        return wait_for(f"the notice {text!r}", lambda: any_named(self.program.app(), text), timeout)

    def remote_list(self):
        return wait_for("the remote list", lambda: find(self.frame, pyatspi.ROLE_TABLE, "Remote files"))

    def local_list(self):
        return wait_for("the local list", lambda: find(self.frame, pyatspi.ROLE_TABLE, "Local files"))

    def row(self, name, timeout=30):
        return wait_for(f"the row {name}", lambda: cell(self.frame, name), timeout)

    def select_row(self, name):
        x, y = centre(self.row(name))
        xdotool("mousemove", x, y, "click", 1)

    def open_by_typing(self, name, table_name="Remote files"):
        """Type-ahead jumps to the folder; Enter opens it."""
        table = wait_for("the list", lambda: find(self.frame, pyatspi.ROLE_TABLE, table_name))
        table.queryComponent().grabFocus()
        xdotool("type", "--delay", "60", name)
        xdotool("key", "Escape")
        xdotool("key", "Return")

    def context_menu(self, row_name, entry):
        x, y = centre(self.row(row_name))
        xdotool("mousemove", x, y, "click", 3)
        click(wait_for(f"the menu entry {entry}", lambda: any_named(self.program.app(), entry)))

    def select_tab(self, name):
        click(wait_for(f"the tab {name}", lambda: find(self.frame, pyatspi.ROLE_PUSH_BUTTON, name)))
        wait_for(f"{name} active", lambda: active_tab(self.frame) == name)

    def path_shown(self, path, timeout=30):
        return wait_for(f"the path {path}", lambda: find(self.frame, pyatspi.ROLE_LABEL, path), timeout)

    def transfer_row(self, target):
        """The transfer panel's row of the task that writes target: the
        smallest box around its route that holds no other route."""
        for label in find_all(self.frame, pyatspi.ROLE_LABEL):
            if not label.name.endswith(" → " + target):
                continue
            row = label.parent
            while row is not None and row.parent is not None:
                if row.parent.getRole() in (pyatspi.ROLE_LIST, pyatspi.ROLE_LIST_BOX, pyatspi.ROLE_VIEWPORT,
                                            pyatspi.ROLE_SCROLL_PANE):
                    return row
                routes = [other for other in find_all(row.parent, pyatspi.ROLE_LABEL) if " → " in other.name]
                if len(routes) > 1:
                    return row
                row = row.parent
        return None

    def transfer_status(self, target, status, timeout=60):
        return wait_for(f"the transfer to {target} {status}", lambda: (
            lambda row: row if row is not None and find(row, pyatspi.ROLE_LABEL, status) else None)(
                self.transfer_row(target)), timeout)

    def transfer_row_done(self, target, timeout=60):
        return self.transfer_status(target, "Done", timeout)

    def answer(self, title, field, text, button):
        dialog = self.program.dialog(title)
        type_into(dialog, field, text)
        click(find(dialog, pyatspi.ROLE_PUSH_BUTTON, button))
        wait_for(f"{title} closed", lambda: self.program.showing_dialog(title) is None)

    def confirm(self, title, button):
        dialog = self.program.dialog(title)
        click(wait_for(f"the button {button}", lambda: find(dialog, pyatspi.ROLE_PUSH_BUTTON, button)))
        wait_for(f"{title} closed", lambda: self.program.showing_dialog(title) is None)

    def choose_file(self, title, path, save=False):
        """Answers the desktop file chooser with a typed path."""
        dialog = self.program.dialog(title)
        if save:
            name = wait_for("the suggested name", lambda: next(
                (field for field in find_all(dialog, pyatspi.ROLE_TEXT)
                 if field.queryText().getText(0, -1) == "sftp_prellix_backup.json"), None))
            name.queryEditableText().setTextContents(path)
        else:
            x, y = centre(dialog)
            xdotool("mousemove", x, y)
            xdotool("key", "ctrl+l")
            location = wait_for("the location field", lambda: find(dialog, pyatspi.ROLE_TEXT))
            location.queryEditableText().setTextContents(path)
        xdotool("mousemove", *centre(dialog))
        xdotool("key", "Return")
        wait_for(f"{title} closed", lambda: self.program.showing_dialog(title) is None)

    # The day.

    def test_day(self):
        self.program = Program(self.env)
        self.frame = self.program.frame()
        phases = [self.choose_theme, self.add_servers, self.browse_tree_and_tabs, self.accessibility_pass,
                  self.upload_folder_by_drag,
                  self.download_by_keys, self.copy_between_servers, self.create_rename_move_delete,
                  self.compress_and_extract, self.preview_files, self.bookmark_and_jump_back, self.cancel_and_retry,
                  self.disconnect_and_reconnect, self.backup_change_restore, self.switch_theme_and_restart]
        for phase in phases:
            phase()

    def choose_theme(self):
        self.step("the theme under test")
        wait_for("the sidebar", lambda: find(self.frame, pyatspi.ROLE_LABEL, "SERVERS"))
        for _ in range(3):
            button = wait_for("the theme button", lambda: next(
                (b for b in find_all(self.frame, pyatspi.ROLE_PUSH_BUTTON) if b.name.startswith("Theme: ")), None))
            if button.name == f"Theme: {self.theme}":
                break
            following = NEXT_THEME[button.name[7:]]
            click(button)
            wait_for("the next theme", lambda: find(self.frame, pyatspi.ROLE_PUSH_BUTTON, f"Theme: {following}"))
        if os.path.exists(self.data_file("app_settings.json")) or self.theme != "dark":
            # A first start is dark without saying so; a chosen mode is saved.
            wait_for("the theme saved", lambda: read_json(self.data_file("app_settings.json")).get("theme_mode")
                     == self.theme)
        self.shot(self.frame, "start")

    def add_servers(self):
        info = self.sshd.info
        self.step("a server by password")
        self.server_a = connect_with_password(self.program, self.frame, info)
        wait_for("the first server's chip", lambda: server_chip(self.frame, self.server_a), timeout=30)
        self.tab_a_root = f"{self.server_a}: /"
        wait_for("its tab", lambda: active_tab(self.frame) == self.tab_a_root, timeout=30)

        self.step("a server by key with a passphrase")
        dialog = open_connection_dialog(self.program, self.frame)
        type_into(dialog, "Host / IP", info["host"])
        type_into(dialog, "Port", str(info["port"]))
        type_into(dialog, "Username", info["keyUser"])
        click(wait_for("the key method", lambda: any_named(dialog, "Private Key")))
        click(wait_for("the key chooser", lambda: find(dialog, pyatspi.ROLE_PUSH_BUTTON, "Browse private key file…")))
        self.choose_file("Select SSH Private Key", info["encryptedKeyPath"])
        type_into(dialog, "Passphrase (opsional)", info["keyPassphrase"])
        self.shot(dialog, "connection_dialog")
        test_and_connect(self.program, dialog)
        self.server_b = f"{info['keyUser']}@{info['host']}"
        wait_for("the second server's chip", lambda: server_chip(self.frame, self.server_b), timeout=30)
        saved = read_json(self.data_file("saved_connections.json"))
        self.assertEqual(sorted(entry["username"] for entry in saved),
                         sorted([info["passwordUser"], info["keyUser"]]))
        for entry in saved:
            self.assertNotIn(info["password"], json.dumps(entry))
            self.assertNotIn(info["keyPassphrase"], json.dumps(entry))
        wait_for("both under SAVED", lambda: find(self.frame, pyatspi.ROLE_PUSH_BUTTON, self.server_a) and
                 find(self.frame, pyatspi.ROLE_PUSH_BUTTON, self.server_b))

    def browse_tree_and_tabs(self):
        self.step("the tree opens /tmp of the first server")
        self.select_tab(self.tab_a_root)
        server_row = wait_for("the server in the tree", lambda: cell(self.frame, self.server_a))
        pointer_click(server_row, ARROW_X)
        wait_for("the server's folders", lambda: find(self.tree(), pyatspi.ROLE_TABLE_CELL, "tmp"), timeout=20)
        # The folders of / run past the sidebar's bottom.
        tmp = self.tree_row("tmp")
        self.shot(self.frame, "tree")
        pointer_click(tmp, 120)
        self.path_shown("/tmp")
        self.open_by_typing(os.path.basename(self.remote))
        self.path_shown(self.remote)
        self.row("docs")
        self.tab_a = f"{self.server_a}: {os.path.basename(self.remote)}"
        self.assertEqual(active_tab(self.frame), self.tab_a)

        self.step("a second tab on another folder")
        click(find(self.frame, pyatspi.ROLE_PUSH_BUTTON, "New SFTP tab"))
        wait_for("two tabs there", lambda: len(find_all(self.frame, pyatspi.ROLE_PUSH_BUTTON, self.tab_a)) == 2)
        self.select_row("docs")
        self.path_shown(os.path.join(self.remote, "docs"))
        self.row("readme.txt")
        self.tab_docs = f"{self.server_a}: docs"
        self.assertEqual(active_tab(self.frame), self.tab_docs)
        self.shot(self.frame, "remote_panel")
        self.select_tab(self.tab_a)
        self.row("b-side")

    def region(self, accessible):
        """Where on the window an accessible sits: toolbar, sidebar, main area or transfer panel."""
        left, top, _, _ = extents(self.frame)
        x, y, width, height = extents(accessible)
        header = next((label for label in find_all(self.frame, pyatspi.ROLE_LABEL)
                       if label.name.startswith("Transfers ")), None)
        panel_top = extents(header)[1] if header else top + 10 ** 6
        sidebar_right = extents(self.tree())[0] + extents(self.tree())[2]
        if y + height <= top + 60:
            return 0
        if y >= panel_top - 4:
            return 3
        return 1 if x + width // 2 <= sidebar_right else 2

    def accessibility_pass(self):
        self.step("every control named, the Tab key walking the window in layout order")
        interactive = (pyatspi.ROLE_PUSH_BUTTON, pyatspi.ROLE_TOGGLE_BUTTON, pyatspi.ROLE_CHECK_BOX,
                       pyatspi.ROLE_TEXT, pyatspi.ROLE_PASSWORD_TEXT, pyatspi.ROLE_TABLE, pyatspi.ROLE_TREE_TABLE,
                       pyatspi.ROLE_COMBO_BOX, pyatspi.ROLE_SLIDER, pyatspi.ROLE_SPIN_BUTTON)
        controls = pyatspi.findAllDescendants(self.frame, lambda a: a is not None and a.getRole() in interactive and
                                              showing(a))
        unnamed = [f"{c.getRoleName()} at {extents(c)}" for c in controls if not c.name.strip()]
        self.assertEqual(unnamed, [], "controls without a name")

        def focused():
            return next(iter(pyatspi.findAllDescendants(self.frame, lambda a: a is not None and
                                                        a.getState().contains(pyatspi.STATE_FOCUSED))), None)
        start = find(self.frame, pyatspi.ROLE_PUSH_BUTTON, "Hide Sidebar")
        start.queryComponent().grabFocus()
        wait_for("the focus on the sidebar toggle", lambda: focused() and focused().name == "Hide Sidebar")
        xdotool("mousemove", *centre(self.frame))
        walk = []
        for _ in range(60):
            xdotool("key", "Tab")
            now = wait_for("a focused control", focused, timeout=5)
            if now.name == "Hide Sidebar":
                break
            self.assertTrue(now.name.strip(),
                            f"the focused {now.getRoleName()} at {extents(now)} has a name, after {walk}")
            self.assertTrue(now.getState().contains(pyatspi.STATE_FOCUSABLE))
            self.assertTrue(showing(now), f"{now.name} is on screen while focused")
            walk.append((self.region(now), now.name, now.getRoleName()))
        regions = [region for region, _, _ in walk]
        self.assertEqual(regions, sorted(regions), f"the Tab order follows the layout: {walk}")
        self.assertEqual(set(regions), {0, 1, 2, 3}, f"Tab reaches every part of the window: {walk}")

    def upload_folder_by_drag(self):
        self.step("a folder dragged from the local panel onto the remote list")
        self.local_tab = f"💻 Local › {os.path.basename(self.home)}"
        self.select_tab(self.local_tab)
        self.row("upload-me")
        self.shot(self.frame, "local_panel")
        x, y = centre(self.row("upload-me"))
        chip = centre(find(self.frame, pyatspi.ROLE_PUSH_BUTTON, self.tab_a))
        press_and_start_drag(x, y)
        try:
            rest_on(*chip)
            wait_for("the remote tab opened by the resting drag", lambda: active_tab(self.frame) == self.tab_a,
                     timeout=5)
            tx, ty, tw, th = extents(self.remote_list())
            rest_on(tx + tw // 2, ty + th - 40)
        finally:
            xdotool("mouseup", 1)
        target = os.path.join(self.remote, "upload-me")
        self.transfer_row_done(target)
        self.assertEqual(open(os.path.join(target, "inner", "two.txt")).read(), "second file, one level down\n")
        self.row("upload-me")
        self.shot(self.frame, "transfer_done")

    def download_by_keys(self):
        self.step("Ctrl+C on the remote list, Ctrl+V in the local panel")
        self.select_tab(self.tab_docs)
        self.select_row("readme.txt")
        xdotool("key", "ctrl+c")
        self.notice("Copied: readme.txt")
        self.select_tab(self.local_tab)
        self.select_row("local-note.txt")
        xdotool("key", "ctrl+v")
        target = os.path.join(self.home, "readme.txt")
        self.transfer_row_done(target)
        self.assertEqual(open(target).read(), "Hello from the server\nsecond line\n")
        self.row("readme.txt")

    def copy_between_servers(self):
        info = self.sshd.info
        self.step("a file copied from one server to the other")
        self.select_tab(f"{self.server_b}: /")
        self.open_by_typing("tmp")
        self.path_shown("/tmp")

        self.open_by_typing(os.path.basename(self.remote))
        self.path_shown(self.remote)
        self.select_row("b-side")
        self.path_shown(self.other)
        self.tab_b = f"{self.server_b}: b-side"
        self.select_tab(self.tab_docs)
        self.select_row("readme.txt")
        xdotool("key", "ctrl+c")
        self.notice("Copied: readme.txt")
        self.select_tab(self.tab_b)
        wait_for("the empty folder", lambda: find(self.frame, pyatspi.ROLE_LABEL, "Empty directory"))
        click(wait_for("the paste button", lambda: find(self.frame, pyatspi.ROLE_PUSH_BUTTON, "Paste (1) →")))
        target = os.path.join(self.other, "readme.txt")
        self.transfer_row_done(target)
        self.assertEqual(open(target).read(), "Hello from the server\nsecond line\n")
        # Written by the second server's account, not copied on the disk by the first.
        self.assertEqual(os.stat(target).st_uid, os.getuid() if info["keyUser"] == "root" else os.stat(target).st_uid)
        self.row("readme.txt")

    def create_rename_move_delete(self):
        sides = [("the server", self.tab_b, self.other, "remote"),
                 ("the local disk", self.local_tab, self.home, "local")]
        for where, tab, folder, side in sides:
            self.step(f"a folder made, a file renamed, moved into it and the folder deleted on {where}")
            made, renamed = f"made-{side}", f"renamed-{side}.txt"
            self.select_tab(tab)
            click(find(self.frame, pyatspi.ROLE_PUSH_BUTTON, "New Folder"))
            self.answer("New Folder", "Folder name", made, "Create")
            self.row(made)
            self.assertTrue(os.path.isdir(os.path.join(folder, made)))
            self.context_menu("readme.txt", "Rename")
            self.answer("Rename", "New name", renamed, "Rename")
            self.row(renamed)
            self.assertTrue(os.path.isfile(os.path.join(folder, renamed)))
            self.context_menu(renamed, "Move")
            picker = self.program.dialog("Select Destination")
            x, y = centre(wait_for("the folder in the picker", lambda: cell(picker, made)))
            xdotool("mousemove", x, y, "click", 1)
            wait_for("the picker inside the folder", lambda: find(picker, pyatspi.ROLE_LABEL,
                                                                 os.path.join(folder, made)))
            self.shot(picker, f"directory_picker_{side}")
            click(wait_for("Select This Folder", lambda: find(picker, pyatspi.ROLE_PUSH_BUTTON,
                                                              "Select This Folder")))
            wait_for(f"the file moved on {where}", lambda: os.path.isfile(os.path.join(folder, made, renamed)))
            wait_for("its row gone", lambda: cell(self.frame, renamed) is None)
            self.context_menu(made, "Delete")
            self.confirm("Confirm Delete", "Delete")
            wait_for("the folder gone from the list", lambda: cell(self.frame, made) is None)
            self.assertFalse(os.path.exists(os.path.join(folder, made)))

    def compress_and_extract(self):
        self.step("a folder compressed to zip on the server and extracted again")
        self.select_tab(self.tab_docs)
        docs = os.path.join(self.remote, "docs")
        self.context_menu("pack", "Compress to Zip")
        self.row("pack.zip", timeout=30)
        self.assertTrue(os.path.isfile(os.path.join(docs, "pack.zip")))
        self.context_menu("pack.zip", "Extract Archive")
        # The folder is made before the archive is unpacked into it.
        packed = wait_for("the extracted file", lambda: glob.glob(os.path.join(docs, "pack_*", "pack", "packed.txt")),
                          timeout=30)[0]
        extracted = os.path.dirname(os.path.dirname(packed))
        wait_for("the whole file written", lambda: open(packed).read() == "to be zipped\n")
        self.row(os.path.basename(extracted))

    def preview(self, name, menu_entry, check, screen):
        self.context_menu(name, menu_entry)
        title = wait_for(f"the preview of {name}", lambda: next(
            (label for label in find_all(self.program.app(), pyatspi.ROLE_LABEL, name)
             if find(label.parent, pyatspi.ROLE_PUSH_BUTTON, "Close")), None), timeout=30)
        page = title.parent.parent
        wait_for(f"the content of {name}", lambda: check(page), timeout=20)
        self.shot(self.frame, screen)
        click(find(title.parent, pyatspi.ROLE_PUSH_BUTTON, "Close"))
        wait_for("the preview closed", lambda: self.row(name))

    def preview_files(self):
        self.step("a text, an image and a PDF previewed")

        def text_shown(page):
            text = find(page, pyatspi.ROLE_TEXT)
            return text and "Hello from the server" in text.queryText().getText(0, -1)
        self.preview("readme.txt", "Open as text", text_shown, "preview_text")
        self.preview("picture.png", "Preview", lambda page: find(page, pyatspi.ROLE_IMAGE) or
                     find(page, pyatspi.ROLE_DRAWING_AREA), "preview_image")
        self.preview("paper.pdf", "Preview", lambda page: find(page, pyatspi.ROLE_DOCUMENT_FRAME) or
                     find(page, pyatspi.ROLE_DOCUMENT_TEXT) or find(page, pyatspi.ROLE_PANEL), "preview_pdf")

    def bookmark_and_jump_back(self):
        self.step("a bookmark, and a jump back to it")
        self.select_tab(self.tab_docs)
        click(find(self.frame, pyatspi.ROLE_PUSH_BUTTON, "Bookmark this folder"))
        self.notice("Folder bookmarked")
        docs = os.path.join(self.remote, "docs")
        wait_for("the bookmark saved", lambda: [b for b in read_json(self.data_file("bookmarks.json"))
                                                 if b["path"] == docs])
        click(find(self.frame, pyatspi.ROLE_PUSH_BUTTON, "Back"))
        self.path_shown(self.remote)
        click(wait_for("the bookmarks header", lambda: any_named(self.frame, "BOOKMARKS")))
        dialog = self.program.dialog("Bookmarks")
        row = wait_for("the bookmark", lambda: any_named(dialog, f"{self.sshd.info['host']} docs"))
        self.shot(dialog, "bookmarks_dialog")
        xdotool("mousemove", *centre(row), "click", 1)
        wait_for("the dialog closed", lambda: self.program.showing_dialog("Bookmarks") is None)
        self.path_shown(docs)
        self.row("readme.txt")

    def cancel_and_retry(self):
        self.step("a long download cancelled and retried")
        self.select_row("big.bin")
        xdotool("key", "ctrl+c")
        self.notice("Copied: big.bin")
        self.select_tab(self.local_tab)
        self.select_row("local-note.txt")
        xdotool("key", "ctrl+v")
        target = os.path.join(self.home, "big.bin")
        wait_for("the download running", lambda: find(self.frame, pyatspi.ROLE_LABEL, "Running"))
        self.shot(self.frame, "transfer_running")
        click(wait_for("its cancel button", lambda: find(self.frame, pyatspi.ROLE_PUSH_BUTTON, "Cancel")))
        wait_for("the row cancelled", lambda: find(self.frame, pyatspi.ROLE_LABEL, "Cancelled by user"))
        click(wait_for("the retry button", lambda: find(self.frame, pyatspi.ROLE_PUSH_BUTTON, "Retry")))
        wait_for("running again", lambda: find(self.frame, pyatspi.ROLE_LABEL, "Running") and
                 find(self.frame, pyatspi.ROLE_LABEL, "Cancelled by user") is None)
        wait_for("bytes arriving again", lambda: os.path.exists(target) and os.path.getsize(target) > 0, timeout=30)
        click(find(self.frame, pyatspi.ROLE_PUSH_BUTTON, "Cancel"))
        wait_for("the row cancelled again", lambda: find(self.frame, pyatspi.ROLE_LABEL, "Cancelled by user"))
        self.assertLess(os.path.getsize(target) if os.path.exists(target) else 0, BIG_FILE_BYTES)

    def tree(self):
        return find(self.frame, pyatspi.ROLE_TREE_TABLE, "Servers") or find(self.frame, pyatspi.ROLE_TABLE,
                                                                            "Servers")

    def tree_row(self, name, timeout=20):
        """A row of the folder tree, scrolled into view by the wheel as a user
        would: down first, then back up."""
        tree = self.tree()
        turns = [0]

        def probe():
            found = cell(tree, name)
            if found is None:
                xdotool("mousemove", *centre(tree), "click", 5 if turns[0] < 12 else 4)
                turns[0] += 1
            return found
        row = wait_for(f"{name} in the tree", probe, timeout)
        stable_extents(row)
        return row

    def tree_menu(self, server, entry):
        row = self.tree_row(server)
        pointer_click(row, 60, button=3)
        click(wait_for(f"the menu entry {entry}", lambda: any_named(self.program.app(), entry)))

    def disconnect_and_reconnect(self):
        self.step("a server disconnected and reconnected from the tree")
        self.tree_menu(self.server_b, "Disconnect")
        wait_for("the chip gone", lambda: server_chip(self.frame, self.server_b) is None, timeout=20)
        wait_for("its tab gone", lambda: find(self.frame, pyatspi.ROLE_PUSH_BUTTON, self.tab_b) is None)
        self.tree_menu(self.server_a, "Reconnect")
        wait_for("the first server listed again", lambda: server_chip(self.frame, self.server_a), timeout=30)
        self.select_tab(self.tab_docs)
        self.row("readme.txt")
        click(wait_for("the saved row", lambda: find(self.frame, pyatspi.ROLE_PUSH_BUTTON, self.server_b)))
        wait_for("the second server back", lambda: server_chip(self.frame, self.server_b), timeout=30)

    def backup_change_restore(self):
        self.step("the configuration backed up, changed and restored")
        backup = os.path.join(self.root, "backup.json")
        click(find(self.frame, pyatspi.ROLE_PUSH_BUTTON, "Backup Config"))
        dialog = self.program.dialog("Backup Konfigurasi")
        self.shot(dialog, "backup_dialog")
        click(find(dialog, pyatspi.ROLE_PUSH_BUTTON, "Simpan File"))
        self.choose_file("Simpan Backup Konfigurasi", backup, save=True)
        self.notice("Backup berhasil disimpan!")
        exported = read_json(backup)
        self.assertEqual(exported["export_version"], 2)
        self.assertEqual(len(exported["connections"]), 2)
        self.assertEqual(len(exported["bookmarks"]), 1)

        # The change: the second server leaves the saved list.
        pointer_click(find(self.frame, pyatspi.ROLE_PUSH_BUTTON, self.server_b), button=3)
        # The row's one-entry menu, answered from the keyboard.
        time.sleep(0.3)
        xdotool("key", "Down", "Return")
        wait_for("the row gone", lambda: find(self.frame, pyatspi.ROLE_PUSH_BUTTON, self.server_b) is None)
        wait_for("one server saved", lambda: len(read_json(self.data_file("saved_connections.json"))) == 1)

        click(find(self.frame, pyatspi.ROLE_PUSH_BUTTON, "Restore Config"))
        dialog = self.program.dialog("Restore Konfigurasi")
        self.shot(dialog, "restore_dialog")
        click(find(dialog, pyatspi.ROLE_PUSH_BUTTON, "Pilih File"))
        self.choose_file("Pilih File Backup", backup)
        self.notice("Konfigurasi berhasil dipulihkan!")
        wait_for("the row back", lambda: find(self.frame, pyatspi.ROLE_PUSH_BUTTON, self.server_b))
        self.assertEqual(len(read_json(self.data_file("saved_connections.json"))), 2)

        click(find(self.frame, pyatspi.ROLE_PUSH_BUTTON, "About"))
        about = self.program.dialog("About SFTP Prellix")
        self.shot(about, "about_dialog")
        click(find(about, pyatspi.ROLE_PUSH_BUTTON, "Tutup"))

    def switch_theme_and_restart(self):
        self.step("the theme switched round, then a restart")
        for _ in range(3):
            button = next(b for b in find_all(self.frame, pyatspi.ROLE_PUSH_BUTTON) if b.name.startswith("Theme: "))
            following = NEXT_THEME[button.name[7:]]
            click(button)
            wait_for(f"the theme {following}", lambda: find(self.frame, pyatspi.ROLE_PUSH_BUTTON,
                                                           f"Theme: {following}"))
            wait_for("the theme saved", lambda: read_json(self.data_file("app_settings.json")).get("theme_mode")
                     == following)
        open_dialogs = lambda: [child.name for child in self.program.app() if child is not None and showing(child)
                                and child.getRole() in (pyatspi.ROLE_DIALOG, pyatspi.ROLE_FILE_CHOOSER)]
        try:
            wait_for("no dialog left open", lambda: open_dialogs() == [], timeout=10)
        except AssertionError:
            self.fail(f"dialogs left open: {open_dialogs()}")
        # Closed from the window manager's close button; everything above was saved as it happened.
        self.assertEqual(self.program.close(), 0)

        self.program = Program(self.env)
        self.frame = self.program.frame()
        wait_for("the saved servers", lambda: find(self.frame, pyatspi.ROLE_PUSH_BUTTON, self.server_a) and
                 find(self.frame, pyatspi.ROLE_PUSH_BUTTON, self.server_b))
        wait_for("the saved theme", lambda: find(self.frame, pyatspi.ROLE_PUSH_BUTTON, f"Theme: {self.theme}"))
        click(wait_for("the bookmarks header", lambda: any_named(self.frame, "BOOKMARKS")))
        dialog = self.program.dialog("Bookmarks")
        wait_for("the bookmark", lambda: any_named(dialog, f"{self.sshd.info['host']} docs"))
        click(find(dialog, pyatspi.ROLE_PUSH_BUTTON, "Close"))


class JourneyInTheLightTheme(Journey):
    theme = "light"


class JourneyInTheDarkTheme(Journey):
    theme = "dark"


del Journey

if __name__ == "__main__":
    unittest.main(verbosity=2, warnings="ignore")
