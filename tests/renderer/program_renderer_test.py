#!/usr/bin/env python3
"""Starts the engine program as a client on the real renderer (under Wine on Xvfb
for the Windows programs) and checks that the GL start-up and "gfxinfo" lines come
out, that the console is drawn (a screenshot of the open console shows its
background over the whole frame), and that it quits cleanly.

usage: program_renderer_test.py PROGRAM UI_IMAGE EMULATOR|""
"""
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time

TIMEOUT = 240


def read_tga(path):
    data = open(path, "rb").read()
    ident, cmap, itype = data[0], data[1], data[2]
    width, height, bits, desc = struct.unpack("<HHBB", data[12:18])
    if itype != 2 or bits != 24 or cmap:
        raise ValueError("unexpected TGA kind %d/%d" % (itype, bits))
    pixels = data[18 + ident:18 + ident + width * height * 3]
    rows = [pixels[y * width * 3:(y + 1) * width * 3] for y in range(height)]
    if not desc & 0x20:   # bottom row first
        rows.reverse()
    return width, height, rows


def main():
    program, ui_image = sys.argv[1], sys.argv[2]
    emulator = sys.argv[3] if len(sys.argv) > 3 and sys.argv[3] else None
    folder = tempfile.mkdtemp(prefix="vorn-renderer-program-")
    failures = []
    try:
        copy = os.path.join(folder, os.path.basename(program))
        shutil.copy2(program, copy)
        os.makedirs(os.path.join(folder, "basek4", "vm"))
        with open(os.path.join(folder, "basek4", "default.cfg"), "w") as cfg:
            cfg.write("// test installation\n")
        shutil.copy2(ui_image, os.path.join(folder, "basek4", "vm", "ui.yvm"))
        args = ["+set", "vm_ui", "1", "+set", "r_fullscreen", "0", "+set", "r_mode", "3", "+set", "con_timestamp", "0"]
        # The Windows program takes no typed input: its commands go on the command line,
        # each "wait" holding the rest back (two waits a frame). One word an argument:
        # Wine quotes an argument with a blank, and a '+' inside quotes starts no line.
        # The native program reads typed lines (and quits at the end of its input).
        steps = [("toggleconsole", 100), ("screenshot console", 20), ("gfxinfo", 2), ("quit", 0)]
        if emulator:
            for line, waits in steps:
                args += ("+" + line).split() + (["+wait", str(waits)] if waits else [])
        command = ([emulator] if emulator else []) + [copy] + args
        proc = subprocess.Popen(command, cwd=folder, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT)
        if not emulator:
            time.sleep(8)
            for line, waits in steps:
                proc.stdin.write((line + "\n").encode())
                proc.stdin.flush()
                time.sleep(waits / 40.0)
        try:
            out, _ = proc.communicate(timeout=TIMEOUT)
        except subprocess.TimeoutExpired:
            proc.kill()
            out, _ = proc.communicate()
            failures.append("the program did not quit")
        output = out.decode("latin-1").replace("\r\n", "\n")
        lines = output.split("\n")
        expected = ["----- Initializing Renderer ----", "----- Client Initialization Complete -----", "----- R_Init -----",
                    "Initializing OpenGL subsystem", "----- finished R_Init -----"]
        at = 0
        for line in expected:
            try:
                at = lines.index(line, at) + 1
            except ValueError:
                failures.append("missing, or out of order: %r" % line)
        if "No GL window in this program" in output:
            failures.append("the null renderer was used")
        for pattern in [r"^GL_RENDERER: .*llvmpipe", r"^GL_VERSION: \d+\.\d+", r"^MODE: 3, 640 x 480 windowed hz:",
                        r"^PIXELFORMAT: color\(\d+-bits\) Z\(\d+-bit\) stencil\(\d+-bits\)"]:
            found = [l for l in lines if re.search(pattern, l)]
            # "gfxinfo" at start-up and once more from the command line.
            if len(found) < 2:
                failures.append("expected twice: %s" % pattern)
        shots = []
        for root, _dirs, files in os.walk(folder):
            shots += [os.path.join(root, f) for f in files if f.lower() == "console.tga"]
        if not shots:
            failures.append("no screenshot written")
        else:
            width, height, rows = read_tga(shots[0])
            if (width, height) != (640, 480):
                failures.append("screenshot size %dx%d" % (width, height))
            # Disconnected, the open console fills the frame with its background (the
            # default image's grid here, as the game data has no console picture).
            black_rows = sum(1 for r in rows if not any(r))
            colours = {bytes(rows[y][x * 3:x * 3 + 3]) for y in range(0, height, 16) for x in range(0, width, 16)}
            if black_rows or len(colours) < 2:
                failures.append("the console is not drawn (%d black rows, %d colours)" % (black_rows, len(colours)))
        if proc.returncode != 0:
            failures.append("exit status %d" % proc.returncode)
        if failures:
            print(output[-4000:])
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    for f in failures:
        print("FAILED: " + f)
    if not failures:
        print("the program started the real renderer and drew its console")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
