#!/usr/bin/env python3
"""Writes the maps the server tests load: python3 maps.py OUTDIR (OUTDIR/maps/*.bsp).

srvtest: a floor over x, y in -512..512 (the world model's bounds are given, so the
sector tree's planes are known: y = 0 at the root, then x = 0, then y = +-256 ...),
two clusters and areas split at x = 0, a door model "*1" at the origin, and the
entities the test module reads. slabs: the same floor cut into 32 clusters along x."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
import mkmap  # noqa: E402

SOLID, BODY = 0x1, 0x2000000
SHADERS = [
    {"name": "textures/solid", "surface": 0, "contents": SOLID},
    {"name": "textures/door", "surface": 0x100, "contents": SOLID},
]
WORLD_BOUNDS = [[-512, -512, -64], [512, 512, 448]]


def server_scene():
    return {
        "shaders": SHADERS,
        "brushes": [
            {"min": [-512, -512, -64], "max": [512, 512, 0], "shader": 0},
            {"min": [-8, -64, 0], "max": [8, 64, 128], "shader": 1, "model": 1},
        ],
        "models": [{"bounds": WORLD_BOUNDS}, {}],
        "regions": [
            {"min": [-1024, -1024, -1024], "max": [0, 1024, 1024], "cluster": 0, "area": 0},
            {"min": [0, -1024, -1024], "max": [1024, 1024, 1024], "cluster": 1, "area": 1},
        ],
        "vis": "all",
        "entities": [{"classname": "worldspawn", "message": "server test"},
                     {"classname": "info_player_deathmatch", "origin": "-256 0 24"},
                     {"classname": "func_door", "model": "*1"}],
    }


def slabs_scene():
    regions = [{"min": [-512 + 32 * i, -1024, -1024], "max": [-480 + 32 * i, 1024, 1024],
                "cluster": i, "area": 0} for i in range(32)]
    return {
        "shaders": SHADERS,
        "brushes": [{"min": [-512, -512, -64], "max": [512, 512, 0], "shader": 0}],
        "models": [{"bounds": WORLD_BOUNDS}],
        "regions": regions,
        "vis": "all",
        "entities": [{"classname": "worldspawn"}],
    }


def pvs_scene():
    """Three clusters along x in one area: 0 and 2 cannot see each other."""
    bounds = [(-1024, -256), (-256, 256), (256, 1024)]
    regions = [{"min": [lo, -1024, -1024], "max": [hi, 1024, 1024], "cluster": i, "area": 0}
               for i, (lo, hi) in enumerate(bounds)]
    return {
        "shaders": SHADERS,
        "brushes": [{"min": [-512, -512, -64], "max": [512, 512, 0], "shader": 0},
                    {"min": [-8, -64, 0], "max": [8, 64, 128], "shader": 1, "model": 1}],
        "models": [{"bounds": WORLD_BOUNDS}, {}],
        "regions": regions,
        "vis": {"clusters": 3, "rows": [[0, 1], [0, 1, 2], [1, 2]]},
        "entities": [{"classname": "worldspawn"},
                     {"classname": "info_player_deathmatch", "origin": "-400 0 24"}],
    }


def main(root):
    out = os.path.join(root, "maps")
    os.makedirs(out, exist_ok=True)
    mkmap.write(server_scene(), os.path.join(out, "srvtest.bsp"))
    mkmap.write(slabs_scene(), os.path.join(out, "slabs.bsp"))
    mkmap.write(pvs_scene(), os.path.join(out, "pvs.bsp"))
    with open(os.path.join(root, "maps", "stamp"), "w") as f:
        f.write("ok\n")


if __name__ == "__main__":
    main(sys.argv[1])
