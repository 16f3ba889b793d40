"""Waiting for a dedicated server started by a test: it answers clients once it has
printed the closing line of its level start."""
import os
import time

START = "------ Server Initialization ------"
READY = "-----------------------------------\n"


def wait_for_level(proc, paths, timeout=90):
    """Polls the server's output and log files (any of paths) until the level start
    has ended; False when the process ended or the time ran out first."""
    deadline = time.time() + timeout
    while time.time() < deadline and proc.poll() is None:
        for path in paths:
            if os.path.exists(path):
                with open(path, "rb") as f:
                    text = f.read().decode("latin-1").replace("\r\n", "\n")
                start = text.find(START)
                if start >= 0 and READY in text[start:]:
                    return True
        time.sleep(0.1)
    return False
