#!/usr/bin/python3
"""The real sftp_prellix program in the test desktop session: its window, its
size and minimum size, independent instances, and ignored arguments."""

import os
import re
import signal
import subprocess
import sys
import time
import unittest

import pyatspi

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from program_probe import output, wait_for  # noqa: E402

BINARY = os.path.join(os.environ["PRELLIX_BUILD_DIR"], "sftp_prellix")
TITLE = "SFTP Prellix"


class Program:
    def __init__(self, *arguments):
        self.process = subprocess.Popen([BINARY, *arguments], stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, text=True)

    def window(self):
        """The X window id of this process's main window."""
        def find():
            ids = output("xdotool", "search", "--all", "--pid", str(self.process.pid), "--name", f"^{TITLE}$")
            return [int(i) for i in ids.split()]
        return wait_for(f"a window titled {TITLE!r} from pid {self.process.pid}", find)[0]

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
        out, err = self.process.communicate(timeout=10)
        return out, err


def size_of(window):
    info = output("xwininfo", "-id", str(window))
    return (int(re.search(r"Width: (\d+)", info).group(1)), int(re.search(r"Height: (\d+)", info).group(1)))


def frames_named(title, pid):
    desktop = pyatspi.Registry.getDesktop(0)
    found = []
    for app in desktop:
        if app is None or app.get_process_id() != pid:
            continue
        found += [child for child in app if child is not None and child.name == title]
    return found


class RunnerEndToEnd(unittest.TestCase):
    def setUp(self):
        self.programs = []

    def tearDown(self):
        for program in self.programs:
            program.stop()

    def start(self, *arguments):
        program = Program(*arguments)
        self.programs.append(program)
        return program

    def test_window_is_titled_prepared_and_never_smaller_than_the_minimum(self):
        program = self.start()
        window = program.window()
        self.assertIn(f'WM_NAME(STRING) = "{TITLE}"', output("xprop", "-id", str(window), "WM_NAME"))
        wait_for("the prepared size 1280 x 800", lambda: size_of(window) == (1280, 800))
        hints = output("xprop", "-id", str(window), "WM_NORMAL_HINTS")
        self.assertIn("program specified minimum size: 900 by 600", hints)
        # The accessibility tree shows the same window as a frame of our process.
        frames = wait_for("an accessible frame", lambda: frames_named(TITLE, program.process.pid))
        self.assertEqual(frames[0].getRole(), pyatspi.ROLE_FRAME)
        out, err = program.stop()
        self.assertEqual(out, "", "nothing is printed on a good start (no failed plug-in)")

    def test_two_starts_are_two_independent_processes(self):
        first, second = self.start(), self.start()
        windows = {first.window(), second.window()}
        self.assertEqual(len(windows), 2)
        time.sleep(0.5)
        self.assertIsNone(first.process.poll())
        self.assertIsNone(second.process.poll(), "the second start keeps running, it does not hand over")
        first.stop()
        self.assertIsNone(second.process.poll(), "ending the first leaves the second running")

    def test_arguments_are_ignored(self):
        program = self.start("--help", "--version", "a b", "--gapplication-service")
        window = program.window()
        wait_for("the prepared size", lambda: size_of(window) == (1280, 800))
        self.assertIsNone(program.process.poll())
        out, err = program.stop()
        self.assertNotIn("Usage", out + err)


if __name__ == "__main__":
    unittest.main(verbosity=2)
