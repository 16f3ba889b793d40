#!/usr/bin/env python3
"""Starts the engine program as a client (not dedicated) with the test UI module and
checks that it prints the client's start-up lines, starts the UI, runs frames and
quits cleanly with the client's shutdown lines.

usage: program_test.py PROGRAM UI_IMAGE EMULATOR|""
"""
import os
import shutil
import subprocess
import sys
import tempfile

TIMEOUT = 240


def main():
    program, ui_image = sys.argv[1], sys.argv[2]
    emulator = sys.argv[3] if len(sys.argv) > 3 and sys.argv[3] else None
    folder = tempfile.mkdtemp(prefix="vorn-client-program-")
    failures = []
    try:
        copy = os.path.join(folder, os.path.basename(program))
        shutil.copy2(program, copy)
        os.makedirs(os.path.join(folder, "basek4", "vm"))
        with open(os.path.join(folder, "basek4", "default.cfg"), "w") as cfg:
            cfg.write("// test installation\n")
        shutil.copy2(ui_image, os.path.join(folder, "basek4", "vm", "ui.yvm"))
        # A few frames, then quit from the command buffer.
        args = ["+set", "vm_ui", "1", "+set", "con_timestamp", "0", "+wait", "+wait", "+clientinfo", "+quit"]
        command = ([emulator] if emulator else []) + [copy] + args
        proc = subprocess.run(command, cwd=folder, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                              timeout=TIMEOUT)
        output = proc.stdout.decode("latin-1").replace("\r\n", "\n")
        expected = ["----- Client Initialization -----", "----- Initializing Renderer ----",
                    "----- Client Initialization Complete -----", "UI init 0",
                    "--- Common Initialization Complete ---", "UI menu 1",
                    "--------- Client Information ---------", "state: 1",
                    "----- Client Shutdown (Client quit) -----", "UI shutdown", "-----------------------"]
        lines = output.split("\n")
        at = 0
        for line in expected:
            try:
                at = lines.index(line, at) + 1
            except ValueError:
                failures.append("missing, or out of order: %r" % line)
        if proc.returncode != 0:
            failures.append("exit status %d" % proc.returncode)
        if failures:
            print(output[-3000:])
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    for f in failures:
        print("FAILED: " + f)
    if not failures:
        print("the program started as a client and quit cleanly")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
