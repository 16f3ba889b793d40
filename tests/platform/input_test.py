#!/usr/bin/env python3
"""The game window's keyboard and mouse under Wine, with input from the X server
(xdotool): keys by scan code (keypad and extended rules), characters, the Windows
key through the low-level hook, mouse buttons, the wheel and motion through raw
input (in_mouse 1) and through the Win32 cursor (in_mouse -1).

usage: input_test.py PROGRAM EMULATOR
"""
import os
import queue
import shutil
import subprocess
import sys
import threading
import time

failures = []


def check(ok, what, detail=""):
    if not ok:
        failures.append(what + ("\n    " + detail[-2000:].replace("\n", "\n    ") if detail else ""))


def xdo(*args):
    return subprocess.run(["xdotool"] + [str(a) for a in args], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                          timeout=30).stdout.decode().split()


def session(program, emulator, in_mouse):
    proc = subprocess.Popen([emulator, program, in_mouse], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                            stdin=subprocess.DEVNULL)
    lines = queue.Queue()
    threading.Thread(target=lambda: [lines.put(l.decode("latin-1").strip()) for l in proc.stdout],
                     daemon=True).start()
    out = []

    def until(wanted, seconds=20):
        deadline = time.time() + seconds
        while time.time() < deadline:
            try:
                line = lines.get(timeout=0.2)
            except queue.Empty:
                continue
            out.append(line)
            if line == wanted:
                return True
        return False

    def settle():
        time.sleep(0.5)
        while not lines.empty():
            out.append(lines.get())

    try:
        if not until("window up", 60):
            check(False, "in_mouse %s: the window opens" % in_mouse, "\n".join(out))
            return out
        found = xdo("search", "--sync", "--name", "^Vorn_mulk2019$")
        if not found:
            check(False, "in_mouse %s: the window is on the display" % in_mouse)
            return out
        window = found[0]
        xdo("windowfocus", "--sync", window)
        geometry = dict(l.split("=", 1) for l in
                        subprocess.run(["xdotool", "getwindowgeometry", "--shell", window],
                                       stdout=subprocess.PIPE).stdout.decode().split())
        cx = int(geometry["X"]) + int(geometry["WIDTH"]) // 2
        cy = int(geometry["Y"]) + int(geometry["HEIGHT"]) // 2
        xdo("mousemove", cx, cy)
        settle()
        for keys in (["a"], ["KP_8"], ["Up"], ["KP_Enter"], ["Return"], ["grave"], ["Super_L"]):
            xdo("key", "--delay", "50", *keys)
        xdo("click", "1")
        xdo("click", "4")
        xdo("click", "5")
        settle()
        for _ in range(3):
            xdo("mousemove_relative", "--", "12", "8")
            time.sleep(0.1)
        settle()
        xdo("key", "Escape")
        if not until("done", 20):
            check(False, "in_mouse %s: Escape ends the program" % in_mouse, "\n".join(out))
        proc.wait(timeout=30)
    except subprocess.TimeoutExpired:
        check(False, "in_mouse %s: the program ends" % in_mouse, "\n".join(out))
    finally:
        if proc.poll() is None:
            proc.kill()
    return out


def main():
    program, emulator = sys.argv[1], sys.argv[2]
    if not shutil.which("xdotool") or not os.environ.get("DISPLAY"):
        print("FAILED: input tests need xdotool and a display")
        return 1
    for in_mouse in ("1", "-1", "0"):
        out = session(program, emulator, in_mouse)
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
        check("done" in out, what + "Escape ends the session", text)
    for f in failures:
        print("FAILED: " + f)
    if not failures:
        print("keyboard and mouse reach the event queue")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
