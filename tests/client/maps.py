#!/usr/bin/env python3
"""Writes the maps the client tests load: python3 maps.py OUTDIR (OUTDIR/maps/*.bsp).

cltest: a floor, a clip cube (contents 0x10000) at x, y, z in 100..132 of the world,
and a trigger cube as model "*1" (0..32) whose entity carries the origin "64 0 0";
a second brush entity spells its class name in capitals. brace: entity text that
does not start with '{'. unclosed: entity text that ends inside an entity."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
import mkmap  # noqa: E402

SHADERS = [
    {"name": "textures/solid", "surface": 0, "contents": 0x1},
    {"name": "textures/clip", "surface": 0, "contents": 0x10000},
    {"name": "textures/trigger", "surface": 0, "contents": 0x40000000},
]
BOUNDS = [[-512, -512, -64], [512, 512, 448]]


def scene(entities):
    return {
        "shaders": SHADERS,
        "brushes": [
            {"min": [-512, -512, -64], "max": [512, 512, 0], "shader": 0},
            {"min": [100, 100, 100], "max": [132, 132, 132], "shader": 1},
            {"min": [0, 0, 0], "max": [32, 32, 32], "shader": 2, "model": 1},
            {"min": [200, 0, 0], "max": [216, 16, 16], "shader": 2, "model": 2},
        ],
        "models": [{"bounds": BOUNDS}, {}, {}],
        "vis": "all",
        "entities": entities,
    }


def main(root):
    out = os.path.join(root, "maps")
    os.makedirs(out, exist_ok=True)
    good = [{"classname": "worldspawn"},
            {"classname": "info_player_deathmatch", "origin": "-256 0 24"},
            {"classname": "trigger_multiple", "model": "*1", "origin": "64 0 0"},
            {"classname": "TRIGGER_PUSH", "model": "*2"}]
    mkmap.write(scene(good), os.path.join(out, "cltest.bsp"))
    mkmap.write(scene('x { "classname" "worldspawn" }\n'), os.path.join(out, "brace.bsp"))
    mkmap.write(scene('{ "classname" "worldspawn" }\n{ "classname" "trigger_once" "model" "*1"\n'),
                os.path.join(out, "unclosed.bsp"))
    with open(os.path.join(out, "stamp"), "w") as f:
        f.write("ok\n")


if __name__ == "__main__":
    main(sys.argv[1])
