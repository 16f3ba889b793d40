#!/usr/bin/env python3
"""The game window's keyboard and mouse under Wine, with input from the X server
(xdotool): keys by scan code (keypad and extended rules), characters, the Windows
key through the low-level hook, mouse buttons, the wheel and motion through raw
input (in_mouse 1) and through the Win32 cursor (in_mouse -1).

usage: input_test.py PROGRAM EMULATOR
"""
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time

failures = []


def check(ok, what, detail=""):
    if not ok:
        failures.append(what + ("\n    " + detail[-2000:].replace("\n", "\n    ") if detail else ""))


def xdo(*args):
    return subprocess.run(["xdotool"] + [str(a) for a in args], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                          timeout=30).stdout.decode().split()


def start_display():
    """An X server of the test's own: windows of tests running beside it cannot take the focus."""
    for _ in range(50):
        number = random.randint(200, 999)
        if os.path.exists("/tmp/.X%d-lock" % number):
            continue
        server = subprocess.Popen(["Xvfb", ":%d" % number, "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for _ in range(50):
            time.sleep(0.1)
            if server.poll() is not None:
                break
            if os.path.exists("/tmp/.X11-unix/X%d" % number):
                return server, ":%d" % number
        if server.poll() is None:
            server.kill()
    return None, None


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def session(program, emulator, in_mouse, folder):
    """Runs the program on a Wine desktop of its own and types and clicks at it; returns its lines."""
    log = os.path.join(folder, "events-%s.txt" % in_mouse.replace("-", "m"))
    desktop = "/desktop=vorninput%d_%s,1024x768" % (os.getpid(), in_mouse.replace("-", "m"))
    proc = subprocess.Popen([emulator, "explorer", desktop, windows_path(program), in_mouse, windows_path(log)],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)

    def lines():
        try:
            with open(log, encoding="latin-1") as f:
                return f.read().splitlines()
        except OSError:
            return []

    def until(test, seconds):
        deadline = time.time() + seconds
        while time.time() < deadline:
            out = lines()
            if test(out):
                return out
            time.sleep(0.2)
        return None

    try:
        up = until(lambda out: out and out[0].startswith("window up"), 60)
        if not up:
            check(False, "in_mouse %s: the window opens" % in_mouse, "\n".join(lines()))
            return lines()
        x, y, width, height = map(int, up[0].split()[2:])
        found = xdo("search", "--sync", "--name", "Wine desktop")
        if found:
            xdo("windowfocus", "--sync", found[0])
        xdo("mousemove", x + width // 2, y + height // 2)
        time.sleep(0.5)
        for keys in (["a"], ["KP_8"], ["Up"], ["KP_Enter"], ["Return"], ["grave"], ["Super_L"]):
            xdo("key", "--delay", "50", *keys)
        xdo("click", "1")
        xdo("click", "4")
        xdo("click", "5")
        time.sleep(0.5)
        for _ in range(3):
            xdo("mousemove_relative", "--", "12", "8")
            time.sleep(0.1)
        time.sleep(0.5)
        xdo("keydown", "Alt_L", "key", "Return", "keyup", "Alt_L")
        time.sleep(0.3)
        # The minimize hotkey ends the session; Escape when it did not work.
        xdo("keydown", "Control_L", "keydown", "Alt_L", "key", "m", "keyup", "Alt_L", "keyup", "Control_L")
        if not until(lambda out: "done" in out, 10):
            xdo("key", "Escape")
        if not until(lambda out: "done" in out, 20):
            check(False, "in_mouse %s: the program ends" % in_mouse, "\n".join(lines()))
        proc.wait(timeout=30)
    except subprocess.TimeoutExpired:
        check(False, "in_mouse %s: the program ends" % in_mouse, "\n".join(lines()))
    finally:
        if proc.poll() is None:
            proc.kill()
    return lines()



def copy_prefix(shared, prefix):
    """A copy of the shared Wine prefix, if there is one, for a Wine server of the test's own."""
    if not shared or not os.path.exists(os.path.join(shared, "system.reg")):
        return
    # Other tests make and remove their folders in the shared prefix's Temp while
    # this copy runs: leave Temp's contents out.
    def transient(folder, names):
        return names if os.path.basename(folder) == "Temp" else []
    shutil.copytree(shared, prefix, symlinks=True, ignore=transient)

def main():
    program, emulator = sys.argv[1], sys.argv[2]
    if not shutil.which("xdotool") or not shutil.which("Xvfb"):
        print("FAILED: input tests need xdotool and Xvfb")
        return 1
    server, display = start_display()
    if not server:
        print("FAILED: no X server could start")
        return 1
    os.environ["DISPLAY"] = display
    folder = tempfile.mkdtemp(prefix="vorn-input-")
    # A Wine server of the test's own: Wine processes started on this display would
    # otherwise belong to the shared server, and end with this display, under the
    # feet of the other tests' windows.
    shared = os.environ.get("VORN_WINEPREFIX")
    prefix = os.path.join(folder, "wine")
    copy_prefix(shared, prefix)
    os.environ["VORN_WINEPREFIX"] = prefix
    try:
        results = [(m, session(program, emulator, m, folder)) for m in ("1", "-1", "0")]
    finally:
        subprocess.run(["wineserver", "-k"], env=dict(os.environ, WINEPREFIX=prefix),
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        server.kill()
        shutil.rmtree(folder, ignore_errors=True)
    for in_mouse, out in results:
        text = "\n".join(out)
        what = "in_mouse %s: " % in_mouse

        def has(line, why):
            check(line in out, what + why + " (" + line + ")", text)

        has("key 97 1", "scan code 0x1E is 'a'")
        has("key 97 0", "its release")
        has("char 97", "and its character")
        has("key 161 1", "keypad 8 is KP_UPARROW")
        has("key 132 1", "the arrow key is UPARROW")
        has("key 169 1", "keypad Enter is KP_ENTER")
        has("key 13 1", "Enter is ENTER")
        has("key 220 1", "the console key arrives as a key")
        check("char 96" not in out, what + "the console key types nothing", text)
        moves = [tuple(map(int, l.split()[1:])) for l in out if l.startswith("mouse ")]
        if in_mouse == "0":
            # Nothing grabs the mouse, so the keyboard hook stays and takes the Windows key.
            has("key 209 1", "the Windows key is WINDOWS, from the hook")
            has("key 209 0", "its release")
            check(not moves and "key 178 1" not in out, what + "no mouse events", text)
        else:
            has("key 178 1", "the left button is MOUSE1")
            has("key 178 0", "its release")
            has("key 184 1", "wheel up")
            has("key 184 0", "wheel up released")
            has("key 183 1", "wheel down")
            check(moves and sum(dx for dx, _ in moves) > 0 and sum(dy for _, dy in moves) > 0,
                  what + "motion right and down arrives", text)
        has("r_fullscreen 1", "Alt+Enter asks for full screen")
        check("key 13 1" not in out[out.index("key 136 1"):] if "key 136 1" in out else False,
              what + "Alt+Enter queues no ENTER", text)
        has("minimized", "the minimize hotkey minimizes the window")
    for f in failures:
        print("FAILED: " + f)
    if not failures:
        print("keyboard and mouse reach the event queue")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
