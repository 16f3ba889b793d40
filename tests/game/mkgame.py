#!/usr/bin/env python3
"""Writes the game pack of the whole-game test: the lit, walled game map as
maps/rgame.bsp with a spawn point in room A facing its far wall, its images, a
shader script that gives each room's floor its colour under its lightmap, a short
tone, and the test game, cgame and UI modules.

usage: mkgame.py OUT.pk3 GAME.yvm CGAME.yvm UI.yvm"""
import math
import os
import struct
import sys
import tempfile

tools = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools")
sys.path.insert(0, tools)
import mkfont  # noqa: E402
import mkmap  # noqa: E402
from mkpack import Member, pack_bytes  # noqa: E402

# The floors' shaders: one flat colour each under the floor's lightmap, read back
# from the screenshot.
SHADERS = {"textures/rtest/red": (1, 0, 0), "textures/rtest/green": (0, 1, 0), "textures/rtest/blue": (0, 0, 1)}


def shader_script():
    text = ""
    for name, (r, g, b) in SHADERS.items():
        text += ("%s\n{\n{\nmap $lightmap\n}\n{\nmap $whiteimage\nblendFunc GL_DST_COLOR GL_ZERO\n"
                 "rgbGen const ( %d %d %d )\n}\n}\n") % (name, r, g, b)
    return text


def tone():
    """0.5 s of 1 kHz at 22050 Hz, 16-bit mono."""
    rate, count = 22050, 11025
    samples = b"".join(struct.pack("<h", int(16000 * math.sin(2 * math.pi * 1000 * i / rate))) for i in range(count))
    fmt = struct.pack("<HHIIHH", 1, 1, rate, rate * 2, 2, 16)
    return (b"RIFF" + struct.pack("<I", 4 + 8 + len(fmt) + 8 + len(samples)) + b"WAVE" +
            b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"data" + struct.pack("<I", len(samples)) + samples)


def main(out, game, cgame, ui):
    scene, _ = mkmap.game_scene()
    # The test game spawns its players at the first deathmatch spawn point.
    scene["entities"].append({"classname": "info_player_deathmatch", "origin": "32 128 24"})
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "rgame.bsp")
        mkmap.write(scene, path)
        bsp = open(path, "rb").read()
    members = [Member("maps/rgame.bsp", bsp), Member("scripts/rgame.shader", shader_script()),
               Member("sound/game/tone.wav", tone())]
    members += [Member(name, data) for name, data in mkmap.game_textures().items()]
    for name, source in (("vm/yagame.yvm", game), ("vm/cgame.yvm", cgame), ("vm/ui.yvm", ui)):
        members.append(Member(name, open(source, "rb").read()))
    # The console font and the client's 2D shaders.
    members += [Member(name, data) for name, data in mkfont.members()]
    os.makedirs(os.path.dirname(os.path.abspath(out)), exist_ok=True)
    with open(out, "wb") as f:
        f.write(pack_bytes(members))


if __name__ == "__main__":
    main(*sys.argv[1:5])
