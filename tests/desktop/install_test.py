#!/usr/bin/python3
"""cmake --install into a temporary prefix: the files land where a desktop
looks for them, the installed program starts from there (its own library and
assets, not the build tree's) and shows its window, and the uninstall target's
script removes it all again. Runs in order: install, start, uninstall."""

import configparser
import os
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import unittest

import pyatspi

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from program_probe import output, wait_for  # noqa: E402

BUILD = os.environ["PRELLIX_BUILD_DIR"]
SOURCE = os.environ["PRELLIX_SOURCE_DIR"]
APP_ID = os.environ["PRELLIX_APP_ID"]
TITLE = "SFTP Prellix"
# Its own component name, so that the manifest of a real install
# (install_manifest.txt in the build folder) is left alone.
COMPONENT = "Unspecified"
MANIFEST = os.path.join(BUILD, f"install_manifest_{COMPONENT}.txt")


def png_size(path):
    with open(path, "rb") as png:
        header = png.read(24)
    assert header[:8] == b"\x89PNG\r\n\x1a\n", f"{path} is not a PNG"
    return struct.unpack(">II", header[16:24])


def accessible_named(root, role, name, depth=0):
    if root is None or depth > 40:
        return None
    if root.getRole() == role and root.name == name:
        return root
    for child in root:
        found = accessible_named(child, role, name, depth + 1)
        if found:
            return found
    return None


class InstallIntoAPrefix(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.prefix = tempfile.mkdtemp(prefix="prellix-prefix-")
        subprocess.run(["cmake", "--install", BUILD, "--prefix", cls.prefix, "--component", COMPONENT],
                       check=True, stdout=subprocess.DEVNULL)
        cls.bundle = os.path.join(cls.prefix, "lib", "sftp_prellix")
        cls.desktop = os.path.join(cls.prefix, "share", "applications", f"{APP_ID}.desktop")
        cls.metainfo = os.path.join(cls.prefix, "share", "metainfo", f"{APP_ID}.metainfo.xml")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.prefix, ignore_errors=True)
        if os.path.exists(MANIFEST):
            os.remove(MANIFEST)

    def test_1_files_are_where_the_desktop_looks(self):
        link = os.path.join(self.prefix, "bin", "sftp_prellix")
        self.assertTrue(os.path.islink(link))
        self.assertFalse(os.path.isabs(os.readlink(link)), "a relative link survives moving the prefix")
        self.assertEqual(os.path.realpath(link), os.path.join(os.path.realpath(self.bundle), "sftp_prellix"))
        for part in ("sftp_prellix", "lib/libsftp_prellix_app.so", "assets/logo_sftp_prellix.png"):
            self.assertTrue(os.path.isfile(os.path.join(self.bundle, part)), part)
        self.assertNotIn(BUILD, output("readelf", "-d", os.path.join(self.bundle, "sftp_prellix")),
                         "no build path in the program's search path")

        for size in (48, 128, 256):
            icon = os.path.join(self.prefix, "share", "icons", "hicolor", f"{size}x{size}", "apps", f"{APP_ID}.png")
            self.assertEqual(png_size(icon), (size, size), icon)

        entry = configparser.ConfigParser(interpolation=None)
        entry.optionxform = str
        entry.read(self.desktop)
        section = entry["Desktop Entry"]
        self.assertEqual(section["Name"], TITLE)
        self.assertEqual(section["Categories"], "Network;FileTransfer;")
        self.assertEqual(section["Icon"], APP_ID)
        self.assertEqual(section["Exec"], link)
        # The installed copies pass the validators too.
        for command in (["desktop-file-validate", self.desktop], ["appstreamcli", "validate", "--no-net", self.metainfo]):
            result = subprocess.run(command, capture_output=True, text=True)
            self.assertEqual(result.returncode, 0, result.stdout + result.stderr)

    def test_2_installed_program_starts_and_shows_its_window(self):
        entry = configparser.ConfigParser(interpolation=None)
        entry.optionxform = str
        entry.read(self.desktop)
        # Started as the desktop starts it, from somewhere else, with nothing of the build around.
        process = subprocess.Popen([entry["Desktop Entry"]["Exec"]], cwd="/", stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, text=True)
        try:
            window = wait_for("a window of the installed program", lambda: output(
                "xdotool", "search", "--all", "--pid", str(process.pid), "--name", f"^{TITLE}$").split())[0]
            self.assertIn("IsViewable", output("xwininfo", "-id", window))
            wm_class = output("xprop", "-id", window, "WM_CLASS")
            self.assertIn(f'"{entry["Desktop Entry"]["StartupWMClass"]}"', wm_class)

            with open(f"/proc/{process.pid}/maps") as maps:
                libraries = {line.split()[-1] for line in maps if "libsftp_prellix_app" in line}
            self.assertEqual(libraries, {os.path.join(os.path.realpath(self.bundle), "lib", "libsftp_prellix_app.so")})

            # The explorer is on screen: its "Connect" button is in the accessibility tree.
            def connect_button():
                for app in pyatspi.Registry.getDesktop(0):
                    if app is not None and app.get_process_id() == process.pid:
                        return accessible_named(app, pyatspi.ROLE_PUSH_BUTTON, "Connect")
                return None
            button = wait_for("the Connect button of the explorer", connect_button)
            self.assertTrue(button.getState().contains(pyatspi.STATE_SHOWING))
        finally:
            if process.poll() is None:
                process.send_signal(signal.SIGTERM)
            out, err = process.communicate(timeout=10)
        self.assertEqual(out, "", "nothing is printed on a good start (no failed plug-in)")

    def test_3_uninstall_removes_every_file(self):
        subprocess.run(["cmake", f"-DMANIFEST={MANIFEST}", "-P", os.path.join(SOURCE, "desktop", "uninstall.cmake")],
                       check=True, stdout=subprocess.DEVNULL)
        left = [os.path.join(root, name) for root, _, names in os.walk(self.prefix) for name in names]
        self.assertEqual(left, [])
        self.assertFalse(os.path.exists(self.bundle), "the program's own folder goes too")


if __name__ == "__main__":
    unittest.main(verbosity=2)
