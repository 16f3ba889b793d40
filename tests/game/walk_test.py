#!/usr/bin/env python3
"""A player walks and looks in the whole game (the Windows programs under Wine), with
keys and mouse motion from the X server (xdotool, on a display of the test's own):
the program hosts the game map, the forward key walks the player into room A's far
wall, which the game module reports stopping it, and mouse motion to the right turns
the view. Two screenshots, before and after, show the view came nearer the wall and
turned: where the wall ahead meets the floor, level in the first, lies lower in the
middle of the second and aslant across it; the cgame's view lines say the same in
numbers.

usage: walk_test.py PROGRAM EMULATOR PACK
Keeps the folder of a failed run (its path is printed) for a look at the screenshots."""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "platform"))
from input_test import copy_prefix, start_display, xdo  # noqa: E402
from game_test import install, read_tga  # noqa: E402

TITLE = "Vorn_mulk2019"
# Keys of the test's own; F5 takes the second look, F6 ends the game, F7 asks where
# the view is.
BINDINGS = """bind w +forward
bind SPACE +moveup
bind F5 "cgtest_where; screenshot after"
bind F6 quit
bind F7 cgtest_where
"""
# The view turns to the right in steps of mouse motion until the cgame reports at
# least this many degrees: how much of the motion Wine delivers varies from run to run.
TURN_DEGREES = 80
VIEW = re.compile(r"^CG view (-?\d+) (-?\d+) (-?\d+) (-?\d+) (-?\d+) -?\d+$", re.M)


def picture(path):
    """(width, height, pixel(x, y) -> (r, g, b) with y from the top)."""
    width, height, rows = read_tga(path)   # rows from the foot up

    def pixel(x, y):
        b, g, r = rows[((height - 1 - y) * width + x) * 3:((height - 1 - y) * width + x) * 3 + 3]
        return r, g, b
    return width, height, pixel


def is_floor(rgb):
    r, g, b = rgb
    return r > 80 and g < 40 and b < 40


def feet(path):
    """Where the wall ahead meets the floor in seven columns across a screenshot: the
    first row below the middle that shows floor (the height when the wall reaches the
    picture's foot)."""
    width, height, pixel = picture(path)
    return [next((y for y in range(height // 2, height) if is_floor(pixel(x, y))), height)
            for x in (width * i // 8 for i in range(1, 8))]


def main():
    program, emulator, pack = (os.path.abspath(a) if a else a for a in sys.argv[1:4])
    if not shutil.which("xdotool") or not shutil.which("Xvfb"):
        print("FAILED: the walking test needs xdotool and Xvfb")
        return 1
    server, display = start_display()
    if not server:
        print("FAILED: no X server could start")
        return 1
    folder = tempfile.mkdtemp(prefix="vorn-walk-")
    env = dict(os.environ, DISPLAY=display)
    # A Wine server of the test's own, as the input test has: processes of a shared
    # one would end with this display.
    shared = os.environ.get("VORN_WINEPREFIX")
    prefix = os.path.join(folder, "wine")
    copy_prefix(shared, prefix)
    env["VORN_WINEPREFIX"] = prefix
    if os.path.exists(prefix):   # kept running, as the test run keeps the shared one: no start races the window
        subprocess.run(["wineserver", "-p"], env=dict(env, WINEPREFIX=prefix), stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
    os.environ["DISPLAY"] = display   # for xdotool
    failures = []
    game = os.path.join(folder, "game")
    copy = install(game, program, pack)
    with open(os.path.join(game, "tolvak", "walk.cfg"), "w") as f:
        f.write(BINDINGS)
    log = os.path.join(game, "tolvak", "yconsole.log")
    command = ([emulator] if emulator else []) + [
        copy, "+set", "r_mode", "3", "+set", "r_fullscreen", "0", "+set", "vm_game", "2",
        "+set", "vm_cgame", "2", "+set", "vm_ui", "2", "+set", "con_timestamp", "0", "+set", "logfile", "2",
        "+set", "in_mouse", "1", "+exec", "walk.cfg",
        # on the ground by then: the spawn point stands a little above the floor
        "+set", "activeAction", "wait 60; cgtest_where; screenshot before", "+map", "rgame"]
    output = open(os.path.join(game, "out.txt"), "wb")
    proc = None

    def text():
        try:
            with open(log, "rb") as f:
                return f.read().decode("latin-1").replace("\r\n", "\n")
        except OSError:
            return ""

    def until(what, seconds):
        """Waits for a line matching what, or for what() to hold."""
        deadline = time.time() + seconds
        while time.time() < deadline and proc and proc.poll() is None:
            if what() if callable(what) else re.search(what, text(), re.M):
                return True
            time.sleep(0.1)
        failures.append("no line %r in %d s" % (what, seconds))
        return False

    try:
        proc = subprocess.Popen(command, cwd=game, env=env, stdin=subprocess.DEVNULL, stdout=output,
                                stderr=subprocess.STDOUT)
        if until(r"^Wrote screenshots/before\.tga", 90):
            window = xdo("search", "--sync", "--name", "^%s$" % TITLE)
            if window:
                xdo("windowfocus", "--sync", window[0])
                xdo("mousemove", "--window", window[0], 320, 240)
            xdo("keydown", "w")
            until(r"^yagame: wall stops 0 ", 20)
            xdo("keyup", "w")
            for _ in range(30):
                for _ in range(10):
                    xdo("mousemove_relative", "--", 10, 0)
                seen = len(VIEW.findall(text()))
                xdo("key", "F7")
                if not until(lambda: len(VIEW.findall(text())) > seen, 10):
                    break
                if (-int(VIEW.findall(text())[-1][4])) % 360 >= TURN_DEGREES:
                    break
            xdo("key", "F5")
            if until(r"^Wrote screenshots/after\.tga", 20):
                xdo("key", "F6")
        proc.wait(timeout=30)
    except subprocess.TimeoutExpired:
        failures.append("the game did not quit")
    finally:
        if proc and proc.poll() is None:
            proc.kill()
            proc.wait()
        output.close()
        subprocess.run(["wineserver", "-k"], env=dict(env, WINEPREFIX=prefix), stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        server.kill()
        shutil.rmtree(prefix, ignore_errors=True)
    out = text()
    if not proc or proc.returncode != 0:
        failures.append("exit status %s" % (proc and proc.returncode))

    # The game module's word: the east wall (its face at x 252, the player 15 wide).
    stop = re.search(r"^yagame: wall stops 0 at (-?\d+) (-?\d+) (-?\d+) facing (-?\d+) (-?\d+) (-?\d+)$", out, re.M)
    if not stop:
        failures.append("no wall stopped the player")
    elif not (230 <= int(stop.group(1)) <= 238 and stop.group(4, 5, 6) == ("-1", "0", "0")):
        failures.append("the wall stopped the player elsewhere: " + stop.group(0))
    views = [tuple(map(int, m)) for m in VIEW.findall(out)]
    if len(views) < 2:
        failures.append("%d view lines, not 2 or more" % len(views))
    else:
        (x0, y0, z0, _, yaw0), (x1, y1, z1, _, yaw1) = views[0], views[-1]
        print("view before: at %d %d %d yaw %d; after: at %d %d %d yaw %d" % (x0, y0, z0, yaw0, x1, y1, z1, yaw1))
        if x1 - x0 < 150:
            failures.append("the player walked %d units, not up to the wall" % (x1 - x0))
        if z0 != z1:
            failures.append("the eye height changed on a flat floor: %d to %d" % (z0, z1))
        turned = (yaw0 - yaw1) % 360
        if not TURN_DEGREES <= turned <= 180:
            failures.append("the view turned %d degrees, not to the right" % turned)

    shots = [os.path.join(game, "tolvak", "screenshots", n + ".tga") for n in ("before", "after")]
    if all(os.path.exists(s) for s in shots):
        before, after = feet(shots[0]), feet(shots[1])
        print("screenshots: the wall's foot at rows %s, then %s (left to right)" % (before, after))
        # Square to the far wall the foot is level (room A's side walls show at the
        # edges); near it, lower; turned, aslant.
        if after[3] < before[3] + 30:
            failures.append("screenshots: the wall ahead came no nearer")
        if max(before[1:6]) - min(before[1:6]) > 4:
            failures.append("screenshots: the first view is not square to the wall")
        if max(after) - min(after) < 40:
            failures.append("screenshots: the second view did not turn")
    else:
        failures.append("screenshots missing")

    for f in failures:
        print("FAILED: " + f)
    if failures:
        print("\n".join(l for l in out.split("\n") if not l.startswith("ALSA"))[-3000:])
        print("kept " + folder)
        return 1
    shutil.rmtree(folder, ignore_errors=True)
    print("the player walked to the wall, which stopped it, and turned; both screenshots show it")
    return 0


if __name__ == "__main__":
    sys.exit(main())
