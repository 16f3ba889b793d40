#!/usr/bin/env python3
"""Starts the engine program as a client with the test UI module and a local map
service (http_server.py), runs "dlmap t1" and checks that the pack was downloaded,
installed and found by a second "dlmap t1".

usage: download_program_test.py PROGRAM UI_IMAGE EMULATOR|""
"""
import os
import shutil
import subprocess
import sys
import tempfile

TIMEOUT = 300
HERE = os.path.dirname(os.path.abspath(__file__))


def main():
    program, ui_image = sys.argv[1], sys.argv[2]
    emulator = sys.argv[3] if len(sys.argv) > 3 and sys.argv[3] else None
    folder = tempfile.mkdtemp(prefix="vorn-client-download-")
    server = subprocess.Popen([sys.executable, os.path.join(HERE, "http_server.py")], stdin=subprocess.PIPE,
                              stdout=subprocess.PIPE)
    failures = []
    try:
        port = int(server.stdout.readline().split()[1])
        copy = os.path.join(folder, os.path.basename(program))
        shutil.copy2(program, copy)
        os.makedirs(os.path.join(folder, "basek4", "vm"))
        with open(os.path.join(folder, "basek4", "default.cfg"), "w") as cfg:
            cfg.write("// test installation\n")
        # The transfer runs over many frames; a second request then finds the map.
        with open(os.path.join(folder, "basek4", "fetch.cfg"), "w") as cfg:
            cfg.write("dlmap t1\nwait 400\ndlmap t1\nquit\n")
        shutil.copy2(ui_image, os.path.join(folder, "basek4", "vm", "ui.yvm"))
        args = ["+set", "vm_ui", "1", "+set", "con_timestamp", "0",
                "+set", "dl_source", "http://127.0.0.1:%d/maps/download/%%m" % port, "+exec", "fetch.cfg"]
        command = ([emulator] if emulator else []) + [copy] + args
        proc = subprocess.run(command, cwd=folder, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                              timeout=TIMEOUT)
        output = proc.stdout.decode("latin-1").replace("\r\n", "\n")
        for text in ["URL: http://127.0.0.1:%d/maps/download/t1" % port, "t1 downloaded",
                     " map t1 already exists in "]:
            if text not in output:
                failures.append("missing: %r" % text)
        if proc.returncode != 0:
            failures.append("exit status %d" % proc.returncode)
        if failures:
            print("\n".join(l for l in output.split("\n") if not l.startswith("UI menu"))[-3000:])
    finally:
        server.stdin.close()
        server.terminate()
        server.wait()
        shutil.rmtree(folder, ignore_errors=True)
    for f in failures:
        print("FAILED: " + f)
    if not failures:
        print("the program downloaded and installed the pack")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
