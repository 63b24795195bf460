"""What the end-to-end scripts share: the real sftp_prellix program and the
loopback sshd started for it, the accessibility tree read as a user reads the
screen, and real pointer and key input through the X server (xdotool)."""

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
CLOSE_WINDOW = os.path.join(BUILD, "tests", "fixtures", "prellix_close_window")
ARTIFACTS = os.environ.get("PRELLIX_ARTIFACT_DIR", BUILD)
TITLE = "SFTP Prellix"
DIALOG = "New SSH Connection"
SUCCESS = "Koneksi berhasil! Klik Connect untuk mulai."
HOST_KEY_DIALOG = "Unknown host key"
DATA_FOLDER = "io.prellix.sftp_prellix"


def wait_for(what, probe, timeout=20):
    """The first true value of probe(), polled until timeout seconds have passed."""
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


def any_named(root, name):
    def matches(accessible):
        return accessible is not None and accessible.name == name and showing(accessible)
    found = pyatspi.findAllDescendants(root, matches)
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


def xdotool(*args):
    subprocess.run(["xdotool", *map(str, args)], check=True)
    time.sleep(0.15)


def extents(accessible):
    return accessible.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)


def centre(accessible):
    x, y, width, height = extents(accessible)
    return x + width // 2, y + height // 2


def stable_extents(accessible):
    """Waits until a row stops moving (scrolled, or placed after its list changed); answers where it rests."""
    last = [None]

    def settled():
        now = extents(accessible)
        resting = now == last[0]
        last[0] = now
        return resting and now
    return wait_for("the row at rest", settled, timeout=10)


def pointer_click(accessible, x=None, button=1):
    """A real click through the X server at x pixels from the accessible's
    left edge (its centre when x is None), at its vertical middle."""
    left, top, width, height = extents(accessible)
    at_x = left + (width // 2 if x is None else x)
    xdotool("mousemove", at_x, top + height // 2, "click", button)


def inside(inner, outer):
    """Whether the box inner shows whole in height, and its middle in width, inside outer."""
    x, y, width, height = inner
    left, top, outer_width, outer_height = outer
    return top <= y and y + height <= top + outer_height and left <= x + width // 2 <= left + outer_width


def cell(root, name):
    """A list cell on screen with this text, whole inside the visible part of
    its list: the folder tree lists the same names, and only a cell on screen
    can be pointed at."""
    for found in find_all(root, pyatspi.ROLE_TABLE_CELL, name):
        box = extents(found)
        if box[0] < 0 or box[1] < 0 or box[2] <= 0:
            continue
        table = found.parent
        while table is not None and table.getRole() not in (pyatspi.ROLE_TABLE, pyatspi.ROLE_TREE_TABLE):
            table = table.parent
        if table is None or inside(box, extents(table)):
            return found
    return None


def active_tab(frame):
    chip = find(frame, pyatspi.ROLE_PUSH_BUTTON, description="Active tab")
    return chip.name if chip else None


def press_and_start_drag(x, y):
    """Presses at (x, y) and moves past the drag threshold in one xdotool run.
    A press still for longer than the long-press time opens the list's menu
    instead of a drag, and separate runs, each a process start and a pause,
    can add up to that on a loaded machine."""
    steps = []
    for step in range(1, 5):
        steps += ["sleep", "0.03", "mousemove", x + step * 8, y + step * 5]
    xdotool("mousemove", x, y, "mousedown", "1", *steps)


def rest_on(x, y):
    """A few small pointer moves over (x, y), so that a drag there is seen
    as over it."""
    for jiggle in range(3):
        xdotool("mousemove", x + jiggle * 3, y)


def drag_along(points):
    """Real pointer steps from a press at the first point to a release at the
    last; a point given as (x, y, seconds) is rested on that long."""
    press_and_start_drag(*points[0][:2])
    try:
        for point in points[1:]:
            rest_on(*point[:2])
            if len(point) > 2:
                time.sleep(point[2])
    finally:
        xdotool("mouseup", "1")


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
    x, y, width, height = extents(accessible)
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


class WithSshd(unittest.TestCase):
    """One loopback sshd for every test of the class."""
    @classmethod
    def setUpClass(cls):
        cls.sshd = Sshd()

    @classmethod
    def tearDownClass(cls):
        cls.sshd.stop()

    def require_password_account(self):
        # As root the fixture makes the accounts: failing to is a failure, not a reason to skip.
        if "accountsError" in self.sshd.info:
            self.fail(self.sshd.info["accountsError"])
        if not self.sshd.info["hasAccounts"]:
            self.skipTest("the password account of the sshd fixture exists only when the tests run as root")


class Program:
    def __init__(self, env=None):
        self.process = subprocess.Popen([BINARY], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                        env=env)
        # What the program printed, once it has ended.
        self.output = None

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

    def dialog(self, title, timeout=20):
        return wait_for(f"the dialog {title!r}", lambda: self.showing_dialog(title), timeout)

    def showing_dialog(self, title):
        return next((child for child in self.app() if child is not None and child.name == title and
                     showing(child)), None)

    def window_id(self):
        """The X id of the main window. Popups (a list's search field, menus)
        carry the application's name as their title too, but no window
        manager ever closes one: they are override-redirect."""
        ids = subprocess.run(["xdotool", "search", "--all", "--onlyvisible", "--pid", str(self.process.pid),
                              "--name", f"^{TITLE}$"], capture_output=True, text=True).stdout.split()
        return next((int(window) for window in ids if "Override Redirect State: no" in
                     subprocess.run(["xwininfo", "-id", window], capture_output=True, text=True).stdout), None)

    def close(self, timeout=10):
        """Closes the window as a window manager's close button does, and
        waits for the program to end by itself; answers its exit status."""
        subprocess.run([CLOSE_WINDOW, str(wait_for("the window's X id", self.window_id))], check=True)
        # Read the pipes while waiting: a program that writes much must not block on them.
        try:
            self.output = self.process.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise AssertionError(f"the program still runs {timeout} s after its window was closed; "
                                 f"its window is {'still' if self.window_id() else 'no longer'} shown")
        return self.process.returncode

    def stop(self):
        if self.output is not None:
            return self.output
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
        try:
            self.output = self.process.communicate(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.output = self.process.communicate()
        return self.output


def fill_connection_dialog(dialog, info, user, password):
    type_into(dialog, "Host / IP", info["host"])
    type_into(dialog, "Port", str(info["port"]))
    type_into(dialog, "Username", user)
    type_into(dialog, "Password", password)
    preview = f"ssh -p {info['port']} {user}@{info['host']}"
    wait_for("the command preview", lambda: find(dialog, pyatspi.ROLE_LABEL, preview))


def open_connection_dialog(program, frame):
    click(wait_for("the toolbar's Connect", lambda: find(frame, pyatspi.ROLE_PUSH_BUTTON, "Connect")))
    return program.dialog(DIALOG)


def test_and_connect(program, dialog):
    """Tests the login, trusting a first-contact host key, then connects."""
    click(find(dialog, pyatspi.ROLE_PUSH_BUTTON, "Test Connection"))
    trust_new_host_keys(program, "the success banner", lambda: find(dialog, pyatspi.ROLE_LABEL, SUCCESS))
    click(wait_for("the dialog's Connect", lambda: find(dialog, pyatspi.ROLE_PUSH_BUTTON, "Connect")))


def connect_with_password(program, frame, info):
    """Connects the sshd's password account through the connection dialog;
    answers the server's display name."""
    dialog = open_connection_dialog(program, frame)
    fill_connection_dialog(dialog, info, info["passwordUser"], info["password"])
    test_and_connect(program, dialog)
    return f"{info['passwordUser']}@{info['host']}"


def server_chip(frame, name):
    """The label of a server chip in the top 60 pixels of the window."""
    _, top, _, _ = extents(frame)
    for label in find_all(frame, pyatspi.ROLE_LABEL, name):
        _, y, _, height = extents(label)
        if y + height <= top + 60:
            return label
    return None
