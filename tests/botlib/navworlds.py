#!/usr/bin/env python3
"""Writes the navigation worlds the bot library's tests, fuzz targets and benchmark
load: python3 navworlds.py OUTDIR

  OUTDIR/maps/NAME.aas (and NAME.bsp, NAME.boxes where a map is wanted)
  OUTDIR/bad/NAME.aas  malformed and limit variants of the two-room world
  OUTDIR/navfilecorpus/   small navigation files, seeds of the navigation-file fuzzer
  OUTDIR/rcdcorpus/    route cache files of the three-room world, seeds of its fuzzer

Each world is small enough to work travel times out by hand; the expectations live
next to the tests that use them."""
import os
import shutil
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
import mkaas  # noqa: E402
import mkpack  # noqa: E402


def box(name, lo, hi, **kw):
    d = {"name": name, "min": list(lo), "max": list(hi)}
    d.update(kw)
    return d


def two_rooms():
    return {"cells": [box("west", (0, 0, 0), (256, 256, 128)), box("east", (256, 0, 0), (512, 256, 128))],
            "auto_reach": "walk",
            "entities": [{"classname": "worldspawn", "message": "two rooms"},
                         {"classname": "info_player_deathmatch", "origin": "64 128 24", "angle": "90"},
                         {"classname": "weapon_rocketlauncher", "origin": "448 128 16", "spawnflags": "1"},
                         {"classname": "target_position", "origin": "1 2", "count": "7"}]}


def corridor(crouch=False):
    """West, a 300-unit middle area (40 high when crouching) and east, in a row."""
    return {"cells": [box("west", (0, 0, 0), (100, 64, 128)),
                      box("middle", (100, 0, 0), (400, 64, 40 if crouch else 128)),
                      box("east", (400, 0, 0), (500, 64, 128))],
            "auto_reach": "walk"}


def crouch_gap():
    """Two standing rooms joined by a crouch-only gap (height 40): a possible portal."""
    return {"cells": [box("west", (0, 0, 0), (256, 256, 128)),
                      box("gap", (256, 96, 0), (320, 160, 40)),
                      box("east", (320, 0, 0), (576, 256, 128))],
            "auto_reach": "walk", "clusters": "none"}


def three_rooms(clusters="auto"):
    """Rooms split by two route-portal doorways: three clusters, two portals."""
    return {"cells": [box("r1", (0, 0, 0), (256, 256, 128)),
                      box("p1", (256, 96, 0), (288, 160, 128), portal=True),
                      box("r2", (288, 0, 0), (544, 256, 128)),
                      box("p2", (544, 96, 0), (576, 160, 128), portal=True),
                      box("r3", (576, 0, 0), (832, 256, 128))],
            "auto_reach": "walk", "clusters": clusters}


def three_way():
    """A route-portal hub touching three rooms: no portal may separate three clusters."""
    return {"cells": [box("hub", (256, 256, 0), (320, 320, 128), contents=["routeportal"]),
                      box("west", (0, 256, 0), (256, 320, 128)),
                      box("east", (320, 256, 0), (576, 320, 128)),
                      box("south", (256, 0, 0), (320, 256, 128))],
            "auto_reach": "walk", "clusters": "none"}


def detours():
    """A start (west) and a goal (east) joined by a north and a south corridor, each
    with a route-portal doorway in its middle: two separate detour candidates."""
    return {"cells": [box("west", (0, 0, 0), (128, 384, 128)),
                      box("northwest", (128, 320, 0), (352, 384, 128)),
                      box("northdoor", (352, 320, 0), (416, 384, 128), portal=True),
                      box("northeast", (416, 320, 0), (640, 384, 128)),
                      box("southwest", (128, 0, 0), (352, 64, 128)),
                      box("southdoor", (352, 0, 0), (416, 64, 128), portal=True),
                      box("southeast", (416, 0, 0), (640, 64, 128)),
                      box("east", (640, 0, 0), (768, 384, 128))],
            "auto_reach": "walk"}


def water_pool():
    """A pool (water, 64 deep) with air above it and a ledge 16 above the surface."""
    return {"cells": [box("pool", (0, 0, 0), (256, 256, 64), contents=["water"]),
                      box("air", (0, 0, 64), (256, 256, 192)),
                      box("ledge", (256, 0, 80), (512, 256, 192))],
            "reach": [{"from": "pool", "to": "ledge", "type": "waterjump", "time": 5,
                       "start": [250, 128, 56], "end": [262, 128, 80]},
                      {"from": "ledge", "to": "pool", "type": "walkoffledge", "time": 30,
                       "start": [262, 128, 80], "end": [200, 128, 30]},
                      {"from": "air", "to": "pool", "type": "swim", "time": 1,
                       "start": [128, 128, 64], "end": [128, 128, 63]},
                      {"from": "pool", "to": "air", "type": "swim", "time": 1,
                       "start": [128, 128, 63], "end": [128, 128, 64]}],
            "entities": [{"classname": "worldspawn"}]}


def pools():
    """Two pools side by side under one air space."""
    return {"cells": [box("west", (0, 0, 0), (128, 256, 64), contents=["water"]),
                      box("east", (128, 0, 0), (256, 256, 64), contents=["water"]),
                      box("air", (0, 0, 64), (256, 256, 192))],
            "clusters": "none", "entities": [{"classname": "worldspawn"}]}


def ladder():
    """A room with a ladder on its east wall up to a higher floor."""
    return {"cells": [box("low", (0, 0, 0), (256, 256, 256), ladder=["+x"]),
                      box("high", (256, 0, 128), (512, 256, 256))],
            "reach": [{"from": "low", "to": "high", "type": "ladder", "time": 10,
                       "start": [250, 128, 0], "end": [262, 128, 128], "face": 1, "edge": 1},
                      {"from": "high", "to": "low", "type": "jumppad", "time": 40, "face": 7, "edge": 9}],
            "entities": [{"classname": "worldspawn"}]}


def steps():
    """Floors rising by 18, 19, 33 and 34, then drops of 18, 19 and 150."""
    floors = [0, 18, 37, 70, 104, 86, 67, -83]
    return {"cells": [box("s%d" % i, (128 * i, 0, z), (128 * (i + 1), 128, z + 128 if z >= 0 else 200))
                      for i, z in enumerate(floors)],
            "auto_reach": "walk", "clusters": "none", "entities": [{"classname": "worldspawn"}]}


def gaps():
    """Floors across pits 3 and 100 units wide."""
    return {"cells": [box("a", (0, 0, 0), (128, 128, 128)), box("pit3", (128, 0, -256), (131, 128, 128)),
                      box("b", (131, 0, 0), (259, 128, 128)), box("pit100", (259, 0, -256), (359, 128, 128)),
                      box("c", (359, 0, 0), (487, 128, 128))],
            "clusters": "none", "entities": [{"classname": "worldspawn"}]}


def movers():
    """A jump pad, a teleporter and a plat, with their entities and models."""
    return {"cells": [box("floor", (0, 0, 0), (512, 512, 256)),
                      box("pad", (512, 0, 0), (576, 64, 256), contents=["jumppad"]),
                      box("tele", (512, 64, 0), (576, 128, 256), contents=["teleporter"]),
                      box("plat", (512, 128, 0), (576, 192, 256)),
                      box("top", (576, 0, 128), (832, 512, 256))],
            "auto_reach": "walk", "clusters": "none",
            "models": [{"min": [512, 0, 0], "max": [576, 64, 8], "trigger": True},
                       {"min": [512, 64, 0], "max": [576, 128, 8], "trigger": True},
                       {"min": [512, 128, -128], "max": [576, 192, 8]}],
            "entities": [{"classname": "worldspawn"},
                         {"classname": "trigger_push", "model": "*1", "target": "apex"},
                         {"classname": "target_position", "targetname": "apex", "origin": "700 32 300"},
                         {"classname": "trigger_teleport", "model": "*2", "target": "dest"},
                         {"classname": "misc_teleporter_dest", "targetname": "dest", "origin": "64 64 24",
                          "angle": "90"},
                         {"classname": "func_plat", "model": "*3"}]}


def climb():
    """A ladder up a wall onto a ladder-flagged upper floor, and a shaft of two
    stacked ladder areas on one wall."""
    return {"cells": [box("low", (0, 0, 0), (256, 256, 256), ladder=["+x"]),
                      box("high", (256, 0, 128), (512, 256, 256), ladder=["-z"]),
                      box("shaft1", (600, 0, 0), (664, 256, 128), ladder=["+x"]),
                      box("shaft2", (600, 0, 128), (664, 256, 256), ladder=["+x"])],
            "reach_lump": "empty", "clusters": "none", "entities": [{"classname": "worldspawn"}]}


def ledge():
    """A hall with a ledge 180 up its east side, a rocket launcher on the ledge."""
    return {"cells": [box("hall", (0, 0, 0), (384, 256, 512)),
                      box("ledge", (384, 0, 180), (512, 256, 512))],
            "reach_lump": "empty", "clusters": "none",
            "entities": [{"classname": "worldspawn"},
                         {"classname": "weapon_rocketlauncher", "origin": "448 128 200"}]}


def pads():
    """A jump pad beside a floor, throwing onto a terrace 64 up."""
    return {"cells": [box("floor", (0, 0, 0), (512, 512, 512)),
                      box("pad", (512, 0, 0), (576, 64, 64), contents=["jumppad"]),
                      box("terrace", (576, 0, 64), (1088, 512, 512)),
                      box("overpad", (512, 0, 64), (576, 64, 512))],
            "reach_lump": "empty", "clusters": "none",
            "models": [{"min": [512, 0, 0], "max": [576, 64, 8], "trigger": True}],
            "entities": [{"classname": "worldspawn"},
                         {"classname": "trigger_push", "model": "*1", "target": "apex"},
                         {"classname": "target_position", "targetname": "apex", "origin": "700 32 300"},
                         {"classname": "trigger_push", "model": "*1", "target": "level"},
                         {"classname": "target_position", "targetname": "level", "origin": "544 32 4"},
                         {"classname": "trigger_push", "model": "*1", "target": "nowhere"}]}


def lift():
    """A plat shaft between a floor and a landing 128 up; the plat (136 high,
    no lip, height or speed) rises 128."""
    return {"cells": [box("floor", (0, 0, 0), (256, 64, 256)),
                      box("shaft", (256, 0, 0), (320, 64, 256)),
                      box("landing", (320, 0, 128), (576, 64, 256))],
            "reach_lump": "empty", "clusters": "none",
            "models": [{"min": [256, 0, -8], "max": [320, 64, 128]}],
            "entities": [{"classname": "worldspawn"}, {"classname": "func_plat", "model": "*1"},
                         {"classname": "func_plat"}, {"classname": "func_plat", "model": "*0"}]}


def bobber(spawnflags=0):
    """A bobbing platform in a pit between a floor and a terrace 160 up: at its
    low end its top is level with the floor, at its high end with the terrace."""
    ent = {"classname": "func_bobbing", "model": "*1", "height": "80"}
    if spawnflags:
        ent["spawnflags"] = str(spawnflags)
    return {"cells": [box("floor", (0, 0, 0), (256, 256, 512)),
                      box("pit", (256, 0, -64), (384, 256, 512)),
                      box("terrace", (384, 0, 160), (640, 256, 512))],
            "reach_lump": "empty", "clusters": "none",
            "models": [{"min": [256, 0, 40], "max": [384, 256, 56]}],
            "entities": [{"classname": "worldspawn"}, ent, {"classname": "func_bobbing"}]}


def bobber_x():
    """A platform bobbing along x across a pit 416 wide, level with the floor on
    the west and the terrace on the east, 16 short of each at its ends."""
    return {"cells": [box("floor", (0, 0, 0), (256, 256, 512)),
                      box("pit", (256, 0, -256), (672, 256, 512)),
                      box("terrace", (672, 0, 0), (928, 256, 512))],
            "reach_lump": "empty", "clusters": "none",
            "models": [{"min": [400, 0, -40], "max": [528, 256, -24]}],
            "entities": [{"classname": "worldspawn"},
                         {"classname": "func_bobbing", "model": "*1", "height": "128", "spawnflags": "1"}]}


def course():
    """A course to an item: a step up 18, a pit 100 wide to jump, and a plat shaft up
    to a landing 128 higher with a launcher on it. The plat (136 high, no lip,
    height or speed) rests with its top level with the landing and lowers 128 to the
    floor before the shaft."""
    f = 18
    return {"cells": [box("start", (0, 0, 0), (256, 128, 400)),
                      box("step", (256, 0, f), (384, 128, 400)),
                      box("pit", (384, 0, -256), (484, 128, 400)),
                      box("far", (484, 0, f), (640, 128, 400)),
                      box("shaft", (640, 0, f), (704, 128, 400)),
                      box("landing", (704, 0, f + 128), (960, 128, 400))],
            "reach_lump": "empty", "clusters": "none",
            "models": [{"min": [640, 0, f - 8], "max": [704, 128, f + 128]}],
            "entities": [{"classname": "worldspawn"}, {"classname": "func_plat", "model": "*1"},
                         {"classname": "weapon_launcher", "origin": "850 64 %d" % (f + 128 + 16)}]}


def arena():
    """Two halls for bots in a running server: a spawn point in the west, a rocket
    launcher in the east and, in a far corner, the brush model "*1" the server's test
    module links."""
    return {"cells": [box("west", (0, 0, 0), (512, 512, 128)), box("east", (512, 0, 0), (1024, 512, 128))],
            "auto_reach": "walk",
            "models": [{"min": [992, 480, 0], "max": [1024, 512, 8]}],
            "entities": [{"classname": "worldspawn", "message": "bot arena"},
                         {"classname": "info_player_deathmatch", "origin": "64 256 24"},
                         {"classname": "weapon_rocketlauncher", "origin": "900 256 16"}]}


def odd_reach():
    """Two rooms joined only by a reachability of a reserved travel type (15)."""
    return {"cells": [box("west", (0, 0, 0), (256, 256, 128)), box("east", (256, 0, 0), (512, 256, 128))],
            "reach": [{"from": "west", "to": "east", "type": 15}], "entities": [{"classname": "worldspawn"}]}


def grid(n=64, size=64):
    """An n x n grid of cells joined by walks; columns n/3 and 2n/3 are route portals."""
    cells = []
    for j in range(n):
        for i in range(n):
            cells.append(box("c%d_%d" % (i, j), (i * size, j * size, 0), ((i + 1) * size, (j + 1) * size, 128),
                             portal=i in (n // 3, 2 * n // 3)))
    return {"cells": cells, "auto_reach": "walk"}


WORLDS = {
    "tworooms": (two_rooms, True),
    "corridor": (corridor, False),
    "crouchway": (lambda: corridor(True), False),
    "crouchgap": (crouch_gap, False),
    "three": (three_rooms, True),
    "threeunclustered": (lambda: three_rooms("none"), False),
    "threeway": (three_way, False),
    "detours": (detours, False),
    "water": (water_pool, True),
    "ladder": (ladder, True),
    "pools": (pools, True),
    "steps": (steps, True),
    "gaps": (gaps, True),
    "movers": (movers, True),
    "climb": (climb, True),
    "ledge": (ledge, True),
    "pads": (pads, True),
    "lift": (lift, True),
    "bobber": (bobber, True),
    "bobberx": (bobber_x, True),
    "oddreach": (odd_reach, True),
    "arena": (arena, True),
    "course": (course, True),
    "grid64": (grid, False),
    "grid16": (lambda: grid(16), False),
    "grid32": (lambda: grid(32), False),
}

# Malformed and limit variants of the two-room world (areas 0..2, nodes 0..1, 3 reachabilities
# and 2 clusters: the counts the rows below are written against).
BAD = {
    "ident": ["ident:XAAS"],
    "version3": ["version:3"],
    "checksum": ["checksum:77"],
    "truncated": ["truncate:100"],
    "lumppast": ["length:nodes:100000"],
    "lumpnegative": ["offset:areas:-4"],
    "nodechild_limit": ["set:nodes:7:front=-2"],
    "nodechild_past": ["set:nodes:7:front=-3"],
    "nodeloop": ["set:nodes:7:back=1"],
    "nodeplane_past": ["set:nodes:7:plane=1000"],
    "reacharea_limit": ["set:reachability:1:area=2"],
    "reacharea_past": ["set:reachability:1:area=3"],
    "reachrange_past": ["set:areasettings:2:numreach=5"],
    "settingscount": ["empty:areasettings"],
    "faceplane_past": ["set:faces:1:plane=10000"],
    "faceindex_zero": ["set:faceindex:0:value=0"],
    "faceindex_min": ["set:faceindex:0:value=-2147483648"],
    "edgeindex_past": ["set:edgeindex:0:value=100000"],
    "vertex_past": ["set:edges:1:v0=100000"],
    "areafaces_past": ["set:areas:2:numfaces=100000"],
    "cluster_past": ["set:areasettings:1:cluster=2"],
    "portalcluster_past": ["set:portals:0:front=5"],
    "clusterportals_past": ["set:clusters:1:firstportal=3"],
    "clusterareas_past": ["set:clusters:1:numareas=4"],
}


def write_entities(desc, base):
    """NAME.ents: the entity text the map carries; NAME.models: one line of bounds
    per inline model from "*1" (the stand-in's map imports)."""
    with open(base + ".ents", "w") as f:
        for ent in desc.get("entities", [{"classname": "worldspawn"}]):
            f.write("{\n" + "".join('"%s" "%s"\n' % kv for kv in ent.items()) + "}\n")
    with open(base + ".models", "w") as f:
        for m in desc.get("models", []):
            f.write("%g %g %g %g %g %g\n" % (*m["min"], *m["max"]))


def main(out):
    maps = os.path.join(out, "maps")
    for d in ("maps", "bad", "navfilecorpus", "rcdcorpus"):
        shutil.rmtree(os.path.join(out, d), ignore_errors=True)
        os.makedirs(os.path.join(out, d))
    worlds = {}
    for name, (make, with_map) in WORLDS.items():
        desc = make()
        base = os.path.join(maps, name)
        worlds[name] = mkaas.write(desc, base + ".aas", base + ".bsp" if with_map else None,
                                   base + ".boxes" if with_map else None)
        if with_map:
            write_entities(desc, base)
    # The steps without reachabilities: the library works them out.
    base = os.path.join(maps, "stepsbare")
    desc = steps()
    desc["reach_lump"] = "empty"
    mkaas.write(desc, base + ".aas", base + ".bsp", base + ".boxes")
    # Plain version 4 and permuted lumps: the same two-room data.
    desc = two_rooms()
    desc["version"] = 4
    desc["checksum"] = worlds["tworooms"].checksum
    mkaas.write(desc, os.path.join(maps, "tworooms4.aas"))
    desc = two_rooms()
    desc["order"] = [0, 1, 2, 3, 4, 5, 6, 10, 8, 9, 7, 11, 12, 13]
    desc["checksum"] = worlds["tworooms"].checksum
    mkaas.write(desc, os.path.join(maps, "twopermuted.aas"))
    # The permuted file inside a pack, where a seek answers the offset.
    with open(os.path.join(maps, "twopermuted.aas"), "rb") as f:
        packed = mkpack.pack_bytes([mkpack.Member("maps/twopacked.aas", f.read())])
    with open(os.path.join(out, "twopacked.pk3"), "wb") as f:
        f.write(packed)
    desc = two_rooms()
    desc["checksum"] = worlds["tworooms"].checksum
    mkaas.write(desc, os.path.join(maps, "twoempty.aas"), mutators=["empty:bboxes", "empty:portals"])
    for name, mutators in BAD.items():
        desc = two_rooms()
        desc["checksum"] = 0
        mkaas.write(desc, os.path.join(out, "bad", name + ".aas"), mutators=mutators)
    for name in ("tworooms", "corridor", "crouchgap", "three", "threeway", "water", "ladder"):
        shutil.copy(os.path.join(maps, name + ".aas"), os.path.join(out, "navfilecorpus", name + ".aas"))
    for name in ("nodeloop", "truncated", "reacharea_past"):
        shutil.copy(os.path.join(out, "bad", name + ".aas"), os.path.join(out, "navfilecorpus", "bad_" + name + ".aas"))
    three = worlds["three"]
    n1 = three.clusters[1]["numreach"]
    caches = [(0, 2, 3, 0x2, [0, 5, 9], [0, 0, 0]),
              (1, 1, 1, 0x2, [1] + [4] * (n1 - 1), [0] * n1)]
    with open(os.path.join(out, "rcdcorpus", "three.rcd"), "wb") as f:
        f.write(mkaas.route_cache(three, caches))
    with open(os.path.join(out, "rcdcorpus", "empty.rcd"), "wb") as f:
        f.write(mkaas.route_cache(three, []))
    with open(os.path.join(out, "stamp"), "w") as f:
        f.write("ok\n")


if __name__ == "__main__":
    main(sys.argv[1])
