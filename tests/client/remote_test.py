#!/usr/bin/env python3
"""A remote server end to end: the native program runs as a dedicated server at the
default sv_pure on the generated map, with the test modules in the game's pack; the
client program (native, or a Windows program under Wine) with the same pack gets
"connect 127.0.0.1:PORT" and must reach the active state, its test cgame printing
snapshot markers, and quit from activeAction. First a client without the pack, its
modules in loose files, must be refused as unpure.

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

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
import mkpack  # noqa: E402
import serverready  # noqa: E402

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


def read(path):
    with open(path, "rb") as f:
        return f.read()


def put(folder, name, data):
    path = os.path.join(folder, name)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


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
        with open(mapfile, "rb") as f:
            map_bytes = f.read()
        # The game's pack on both sides, the three modules in it, and the map unless
        # the client is to fetch it: the server runs at the default sv_pure, which
        # takes a client only when its modules come from the server's packs.
        game = [mkpack.Member("vm/yagame.yvm", read(os.path.join(game_dir, "vm", "yagame.yvm"))),
                mkpack.Member("vm/cgame.yvm", read(os.path.join(client_dir, "vm", "cgame.yvm"))),
                mkpack.Member("vm/ui.yvm", read(os.path.join(client_dir, "vm", "ui.yvm")))]
        if not mode:
            game.append(mkpack.Member("maps/srvtest.bsp", map_bytes))
        game_pack = mkpack.pack_bytes(game)
        for folder in (sfolder, cfolder):
            install(folder, [])
            put(folder, "tolvak/zgame.pk3", game_pack)
        server_set, client_set = [], []
        pack = None
        if mode:
            # the map in a pack of its own, with enough filler for many blocks
            members = [mkpack.Member("maps/srvtest.bsp", map_bytes),
                       mkpack.Member("filler.bin", mkpack.pattern(70000), method=0)]
            pack = mkpack.pack_bytes(members)
            put(sfolder, "tolvak/zz_srvmap.pk3", pack)
            server_set = ["+set", "sv_allowDownload", "1"]
            client_set = ["+set", "cl_allowDownload", "1", "+set", "cl_mapAutoDownload", "0"]
        if mode == "http":
            handler = functools.partial(QuietFiles, directory=sfolder)
            web = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
            threading.Thread(target=web.serve_forever, daemon=True).start()
            server_set += ["+set", "sv_dlURL", "http://127.0.0.1:%d" % web.server_address[1]]
        # the programs look for their installation beside themselves
        server_copy = os.path.join(sfolder, os.path.basename(server_program))
        shutil.copy2(server_program, server_copy)
        server_out = os.path.join(sfolder, "out.txt")
        slog = open(server_out, "wb")
        server = subprocess.Popen([server_copy, "+set", "dedicated", "1", "+set", "net_port", str(PORT),
                                   "+set", "vm_game", "2"] + server_set + ["+map", "srvtest"],
                                  cwd=sfolder, stdin=subprocess.DEVNULL, stdout=slog, stderr=subprocess.STDOUT)
        slog.close()
        if not serverready.wait_for_level(server, [server_out]):
            print(read(server_out).decode("latin-1")[-3000:])
            print("FAILED: the server did not start its level")
            return 1

        def run_client(folder, extra):
            copy = os.path.join(folder, os.path.basename(client_program))
            shutil.copy2(client_program, copy)
            command = ([emulator] if emulator else []) + [copy, "+set", "vm_ui", "2", "+set", "con_timestamp", "0",
                                                          "+set", "net_port", str(PORT + 1)] + extra
            try:
                proc = subprocess.run(command, cwd=folder, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                      stderr=subprocess.STDOUT, timeout=TIMEOUT)
                output, status = proc.stdout.decode("latin-1"), proc.returncode
            except subprocess.TimeoutExpired as e:
                output, status = (e.stdout or b"").decode("latin-1"), None
            return output.replace("\r\n", "\n"), status

        if not mode:
            # A client that lacks the pack runs its modules from loose files: the pure
            # server refuses it once it has told which packs it runs.
            ufolder = os.path.join(root, "unpure")
            install(ufolder, [(mapfile, "tolvak/maps/srvtest.bsp"),
                              (os.path.join(client_dir, "vm", "ui.yvm"), "basek4/vm/ui.yvm"),
                              (os.path.join(client_dir, "vm", "cgame.yvm"), "basek4/vm/cgame.yvm")])
            refused = "Unpure client detected. Invalid .PK3 files referenced!"
            output, status = run_client(ufolder, ["+connect", "127.0.0.1:%d" % PORT, "+wait", "1000", "+quit"])
            if refused not in read(server_out).decode("latin-1"):
                print(output[-3000:])
                print("--- server\n" + read(server_out).decode("latin-1")[-2000:])
                print("FAILED: the pure server did not refuse a client without its pack")
                return 1

        output, status = run_client(cfolder, ["+set", "activeAction", "quit"] + client_set +
                                    ["+connect", "127.0.0.1:%d" % PORT] + (
                                        # the reconnect after an HTTP download is queued
                                        # behind a waiting command text
                                        [] if mode == "http" else ["+wait", "1000", "+quit"]))
        # The server checks the client's packs when the cgame has started, before the
        # client's quit reaches it: a refusal would be on its console now.
        if read(server_out).decode("latin-1").count("Unpure client detected") > (0 if mode else 1):
            print(output[-3000:])
            print("--- server\n" + read(server_out).decode("latin-1")[-2000:])
            print("FAILED: the pure server refused a client that has its packs")
            return 1
        got = None
        if pack is not None:
            path = os.path.join(cfolder, "tolvak", "zz_srvmap.pk3")
            if os.path.exists(path):
                got = read(path)
        if "CG snap" in output and "----- Client Shutdown (Client quit) -----" in output and status == 0:
            if pack is None:
                print("a client without the game's pack was refused; one with it reached the active state "
                      "on the remote pure server and quit")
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
        print("--- server\n" + read(server_out).decode("latin-1")[-2000:])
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
