#!/usr/bin/env python3
"""A remote server end to end: the native program runs as a dedicated server on the
generated map with the test game module; the client program (native, or a Windows
program under Wine) gets "connect 127.0.0.1:PORT" and must reach the active state, its
test cgame printing snapshot markers, and quit from activeAction.

usage: remote_test.py SERVER_PROGRAM CLIENT_PROGRAM EMULATOR|"" GAME_DIR CLIENT_GAME_DIR
Exit status 77 (skipped) when the server connects the client but sends no gamestate."""
import os
import shutil
import subprocess
import sys
import tempfile
import time

TIMEOUT = 120
PORT = 27000 + os.getpid() % 900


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
    root = tempfile.mkdtemp(prefix="vorn-remote-")
    server = None
    try:
        sfolder, cfolder = os.path.join(root, "server"), os.path.join(root, "client")
        install(sfolder, [(os.path.join(game_dir, "maps", "srvtest.bsp"), "tolvak/maps/srvtest.bsp"),
                          (os.path.join(game_dir, "vm", "yagame.yvm"), "tolvak/vm/yagame.yvm")])
        install(cfolder, [(os.path.join(game_dir, "maps", "srvtest.bsp"), "tolvak/maps/srvtest.bsp"),
                          (os.path.join(client_dir, "vm", "ui.yvm"), "basek4/vm/ui.yvm"),
                          (os.path.join(client_dir, "vm", "cgame.yvm"), "basek4/vm/cgame.yvm")])
        # the programs look for their installation beside themselves
        server_copy = os.path.join(sfolder, os.path.basename(server_program))
        client_copy = os.path.join(cfolder, os.path.basename(client_program))
        shutil.copy2(server_program, server_copy)
        shutil.copy2(client_program, client_copy)
        server = subprocess.Popen([server_copy, "+set", "dedicated", "1", "+set", "net_port", str(PORT),
                                   "+set", "vm_game", "2", "+set", "sv_pure", "0", "+map", "srvtest"],
                                  cwd=sfolder, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.STDOUT)
        time.sleep(2)
        client = ([emulator] if emulator else []) + [client_copy, "+set", "vm_ui", "2", "+set",
                                                    "con_timestamp", "0", "+set", "net_port", str(PORT + 1),
                                                    "+set", "activeAction", "quit",
                                                    "+connect", "127.0.0.1:%d" % PORT, "+wait", "1000", "+quit"]
        try:
            proc = subprocess.run(client, cwd=cfolder, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                  stderr=subprocess.STDOUT, timeout=TIMEOUT)
            output, status = proc.stdout.decode("latin-1"), proc.returncode
        except subprocess.TimeoutExpired as e:
            output, status = (e.stdout or b"").decode("latin-1"), None
        output = output.replace("\r\n", "\n")
        if "CG snap" in output and "----- Client Shutdown (Client quit) -----" in output and status == 0:
            print("the client reached the active state on a remote server and quit")
            return 0
        print(output[-3000:])
        print("FAILED: no snapshot markers (exit status %s)" % status)
        return 1
    finally:
        if server:
            server.kill()
            server.wait()
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
