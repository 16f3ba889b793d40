#!/usr/bin/env python3
"""Runs the program as a dedicated server on the generated map with the test game
module as a native library, interpreted bytecode and compiled bytecode: the level's
start-up lines in order, game frames every 8 ms of level time for a few hundred
frames, and a clean shutdown and quit.

usage: program_test.py PROGRAM GAME_DIR NATIVE_MODULE EMULATOR|""
"""
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import threading

TIMEOUT = 300
RCON = "probe-test"
FRAMES = 250
failures = []


def check(ok, what, detail=""):
    if not ok:
        failures.append(what + ("\n    " + detail[-3000:].replace("\n", "\n    ") if detail else ""))


def install(folder, game_dir, native):
    os.makedirs(os.path.join(folder, "basek4"))
    with open(os.path.join(folder, "basek4", "default.cfg"), "w") as cfg:
        cfg.write("// server test installation\n")
    tolvak = os.path.join(folder, "tolvak")
    os.makedirs(os.path.join(tolvak, "maps"))
    os.makedirs(os.path.join(tolvak, "vm"))
    shutil.copy2(os.path.join(game_dir, "maps", "srvtest.bsp"), os.path.join(tolvak, "maps"))
    shutil.copy2(os.path.join(game_dir, "vm", "yagame.yvm"), os.path.join(tolvak, "vm"))
    shutil.copy2(native, tolvak)


def run(program, emulator, game_dir, native, mode):
    folder = tempfile.mkdtemp(prefix="vorn-server-")
    try:
        copy = os.path.join(folder, os.path.basename(program))
        shutil.copy2(program, copy)
        install(folder, game_dir, native)
        args = ["+set", "dedicated", "1", "+set", "vm_game", str(mode), "+set", "sv_pure", "0",
                "+map", "srvtest", "+vminfo", "+wait", str(FRAMES), "+killserver", "+quit"]
        command = ([emulator] if emulator else []) + [copy] + args
        proc = subprocess.run(command, cwd=folder, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, timeout=TIMEOUT)
        return proc.returncode, proc.stdout.decode("latin-1").replace("\r\n", "\n")
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def run_with_probe(program, emulator, game_dir, native, probe, protocol, dropsim=0):
    """The server in one process, the probe in another, over UDP on 127.0.0.1. The
    server takes the first free port from 27961 on; its own line tells which."""
    folder = tempfile.mkdtemp(prefix="vorn-server-")
    try:
        copy = os.path.join(folder, os.path.basename(program))
        shutil.copy2(program, copy)
        install(folder, game_dir, native)
        args = ["+set", "dedicated", "1", "+set", "vm_game", "0", "+set", "sv_pure", "0", "+set", "net_port",
                "27961", "+set", "net_enabled", "1", "+set", "net_dropsim", str(dropsim), "+set", "rconPassword", RCON,
                "+map", "srvtest"]
        server = subprocess.Popen(([emulator] if emulator else []) + [copy] + args, cwd=folder,
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        lines = []
        port = [None]
        ready = threading.Event()

        def read():
            for raw in server.stdout:
                line = raw.decode("latin-1").replace("\r\n", "\n")
                lines.append(line)
                m = re.search(r"Opening IP socket: [0-9.]+:(\d+)", line)
                if m:
                    port[0] = m.group(1)
                if line.startswith("-----------------------------------") and port[0]:
                    ready.set()
            ready.set()

        reader = threading.Thread(target=read, daemon=True)
        reader.start()
        status, got = 1, "the server did not start\n"
        try:
            if ready.wait(TIMEOUT) and port[0]:
                probe_command = ([emulator] if emulator and probe.endswith(".exe") else []) + [probe]
                probe_run = subprocess.run(probe_command + ["127.0.0.1:" + port[0], str(protocol), "60", str(dropsim)],
                                           cwd=folder, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                           stderr=subprocess.STDOUT, timeout=TIMEOUT)
                status, got = probe_run.returncode, probe_run.stdout.decode("latin-1")
        finally:
            # The server quits by itself (through its remote console), so its output is
            # flushed and no Wine process outlives the test; a kill only as the last resort.
            # Asked again while it runs: net_dropsim loses requests too.
            for _ in range(60):
                if port[0]:
                    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
                        s.sendto(b"\xff\xff\xff\xffrcon " + RCON.encode() + b" quit", ("127.0.0.1", int(port[0])))
                try:
                    server.wait(1)
                    break
                except subprocess.TimeoutExpired:
                    pass
            if server.poll() is None:
                server.kill()
                server.wait()
            reader.join(10)
        return status, got, "".join(lines)
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def in_order(output, lines):
    at = 0
    for line in lines:
        found = output.find(line + "\n", at)
        if found < 0:
            return line
        at = found + len(line)
    return None


def main():
    program, game_dir, native = sys.argv[1], sys.argv[2], sys.argv[3]
    emulator = sys.argv[4] if len(sys.argv) > 4 and sys.argv[4] else None
    forms = [(0, "yagame : native"), (1, "yagame : interpreted"), (2, "yagame : compiled on load")]
    for mode, vminfo in forms:
        status, out = run(program, emulator, game_dir, native, mode)
        what = "vm_game %d" % mode
        check(status == 0, what + ": quits with status 0", "status %s\n%s" % (status, out))
        missing = in_order(out, [
            "------ Server Initialization ------",
            "Server: srvtest",
            "yagame: init time 8 restart 0",
            "yagame: entity text 3 entities, first worldspawn, spawn -256 0 24",
            "yagame: brush model *1 modelindex 1 mins -9 -65 -1 maxs 9 65 129 linked 1 contents -1",
            "yagame: frame 108", "yagame: frame 208", "yagame: frame 308", "yagame: frame 408",
            "-----------------------------------",
            vminfo,
            "----- Server Shutdown (killserver) -----",
            "yagame: shutdown restart 0",
            "---------------------------",
        ])
        check(missing is None, what + ": start-up and shutdown lines in order (missing %r)" % missing, out)
        frames = [int(t) for t in re.findall(r"^yagame: frame (\d+)$", out, re.M)]
        running = [t for t in frames if t > 408]
        check(len(running) >= FRAMES // 2, what + ": a few hundred game frames ran (%d)" % len(running), out)
        steps = {b - a for a, b in zip(running, running[1:])}
        check(steps == {8} and running and running[0] == 416,
              what + ": game frames 8 ms of level time apart from 416 (%s)" % sorted(steps), out)
        if mode == 0:
            check("Failed to load dll" not in out, what + ": the native library loaded", out)
    probe = sys.argv[5] if len(sys.argv) > 5 else None
    for protocol, dropsim in ([(71, 0), (68, 0), (71, 20)] if probe else []):
        status, got, server_out = run_with_probe(program, emulator, game_dir, native, probe, protocol, dropsim)
        what = "probe over UDP, protocol %d, net_dropsim %d" % (protocol, dropsim)
        check("bad deltas 0" in got, what + ": every delta had its base", got)
        check(status == 0 and "probe: active" in got, what + ": connects and gets snapshots", got + server_out)
        check("yagame: client 0 said hello" in server_out, what + ": its command reaches the module",
              got + server_out)
        check("yagame: disconnect 0" in server_out, what + ": its disconnect ends the slot", got + server_out)
    if failures:
        print("\n".join("FAIL: " + f for f in failures))
        return 1
    print("dedicated server runs in every module form")
    return 0


if __name__ == "__main__":
    sys.exit(main())
