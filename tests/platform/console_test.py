#!/usr/bin/env python3
"""The Windows console window under Wine, driven from another process: printed text
(colour codes, line breaks), a typed line, closing a dedicated server's console, and
the fatal-error display that ends the program with a failure status once closed.

usage: console_test.py PROGRAM DRIVER EMULATOR
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

TIMEOUT = 120
failures = []


def check(ok, what, detail=""):
    if not ok:
        failures.append(what + ("\n    " + detail.replace("\n", "\n    ") if detail else ""))


def driver(emulator, path, *args, cwd=None):
    proc = subprocess.run([emulator, path] + list(args), stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                          stdin=subprocess.DEVNULL, timeout=TIMEOUT, cwd=cwd)
    return proc.returncode, proc.stdout.decode("latin-1")


def read_until(emulator, path, engine, wanted):
    """Reads the console until every wanted text shows (or 60 s pass); returns the last read."""
    out = ""
    deadline = time.time() + 60
    while time.time() < deadline:
        _, out = driver(emulator, path, "read", engine)
        if all(w in out for w in wanted):
            break
        time.sleep(0.5)
    return out


def start(program, emulator, path, args):
    """Starts the program through the driver; returns its process id (None when it did not start)."""
    folder = tempfile.mkdtemp(prefix="vorn-console-")
    name = os.path.basename(program)
    shutil.copy2(program, os.path.join(folder, name))
    os.makedirs(os.path.join(folder, "basek4"))
    with open(os.path.join(folder, "basek4", "default.cfg"), "w") as cfg:
        cfg.write("// test installation\n")
    status, out = driver(emulator, path, "start", ".\\" + name, "+set", "dedicated", "1", *args, cwd=folder)
    return (out.strip() if status == 0 else None), folder


def finish(emulator, path, engine, folder):
    """Closes the console and returns the program's exit status (None when it did not end)."""
    status, out = driver(emulator, path, "close", engine)
    if status != 0:
        driver(emulator, path, "kill", engine)
    shutil.rmtree(folder, ignore_errors=True)
    return int(out) if status == 0 else None


def main():
    program, path, emulator = sys.argv[1], sys.argv[2], sys.argv[3]

    # Printed text, a typed line, and closing the dedicated console (it queues "quit").
    engine, folder = start(program, emulator, path, ["+echo", "x^1y", "+echo", "a^^"])
    check(engine is not None, "the driver starts the program")
    out = read_until(emulator, path, engine, ["Common Initialization Complete", "a^^"])
    check("title:Vorn_mulk2019 Console\n" in out, "the console has its title", out[:200])
    check("error:(none)" in out, "no error box before an error", out[:300])
    # The driver ends the buffer with "\n"; the held-back break does not show.
    check(out.endswith("\r\nxy\r\na^^\n"), "colour codes are dropped, a doubled '^' kept, lines end in "
          "CR LF, and no empty last line", repr(out[-300:]))
    status, _ = driver(emulator, path, "type", engine, "//echo hi")
    check(status == 0, "the driver types into the input line", str(status))
    out = read_until(emulator, path, engine, ["]//echo hi\r\nhi"])
    check("]//echo hi\r\nhi" in out, "a typed line is echoed with its slashes and runs", out[-800:])
    status = finish(emulator, path, engine, folder)
    check(status == 0, "closing a dedicated server's console quits it", str(status))

    # A fatal error shows in the error box and waits until the console is closed.
    engine, folder = start(program, emulator, path, ["+set", "com_zoneMegs", "4000"])
    check(engine is not None, "the driver starts the program")
    out = read_until(emulator, path, engine, ["error:Zone data failed to allocate"])
    check("error:Zone data failed to allocate" in out, "the error box shows the fatal message", out[:800])
    check("input:(none)" in out, "the error box replaces the input line", out[:300])
    time.sleep(1)
    check(driver(emulator, path, "alive", engine)[0] == 0, "the program waits for the console to be closed")
    status = finish(emulator, path, engine, folder)
    check(status == 1, "a closed fatal console ends with status 1", str(status))

    for f in failures:
        print("FAILED: " + f)
    if not failures:
        print("all console checks passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
