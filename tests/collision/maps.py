#!/usr/bin/env python3
"""Writes the maps the collision tests and benchmark load: python3 maps.py OUTDIR
(OUTDIR/maps/*.bsp, and the small ones again in OUTDIR/corpus for the fuzzer).

Each scene's geometry is small enough to work the expected trace results out by hand;
the expectations live next to the tests that use them."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
import mkmap  # noqa: E402

SOLID, WATER, CLIP, BODY = 0x1, 0x20, 0x10000, 0x2000000

SHADERS = [
    {"name": "textures/solid", "surface": 0, "contents": SOLID},
    {"name": "textures/slick", "surface": 0x2, "contents": SOLID},
    {"name": "textures/water", "surface": 0x4, "contents": WATER},
    {"name": "textures/clip", "surface": 0x80, "contents": CLIP},
    {"name": "textures/curve", "surface": 0x40, "contents": SOLID},
    {"name": "textures/door", "surface": 0x100, "contents": SOLID},
]


def floor_scene():
    """One floor brush (top z = 0, slick top side) split by regions into several leafs,
    and one door model."""
    return {
        "shaders": SHADERS,
        "brushes": [
            {"min": [-512, -512, -64], "max": [512, 512, 0], "shader": 0,
             "side_shaders": [0, 0, 0, 0, 0, 1]},
            {"min": [-8, -64, -32], "max": [8, 64, 32], "shader": 5, "model": 1},
        ],
        "regions": [
            {"min": [-1024, -1024, -1024], "max": [-256, 1024, 1024], "cluster": 0, "area": 0},
            {"min": [-256, -1024, -1024], "max": [0, 1024, 1024], "cluster": 1, "area": 1},
            {"min": [0, -1024, -1024], "max": [256, 1024, 1024], "cluster": 2, "area": 2},
            {"min": [256, -1024, -1024], "max": [1024, 1024, 1024], "cluster": 3, "area": 3},
        ],
        "vis": "all",
        "entities": [{"classname": "worldspawn", "message": "floor"},
                     {"classname": "func_door", "model": "*1"}],
    }


def room_scene():
    """The trace table's map: floor, wall, water, a wedge with a sloped side, a clip
    brush, and a door model."""
    return {
        "shaders": SHADERS,
        "brushes": [
            {"min": [-512, -512, -64], "max": [512, 512, 0], "shader": 0,
             "side_shaders": [0, 0, 0, 0, 0, 1]},
            {"min": [256, -512, 0], "max": [320, 512, 256], "shader": 0},
            {"min": [-512, -512, 0], "max": [-256, 512, 64], "shader": 2},
            {"min": [-128, 128, 0], "max": [0, 256, 128], "shader": 0,
             "extra_sides": [{"plane": [0.6, 0, 0.8, 25.6], "shader": 1}]},
            {"min": [-64, -256, 0], "max": [64, -192, 128], "shader": 3},
            {"min": [-8, -64, -32], "max": [8, 64, 32], "shader": 5, "model": 1},
        ],
        "vis": "all",
        "entities": [{"classname": "worldspawn"}, {"classname": "func_door", "model": "*1"}],
    }


def leafs_scene(vis=True):
    """An explicit tree of five leafs: x = 0 splits, then y = 0 on both sides, then
    z = 0 below; ten areas; cluster -1 on leaf 3."""
    scene = {
        "shaders": SHADERS,
        "brushes": [
            {"min": [16, 16, -16], "max": [48, 48, 16], "shader": 0},
            {"min": [-48, -48, -48], "max": [-16, -16, -16], "shader": 2},
        ],
        "tree": {
            "nodes": [
                {"plane": [1, 0, 0, 0], "children": [1, 2]},
                {"plane": [0, 1, 0, 0], "children": [-1, -2]},
                {"plane": [0, 1, 0, 0], "children": [-3, 3]},
                {"plane": [0, 0, 1, 0], "children": [-4, -5]},
            ],
            "leafs": [
                {"cluster": 0, "area": 1, "brushes": [0]},
                {"cluster": 1, "area": 2},
                {"cluster": 2, "area": 9},
                {"cluster": -1, "area": 0},
                {"cluster": 3, "area": 5, "brushes": [1]},
            ],
        },
    }
    if vis:
        scene["vis"] = {"clusters": 4, "rows": [[0, 1], [0, 1, 2], [2], [3, 0]]}
    return scene


def clusters_scene(n):
    """Two leafs, the second with cluster n - 1, no visibility."""
    return {
        "shaders": SHADERS,
        "tree": {"nodes": [{"plane": [1, 0, 0, 0], "children": [-1, -2]}],
                 "leafs": [{"cluster": 0, "area": 0}, {"cluster": n - 1, "area": 0}]},
    }


def models_scene(count):
    models = [{}] + [{"bounds": [[i, i, i], [i + 1, i + 1, i + 1]]} for i in range(1, count)]
    models[1] = {"bounds": [[0, 0, 0], [64, 64, 64]]}
    return {"shaders": SHADERS,
            "brushes": [{"min": [-512, -512, -64], "max": [512, 512, 0], "shader": 0}],
            "models": models}


def flat_patch(width, height, size=128.0):
    pts = [[size * i / (width - 1), size * j / (height - 1), 0.0] for j in range(height) for i in range(width)]
    return {"type": "patch", "width": width, "height": height, "points": pts, "shader": 4}


def patches_scene():
    """A flat 3x3 patch at z = 0 over (0,0)-(128,128), and an arch over (256,0)-(384,128)
    whose middle control column is raised to z = 64 (the curve peaks at z = 32)."""
    arch = mkmap.box_patch(256, 0, 384, 128, 0, shader=4)
    for j in range(3):
        arch["points"][j * 3 + 1][2] = 64.0
    return {"shaders": SHADERS, "surfaces": [mkmap.box_patch(0, 0, 128, 128, 0, shader=4), arch],
            "brushes": [{"min": [-1024, -1024, -1024], "max": [1024, 1024, -512], "shader": 0}]}


def many_scene(n=70, flat=False):
    """n x n pillars of 32 x 32 on a 64 grid with varied heights, and a floor: the
    benchmark's map. flat puts every brush into one leaf on each side of a single node,
    which makes every trace test every brush."""
    brushes = [{"min": [-64 * n, -64 * n, -64], "max": [64 * n, 64 * n, 0], "shader": 0}]
    for i in range(n):
        for j in range(n):
            x, y = (i - n // 2) * 64, (j - n // 2) * 64
            brushes.append({"min": [x, y, 0], "max": [x + 32, y + 32, 64 + 32 * ((i * 7 + j * 3) % 5)],
                            "shader": 0})
    scene = {"shaders": SHADERS, "brushes": brushes}
    if flat:
        everything = list(range(len(brushes)))
        scene["tree"] = {"nodes": [{"plane": [1, 0, 0, 0], "children": [-1, -2]}],
                         "leafs": [{"cluster": 0, "area": 0, "brushes": everything},
                                   {"cluster": 0, "area": 0, "brushes": everything}]}
    return scene


BENCH_BRUSHES = (10, 100, 1000, 10000)


def flat_tree(scene):
    """The same brushes with every one in one leaf on each side of a single node, which
    makes every trace test every brush."""
    flat = dict(scene)
    everything = list(range(len(scene["brushes"])))
    flat["tree"] = {"nodes": [{"plane": [1, 0, 0, 0], "children": [-1, -2]}],
                    "leafs": [{"cluster": 0, "area": 0, "brushes": everything},
                              {"cluster": 0, "area": 0, "brushes": everything}]}
    return flat


def main(root):
    out = os.path.join(root, "maps")
    corpus = os.path.join(root, "corpus")
    os.makedirs(out, exist_ok=True)
    os.makedirs(corpus, exist_ok=True)

    def w(name, scene, *mutators):
        data = mkmap.write(scene, os.path.join(out, name), list(mutators))
        if len(data) < 65536:  # the fuzzer's seeds: every small map, good or bad
            with open(os.path.join(corpus, name), "wb") as f:
                f.write(data)

    floor = floor_scene()
    w("floor.bsp", floor)
    w("room.bsp", room_scene())
    w("leafs.bsp", leafs_scene())
    w("leafs_novis.bsp", leafs_scene(vis=False))
    w("clusters1.bsp", clusters_scene(1))
    w("clusters33.bsp", clusters_scene(33))
    w("models256.bsp", models_scene(256))
    w("models257.bsp", models_scene(257))
    w("patches.bsp", patches_scene())
    w("patch_31x33.bsp", {"shaders": SHADERS, "surfaces": [flat_patch(31, 33)]})
    w("patch_33x33.bsp", {"shaders": SHADERS, "surfaces": [flat_patch(33, 33)]})
    w("many.bsp", many_scene())
    w("many_flat.bsp", many_scene(flat=True))
    for n in BENCH_BRUSHES:
        scene, _ = mkmap.pillars_scene(n, SHADERS)
        w("pillars%d.bsp" % n, scene)
        w("pillars%d_flat.bsp" % n, flat_tree(scene))
    raw = dict(floor)
    raw["entities"] = '{\n"classname" "worldspawn"\n}\n'  # no terminating zero in the lump
    w("floor_unterminated.bsp", raw)

    # Refused files: each breaks one rule of the format.
    bad = {
        "version46": ["version:46"], "version48": ["version:48"], "ident": ["ident:ZZZZ"],
        "shaders73": ["resize:shaders:73"], "leafs47": ["resize:leafs:47"], "models41": ["resize:models:41"],
        "noshaders": ["empty:shaders"], "noleafs": ["empty:leafs"], "noplanes": ["empty:planes"],
        "nomodels": ["empty:models"], "nonodes": ["empty:nodes"],
        "sideshader": ["set:brushsides:0:shader=99"], "brushshader": ["set:brushes:0:shader=-1"],
        "short": ["truncate:100"], "lumpneg": ["offset:planes:-8"], "lumplong": ["length:planes:99999999"],
        "lumpbeyond": ["offset:entities:1000000"],
        "sideplane": ["set:brushsides:3:plane=9999"], "nodeplane": ["set:nodes:0:plane=-1"],
        "nodechild": ["set:nodes:0:child0=9999"], "nodeleaf": ["set:nodes:0:child1=-9999"],
        "nodecycle": ["set:nodes:1:child0=0"],
        "leafbrushrange": ["set:leafs:0:numleafbrushes=100000"],
        "leafbrushfirst": ["set:leafs:0:firstleafbrush=-1"],
        "leafsurfacerange": ["set:leafs:0:firstleafsurface=5"],
        "leafbrushvalue": ["set:leafbrushes:0:value=999"],
        "modelbrushes": ["set:models:1:numbrushes=999"], "modelsurfaces": ["set:models:1:firstsurface=7"],
        "brushsides": ["set:brushes:1:firstside=9"], "vis4": ["resize:visibility:4"],
        "visclusters": ["set:visibility:0:clusters=1000"], "viscluster": ["set:leafs:0:cluster=50"],
        "area300": ["set:leafs:0:area=300"], "areaneg": ["set:leafs:0:area=-5"],
    }
    for name, mut in bad.items():
        w("bad_%s.bsp" % name, floor, *mut)
    patches = patches_scene()
    for name, mut in {"vertrange": ["set:surfaces:0:firstvert=100000"],
                      "patchshader": ["set:surfaces:1:shader=99"],
                      "negsize": ["set:surfaces:0:width=-3", "set:surfaces:0:height=-3"],
                      "wrapsize": ["set:surfaces:0:width=65536", "set:surfaces:0:height=65536"],
                      "evensize": ["set:surfaces:0:width=1", "set:surfaces:0:height=9"],
                      }.items():
        w("bad_%s.bsp" % name, patches, *mut)
    with open(os.path.join(root, "stamp"), "w") as f:
        f.write("ok\n")


if __name__ == "__main__":
    main(sys.argv[1])
