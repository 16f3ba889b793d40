#!/usr/bin/env python3
"""Runs the program as a dedicated server on the generated map with the test game
module as a native library, interpreted bytecode and compiled bytecode: the level's
start-up lines in order, game frames every 8 ms of level time for a few hundred
frames, and a clean shutdown and quit.

With the probe program, it also connects over UDP: every module form's basics once
per protocol, with and without lost packets, and one server start for its services:
a filter file refusing an address and a name, downloads of packs (one refused as a
base pack, one unreferenced, one fetched byte for byte over lossy links) and
"map_restart" in place and delayed under a connected probe.

usage: program_test.py PROGRAM GAME_DIR NATIVE_MODULE EMULATOR|"" [PROBE]
"""
import os
import random
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import threading

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
from mkpack import Member, pack_bytes  # noqa: E402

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
        args = ["+set", "dedicated", "1", "+set", "vm_game", str(mode),
                "+set", "yg_logFrames", "1", "+map", "srvtest", "+vminfo", "+wait", str(FRAMES), "+killserver", "+quit"]
        command = ([emulator] if emulator else []) + [copy] + args
        proc = subprocess.run(command, cwd=folder, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, timeout=TIMEOUT)
        return proc.returncode, proc.stdout.decode("latin-1").replace("\r\n", "\n")
    finally:
        shutil.rmtree(folder, ignore_errors=True)


class Server:
    """The dedicated server in a process of its own on a fresh installation, for
    probes over UDP on 127.0.0.1. It takes the first free port from 27961 on; its
    own line tells which."""

    def __init__(self, program, emulator, game_dir, native, settings, extra_files=()):
        self.emulator = emulator
        self.folder = tempfile.mkdtemp(prefix="vorn-server-")
        copy = os.path.join(self.folder, os.path.basename(program))
        shutil.copy2(program, copy)
        install(self.folder, game_dir, native)
        for name, data in extra_files:
            path = os.path.join(self.folder, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(data)
        # sv_pure 0: the probe speaks the protocol but runs no modules, so it has no
        # packs to show a pure server (remote_test.py and game_test.py run at the default).
        args = ["+set", "dedicated", "1", "+set", "vm_game", "0", "+set", "sv_pure", "0", "+set", "net_port",
                "27961", "+set", "net_enabled", "1", "+set", "rconPassword", RCON]
        for key, value in settings:
            args += ["+set", key, str(value)]
        self.proc = subprocess.Popen(([emulator] if emulator else []) + [copy] + args + ["+map", "srvtest"],
                                     cwd=self.folder, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT)
        self.lines = []
        self.port = None
        ready = threading.Event()

        def read():
            for raw in self.proc.stdout:
                line = raw.decode("latin-1").replace("\r\n", "\n")
                self.lines.append(line)
                m = re.search(r"Opening IP socket: [0-9.]+:(\d+)", line)
                if m:
                    self.port = m.group(1)
                if line.startswith("-----------------------------------") and self.port:
                    ready.set()
            ready.set()

        self.reader = threading.Thread(target=read, daemon=True)
        self.reader.start()
        self.ready = ready.wait(TIMEOUT) and self.port is not None

    def probe(self, probe, protocol, dropsim, *options, cwd=None):
        """Runs the probe against the server: its status and transcript."""
        if not self.ready:
            return 1, "the server did not start\n"
        command = ([self.emulator] if self.emulator and probe.endswith(".exe") else []) + [probe]
        run = subprocess.run(command + ["127.0.0.1:" + self.port, str(protocol), "60", str(dropsim)] + list(options),
                             cwd=cwd or self.folder, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                             stderr=subprocess.STDOUT, timeout=TIMEOUT)
        return run.returncode, run.stdout.decode("latin-1").replace("\r\n", "\n")

    def output(self):
        return "".join(self.lines)

    def stop(self):
        # The server quits by itself (through its remote console), so its output is
        # flushed and no Wine process outlives the test; a kill only as the last resort.
        # Asked again while it runs: net_dropsim loses requests too.
        try:
            for _ in range(60):
                if self.port:
                    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
                        s.sendto(b"\xff\xff\xff\xffrcon " + RCON.encode() + b" quit", ("127.0.0.1", int(self.port)))
                try:
                    self.proc.wait(1)
                    break
                except subprocess.TimeoutExpired:
                    pass
            if self.proc.poll() is None:
                self.proc.kill()
                self.proc.wait()
            self.reader.join(10)
        finally:
            shutil.rmtree(self.folder, ignore_errors=True)


def run_with_probe(program, emulator, game_dir, native, probe, protocol, dropsim=0):
    server = Server(program, emulator, game_dir, native, [("net_dropsim", dropsim)])
    try:
        status, got = server.probe(probe, protocol, dropsim)
    finally:
        server.stop()
    return status, got, server.output()


# The services run: the filter file bans a name when it comes from the loopback
# network (so the address key holds the sender's real address) and a name without
# its colours; the pack is referenced because it is loaded from the game folder, the
# base pack because it holds a module file.
FILTER = (b'ip * "127.0.0.*" name "intruder" drop "Intruders are banned here."\n'
          b'fname "Banned Probe" {\n'
          b'\tdrop "No probes of that name."\n'
          b'}\n')
SERVICES_DROPSIM = 3


def services_pack():
    rng = random.Random(2109)
    noise = bytes(rng.getrandbits(8) for _ in range(100 * 1024 + 77))
    return pack_bytes([Member("noise.bin", noise, method=0), Member("scripts/zz_dl.txt", "fetched\n")])


def run_services(program, emulator, game_dir, native, probe):
    pack = services_pack()
    base = pack_bytes([Member("vm/cgame.yvm", b"\0" * 64, method=0)])
    server = Server(program, emulator, game_dir, native,
                    [("net_dropsim", SERVICES_DROPSIM), ("sv_allowDownload", 1)],
                    [("tolvak/filter.txt", FILTER), ("tolvak/zz_dl.pk3", pack), ("basek4/pak0.pk3", base)])
    results = {}
    try:
        results["intruder"] = server.probe(probe, 71, 0, "--port", "27970", "--name", "intruder", "--refusal")
        results["name"] = server.probe(probe, 71, 0, "--port", "27980", "--name", "^1Banned ^7Probe",
                                       "--refusal")
        downloads = os.path.join(server.folder, "downloads")
        os.makedirs(downloads)
        results["player"] = server.probe(probe, 71, SERVICES_DROPSIM, "--port", "27985", "--download",
                                         "tolvak/zz_none.pk3", "--download", "basek4/pak0.pk3", "--download",
                                         "tolvak/zz_dl.pk3", "--rcon", RCON, "--restart", "0", "--restart", "1",
                                         cwd=downloads)
        fetched = os.path.join(downloads, "zz_dl.pk3")
        got = open(fetched, "rb").read() if os.path.exists(fetched) else None
    finally:
        server.stop()
    out = server.output()

    status, text = results["intruder"]
    check("probe: refused: Intruders are banned here.\\n" in text and "probe: active" not in text,
          "filter: an address and name the rule matches are refused with its reason", text + out)
    status, text = results["name"]
    check("probe: refused: No probes of that name.\\n" in text and "probe: active" not in text,
          "filter: a name that matches without its colours is refused with its reason", text + out)
    check("...5 filter nodes loaded from 'filter.txt'" in out, "filter: the file is loaded at start", out)

    status, text = results["player"]
    what = "services probe"
    check(status == 0 and "probe: active" in text, what + ": an unbanned probe connects and plays", text + out)
    check("probe: download tolvak/zz_none.pk3 refused: File \"tolvak/zz_none.pk3\" is not referenced and cannot "
          "be downloaded.\n" in text, what + ": an unreferenced pack is refused", text)
    check("probe: download basek4/pak0.pk3 refused: Cannot autodownload nerith pk3 file \"basek4/pak0.pk3\"\n"
          in text, what + ": a base pack is refused", text)
    m = re.search(r"^probe: downloaded tolvak/zz_dl.pk3 (\d+) of (\d+) bytes", text, re.M)
    check(m and int(m.group(1)) == len(pack) and int(m.group(2)) == len(pack),
          what + ": the pack arrives whole (%d bytes)" % len(pack), text)
    check(got == pack, what + ": the saved pack is the server's byte for byte", text)
    check('clientDownload: 0 : file "tolvak/zz_dl.pk3" completed' in out, what + ": the server completes it", out)
    m = re.search(r"^state \d+ client \d+ gamestates (\d+) ", text, re.M)
    check(m and int(m.group(1)) >= 2, what + ": after the downloads the gamestate comes again", text)
    restarts = re.findall(r"^probe: restart (\d+): server (-?\d+) -> (-?\d+), active", text, re.M)
    check([r[0] for r in restarts] == ["0", "1"] and all(a != b for _, a, b in restarts),
          what + ": it follows both restarts to a new server identity and stays active", text + out)
    check(re.search(r"^probe: warm-up \"\d+\"$", text, re.M) is not None,
          what + ": the delayed restart publishes the warm-up time first", text)
    # The delayed restart runs from the server frame, so its lines reach the console
    # (those of the other go to the remote console's sender, and may be lost).
    check(re.search(r"^yagame: shutdown restart 1\nyagame: init time \d+ restart 1\n", out, re.M) is not None,
          what + ": the module restarts in place", out)
    check("yagame: client 0 said hello" in out and "yagame: disconnect 0" in out,
          what + ": its command reaches the module and its disconnect ends the slot", text + out)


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
    if probe:
        run_services(program, emulator, game_dir, native, probe)
    if failures:
        print("\n".join("FAIL: " + f for f in failures))
        return 1
    print("dedicated server runs in every module form")
    return 0


if __name__ == "__main__":
    sys.exit(main())
