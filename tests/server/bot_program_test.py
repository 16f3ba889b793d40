#!/usr/bin/env python3
"""Runs the program as a dedicated server on the generated bot arena with the bot
library's files installed: the test game module (native library, then interpreted
bytecode) sets the library up, loads the arena's navigation file, adds a bot that
walks to the arena's item over a few hundred frames, reads its snapshot, and
"kick allbots" frees it before a clean shutdown.

usage: bot_program_test.py PROGRAM NAV_WORLDS BOT_FILES GAME_DIR NATIVE_MODULE EMULATOR|""
"""
import os
import shutil
import subprocess
import sys
import tempfile

TIMEOUT = 300
FRAMES = 300
BOT_FILES = ["weapons.c", "items.c", "syn.c", "rnd.c", "match.c", "rchat.c",
             "inc/shared.h", "inc/chat.h", "inc/chars.h"]


def install(folder, worlds, botfiles, game_dir, native):
    os.makedirs(os.path.join(folder, "basek4"))
    with open(os.path.join(folder, "basek4", "default.cfg"), "w") as cfg:
        cfg.write("// bot test installation\n")
    game = os.path.join(folder, "tolvak")
    for sub in ("maps", "vm", "botfiles/inc"):
        os.makedirs(os.path.join(game, sub))
    for name in ("arena.bsp", "arena.aas"):
        shutil.copy2(os.path.join(worlds, "maps", name), os.path.join(game, "maps"))
    for name in BOT_FILES:
        shutil.copy2(os.path.join(botfiles, name), os.path.join(game, "botfiles", name))
    shutil.copy2(os.path.join(game_dir, "vm", "yagame.yvm"), os.path.join(game, "vm"))
    shutil.copy2(native, game)


def run(program, emulator, worlds, botfiles, game_dir, native, mode):
    folder = tempfile.mkdtemp(prefix="vorn-bots-")
    try:
        copy = os.path.join(folder, os.path.basename(program))
        shutil.copy2(program, copy)
        install(folder, worlds, botfiles, game_dir, native)
        args = ["+set", "dedicated", "1", "+set", "vm_game", str(mode),
                "+set", "bot_enable", "1", "+set", "yg_botlib", "1", "+set", "yg_logFrames", "0",
                "+map", "arena", "+yg_addbot", "+wait", str(FRAMES), "+yg_botsnap", "0",
                "+kick", "allbots", "+wait", "5", "+killserver", "+quit"]
        command = ([emulator] if emulator else []) + [copy] + args
        proc = subprocess.run(command, cwd=folder, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, timeout=TIMEOUT)
        return proc.returncode, proc.stdout.decode("latin-1").replace("\r\n", "\n")
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def main():
    program, worlds, botfiles, game_dir, native, emulator = sys.argv[1:7]
    failures = []
    for mode, name in ((0, "native"), (1, "interpreted")):
        code, out = run(program, emulator, worlds, botfiles, game_dir, native, mode)
        lines = out.split("\n")
        wanted = ["yagame: botlib setup 0", "yagame: botlib map arena 0", "yagame: bot 0 thinks, goal area 2",
                  "yagame: disconnect 0"]
        missing = [w for w in wanted if w not in lines]
        reached = [l for l in lines if l.startswith("yagame: bot 0 reached its goal at ")]
        snap = [l for l in lines if l.startswith("yagame: bot 0 failed 0 ")]
        if code != 0 or missing or len(reached) != 1 or len(snap) != 1:
            failures.append("%s: exit %d, missing %s, reached %d, snapshot %s\n    %s" %
                            (name, code, missing, len(reached), snap, out[-3000:].replace("\n", "\n    ")))
    for f in failures:
        print("FAIL " + f)
    print("%d passed, %d failed" % (2 - len(failures), len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
