#!/usr/bin/env python3
"""Runs the engine program from a fresh folder and checks what it prints, logs and
returns: the start-up banner, command-line commands, competition-locked settings,
refused commands, and the exit status of a quit and of a fatal error.

usage: program_test.py PROGRAM PLATFORM_TEXT EMULATOR|"" [UI_IMAGE]

A program that is not dedicated starts a client, which needs a UI module: UI_IMAGE is
installed as vm/ui.yvm; without one every run is dedicated.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

LOG_NAME = "yconsole.log"
TIMEOUT = 240

failures = []
ui_image = None


def check(ok, what, detail=""):
    if not ok:
        failures.append(what + ("\n    " + detail.replace("\n", "\n    ") if detail else ""))


def find_log(folder):
    for root, _dirs, files in os.walk(folder):
        for name in files:
            if name.lower() == LOG_NAME:
                return os.path.join(root, name)
    return None


def run(program, emulator, args, typed=None):
    """Runs a copy of the program in a folder of its own; returns (status, output, log)."""
    folder = tempfile.mkdtemp(prefix="vorn-program-")
    try:
        copy = os.path.join(folder, os.path.basename(program))
        shutil.copy2(program, copy)
        # The file system requires a default.cfg along the search path.
        os.makedirs(os.path.join(folder, "basek4"))
        with open(os.path.join(folder, "basek4", "default.cfg"), "w") as cfg:
            cfg.write("// test installation\n")
        if ui_image:
            os.makedirs(os.path.join(folder, "basek4", "vm"))
            shutil.copy2(ui_image, os.path.join(folder, "basek4", "vm", "ui.yvm"))
        else:
            args = ["+set", "dedicated", "1"] + args
        command = ([emulator] if emulator else []) + [copy] + args
        proc = subprocess.run(command, cwd=folder, input=typed.encode() if typed else b"",
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=TIMEOUT)
        output = proc.stdout.decode("latin-1")
        log_path = find_log(folder)
        log = open(log_path, "rb").read().decode("latin-1") if log_path else None
        return proc.returncode, output, log
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def main():
    program, platform = sys.argv[1], sys.argv[2]
    emulator = sys.argv[3] if len(sys.argv) > 3 and sys.argv[3] else None
    global ui_image
    ui_image = sys.argv[4] if len(sys.argv) > 4 and sys.argv[4] else None

    # A quit after commands from the command line: banner, echo, log, status 0.
    status, output, log = run(program, emulator, ["+set", "logfile", "2", "+echo", "hello", "+quit"])
    check(status == 0, "quit ends with status 0", f"status {status}\n{output}")
    banner = re.compile(r"Vorn_mulk2019 " + re.escape(platform) + r" [A-Z][a-z]{2} [ \d]\d \d{4}\r?$", re.M)
    check(banner.search(output) is not None, "the version banner and build date are printed", output[:300])
    check(log is not None, f"{LOG_NAME} is written", output)
    if log is not None:
        # The log opens with the first print once the file system is up.
        check(log.startswith("logfile opened on "), "the log begins with its opening line", log[:200])
        check(re.search(r"^hello\r?$", log, re.M) is not None, "the echoed text is logged", log[-500:])
        check("Working directory: " in log, "the working directory is logged", log[-500:])
    check(re.search(r"^hello\r?$", output, re.M) is not None, "console text reaches stdout", output[-500:])

    # A competition-locked setting keeps its value; "varcommand" is refused.
    status, output, log = run(program, emulator, ["+set", "logfile", "2", "+set", "pmove_fixed", "0",
                                                  "+pmove_fixed", "+varcommand", "echo", "leaked", "+quit"])
    check(status == 0, "second run ends with status 0", f"status {status}\n{output}")
    text = output + (log or "")
    check('"pmove_fixed" is:"1"' in text, "pmove_fixed stays 1", text[-800:])
    check("'varcommand' disabled" in text, "varcommand is refused", text[-800:])
    check(re.search(r"^leaked\r?$", text, re.M) is None, "the refused command does not run", text[-800:])

    # A fatal error during start-up ends the program with a failure status (the
    # Windows console window waits to be closed: console_test.py covers it there).
    if emulator is None:
        status, output, _ = run(program, emulator, ["+set", "com_zoneMegs", "4000"])
        check(status == 1, "a fatal error ends with status 1", f"status {status}\n{output}")
        check("Zone data failed to allocate" in output, "the fatal message is shown", output[-800:])

    # The host program's console reads typed lines from stdin (the Windows console
    # window takes them there).
    if emulator is None:
        status, output, _ = run(program, emulator, ["+set", "dedicated", "1"], typed="/echo typed\nquit\n")
        check(status == 0, "typed quit ends with status 0", f"status {status}\n{output}")
        check("]/echo typed" in output, "a typed line is echoed", output[-800:])
        check(re.search(r"^typed$", output, re.M) is not None, "a typed line runs", output[-800:])

    for f in failures:
        print("FAILED: " + f)
    if not failures:
        print("all program checks passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
