#!/usr/bin/env python3
"""A remote server end to end: the native program runs as a dedicated server on the
generated map with the test game module; the client program (native, or a Windows
program under Wine) gets "connect 127.0.0.1:PORT" and must reach the active state, its
test cgame printing snapshot markers, and quit from activeAction.

With a last argument "udp" or "http" the server holds its map in a pack the client
lacks: the client downloads it over the game connection, or from the server's
download URL (a local HTTP server) leaving the server and reconnecting, and must then
reach the active state with the pack byte-exact in its game folder.

usage: remote_test.py SERVER_PROGRAM CLIENT_PROGRAM EMULATOR|"" GAME_DIR CLIENT_GAME_DIR [udp|http]
Exit status 77 (skipped) when the server connects the client but sends no gamestate."""
import functools
import http.server
import os
import random
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
import mkpack  # noqa: E402

TIMEOUT = 120


def free_port_pair():
    """Two neighbouring UDP ports nothing holds now (server, client): ports made from
    the process number alone met the other remote tests running beside this one, and
    a server that finds its port taken moves to the next, away from its client."""
    for _ in range(500):
        port = random.randrange(20000, 40000, 2)
        held = []
        try:
            for p in (port, port + 1):
                s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
                held.append(s)
                s.bind(("", p))
            return port
        except OSError:
            pass
        finally:
            for s in held:
                s.close()
    return 27000 + os.getpid() % 900


PORT = free_port_pair()


class QuietFiles(http.server.SimpleHTTPRequestHandler):
    seen = []   # (path, user agent, referer) of every request

    def log_message(self, *args):
        pass

    def do_GET(self):
        QuietFiles.seen.append((self.path, self.headers.get("User-Agent"), self.headers.get("Referer")))
        super().do_GET()


def install(folder, files):
    for source, target in files:
        path = os.path.join(folder, target)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        shutil.copy2(source, path)
    os.makedirs(os.path.join(folder, "basek4"), exist_ok=True)
    with open(os.path.join(folder, "basek4", "default.cfg"), "w") as cfg:
        cfg.write("// test installation\n")


def main():
    server_program, client_program, emulator, game_dir, client_dir = sys.argv[1:6]
    mode = sys.argv[6] if len(sys.argv) > 6 else ""
    root = tempfile.mkdtemp(prefix="vorn-remote-")
    server = None
    web = None
    try:
        sfolder, cfolder = os.path.join(root, "server"), os.path.join(root, "client")
        mapfile = os.path.join(game_dir, "maps", "srvtest.bsp")
        install(sfolder, [(os.path.join(game_dir, "vm", "yagame.yvm"), "tolvak/vm/yagame.yvm")] +
                ([] if mode else [(mapfile, "tolvak/maps/srvtest.bsp")]))
        install(cfolder, ([] if mode else [(mapfile, "tolvak/maps/srvtest.bsp")]) +
                [(os.path.join(client_dir, "vm", "ui.yvm"), "basek4/vm/ui.yvm"),
                 (os.path.join(client_dir, "vm", "cgame.yvm"), "basek4/vm/cgame.yvm")])
        server_set, client_set = [], []
        pack = None
        if mode:
            # the map in a pack of its own, with enough filler for many blocks
            with open(mapfile, "rb") as f:
                members = [mkpack.Member("maps/srvtest.bsp", f.read()),
                           mkpack.Member("filler.bin", mkpack.pattern(70000), method=0)]
            pack = mkpack.pack_bytes(members)
            with open(os.path.join(sfolder, "tolvak", "zz_srvmap.pk3"), "wb") as f:
                f.write(pack)
            server_set = ["+set", "sv_allowDownload", "1"]
            client_set = ["+set", "cl_allowDownload", "1", "+set", "cl_mapAutoDownload", "0"]
        if mode == "http":
            handler = functools.partial(QuietFiles, directory=sfolder)
            web = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
            threading.Thread(target=web.serve_forever, daemon=True).start()
            server_set += ["+set", "sv_dlURL", "http://127.0.0.1:%d" % web.server_address[1]]
        # the programs look for their installation beside themselves
        server_copy = os.path.join(sfolder, os.path.basename(server_program))
        client_copy = os.path.join(cfolder, os.path.basename(client_program))
        shutil.copy2(server_program, server_copy)
        shutil.copy2(client_program, client_copy)
        server = subprocess.Popen([server_copy, "+set", "dedicated", "1", "+set", "net_port", str(PORT),
                                   "+set", "vm_game", "2", "+set", "sv_pure", "0"] + server_set +
                                  ["+map", "srvtest"],
                                  cwd=sfolder, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.STDOUT)
        time.sleep(2)
        client = ([emulator] if emulator else []) + [client_copy, "+set", "vm_ui", "2", "+set",
                                                    "con_timestamp", "0", "+set", "net_port", str(PORT + 1),
                                                    "+set", "activeAction", "quit"] + client_set + [
                                                    "+connect", "127.0.0.1:%d" % PORT] + (
                                                    # the reconnect after an HTTP download is queued
                                                    # behind a waiting command text
                                                    [] if mode == "http" else ["+wait", "1000", "+quit"])
        try:
            proc = subprocess.run(client, cwd=cfolder, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                  stderr=subprocess.STDOUT, timeout=TIMEOUT)
            output, status = proc.stdout.decode("latin-1"), proc.returncode
        except subprocess.TimeoutExpired as e:
            output, status = (e.stdout or b"").decode("latin-1"), None
        output = output.replace("\r\n", "\n")
        got = None
        if pack is not None:
            path = os.path.join(cfolder, "tolvak", "zz_srvmap.pk3")
            if os.path.exists(path):
                with open(path, "rb") as f:
                    got = f.read()
        if "CG snap" in output and "----- Client Shutdown (Client quit) -----" in output and status == 0:
            if pack is None:
                print("the client reached the active state on a remote server and quit")
                return 0
            want = "URL: http://127.0.0.1" if mode == "http" else "Need paks: @tolvak/zz_srvmap.pk3@"
            if mode == "http" and ("/tolvak/zz_srvmap.pk3", "Vorn_mulk2019", "Zuvo://127.0.0.1:%d" % PORT) \
                    not in QuietFiles.seen:
                print("FAILED: requests seen: %r" % QuietFiles.seen)
                return 1
            if got == pack and want in output:
                print("the client downloaded the pack over %s, reached the active state and quit" % mode)
                return 0
            print("FAILED: the pack is %s" % ("missing" if got is None else "different" if got != pack else
                                              "there, but %r was not printed" % want))
        print(output[-3000:])
        print("FAILED: no snapshot markers (exit status %s)" % status)
        return 1
    finally:
        if server:
            server.kill()
            server.wait()
        if web:
            web.shutdown()
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
