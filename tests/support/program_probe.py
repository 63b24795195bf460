"""Small helpers of the end-to-end scripts that run a real program."""

import subprocess
import time


def output(*command):
    """What command prints on standard output; its failures are the caller's to judge."""
    return subprocess.run(command, capture_output=True, text=True, check=False).stdout


def wait_for(what, probe, timeout=20):
    """The first true value of probe(), polled until timeout seconds have passed."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = probe()
        if value:
            return value
        time.sleep(0.05)
    raise AssertionError(f"{what} within {timeout} s")
