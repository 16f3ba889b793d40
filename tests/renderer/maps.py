#!/usr/bin/env python3
"""Writes the renderer's test maps into a folder: rtest1.bsp, variants with other
lightmap counts, a map of many small faces (rmany.bsp), the broken variants of the load table (cases.txt: file, "drop" or
"warn", the expected text; one case a line, tab-separated) and a fuzz corpus; with
--large only the benchmark map, rbench.bsp."""
import copy
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tools"))
import mkmap  # noqa: E402


def index_offset(scene, name, names):
    """Position of a surface's first index in the index lump."""
    total = 0
    for n, s in zip(names, scene["surfaces"]):
        if n == name:
            return total
        if s.get("type") != "patch":
            total += len(s.get("indexes", []))
    raise KeyError(name)


def main(argv):
    out = argv[1]
    os.makedirs(os.path.join(out, "corpus"), exist_ok=True)
    if "--large" in argv:
        mkmap.write(mkmap.renderer_bench_scene(), os.path.join(out, "rbench.bsp"))
        return 0
    scene, names = mkmap.renderer_test_scene()
    surf = {n: i for i, n in enumerate(names)}
    # Many small faces of a few shaders: more than a batch of each in view.
    mkmap.write(mkmap.renderer_bench_scene(side=8, lightmaps=4), os.path.join(out, "rmany.bsp"))
    mkmap.write(scene, os.path.join(out, "rtest1.bsp"))
    for count in (1, 10, 22):
        s, _ = mkmap.renderer_test_scene(lightmaps=count)
        mkmap.write(s, os.path.join(out, "rtest_lm%d.bsp" % count))

    name = "maps/x.bsp"
    cases = [
        ("v46", ["version:46"], "drop", "RE_LoadWorldMap: %s has wrong version number (46 should be 47)" % name),
        ("ident", ["ident:ZZZZ"], "warn", "...loaded 13 faces, 7 meshes, 1 trisurfs, 1 flares"),
        ("planes17", ["resize:planes:17"], "drop", "LoadMap: funny lump size in " + name),
        ("pastend", ["length:surfaces:9999999"], "drop", "LoadMap: funny lump size in " + name),
        ("negoffset", ["offset:nodes:-4"], "drop", "LoadMap: funny lump size in " + name),
        ("short", ["truncate:100"], "drop", "LoadMap: funny lump size in " + name),
        ("fogbrush", ["set:fogs:0:brush=99"], "drop", "fog brushNumber out of range"),
        ("fogside", ["set:brushes:0:firstside=10000"], "drop", "fog brush sideNumber out of range"),
        ("fogvisible", ["set:fogs:0:side=100"], "warn", "bad fog side offset 100"),
        ("kind7", ["set:surfaces:0:type=7"], "drop", "Bad surfaceType"),
        ("soupindex", ["set:drawindexes:%d:value=5" % index_offset(scene, "pyramid", names)], "drop",
         "Bad index in triangle surface"),
        ("faceindex", ["set:drawindexes:%d:value=4" % index_offset(scene, "floor0", names)], "drop",
         "Bad index in face surface"),
        ("shader50", ["set:surfaces:0:shader=50"], "drop", "ShaderForShaderNum: bad num 50"),
        ("surfrange", ["set:surfaces:0:numverts=100000"], "drop", "LoadMap: surface 0 of %s is outside" % name),
        ("child", ["set:nodes:0:child0=50"], "drop", "LoadMap: node 0 of %s has a bad child" % name),
        ("cycle", ["set:nodes:1:child0=0"], "drop", "LoadMap: bad node tree in " + name),
        ("nodeplane", ["set:nodes:0:plane=-2"], "drop", "LoadMap: node 0 of %s has a bad plane" % name),
        ("leafsurf", ["set:leafsurfaces:0:value=999"], "drop", "LoadMap: %s has a bad leaf surface 999" % name),
        ("leafrange", ["set:leafs:0:numleafsurfaces=999"], "drop", "LoadMap: leaf 0 of %s has bad surfaces" % name),
        ("vishort", ["set:visibility:0:clusters=100"], "drop", "LoadMap: bad visibility data in " + name),
        ("visrow", ["set:visibility:0:bytes=0"], "drop", "LoadMap: bad visibility data in " + name),
        ("nomodels", ["empty:models"], "drop", "LoadMap: %s has no models" % name),
        ("modelrange", ["set:models:1:firstsurface=900"], "drop", "LoadMap: model 1 of %s has bad surfaces" % name),
        ("wide67", ["set:surfaces:%d:width=67" % surf["curved3x3"]], "drop",
         "R_LoadPatchSurface: bad patch size 67 x 3"),
        ("big33", ["set:surfaces:%d:width=33" % surf["curved3x3"], "set:surfaces:%d:height=33" % surf["curved3x3"]],
         "drop", "R_LoadPatchSurface: bad patch size 33 x 33"),
        ("even", ["set:surfaces:%d:width=2" % surf["curved3x3"]], "drop", "R_LoadPatchSurface: bad patch size 2 x 3"),
        ("grid8", ["resize:lightgrid:%d" % (len(scene["lightgrid"]) * 8 - 8)], "warn", "WARNING: light grid mismatch"),
        ("badfog", ["set:surfaces:0:fog=5"], "warn", "WARNING: surface 0 has bad fog number 5"),
        ("nofogs", ["empty:fogs", "resize:brushes:13"], "warn", "...loaded 13 faces"),
        ("zeronormal", ["setf:surfaces:0:84=0", "setf:surfaces:0:88=0", "setf:surfaces:0:92=0"], "warn",
         "...loaded 13 faces"),
    ]
    variants = []
    s = copy.deepcopy(scene)
    s["fogs"] = [{"shader": "textures/rtest/fog", "brush": 0, "side": 5}] * 40
    variants.append(("fogs40", s, "drop", "LoadMap: %s has too many fogs (40 > 31)" % name))
    s = copy.deepcopy(scene)
    s["entities"] = [{"classname": "worldspawn", "remapshader": "textures/rtest/blue"}]
    variants.append(("nosemi", s, "warn", "WARNING: no semi colon in shaderremap 'textures/rtest/blue'"))
    s = copy.deepcopy(scene)
    s["entities"] = [{"classname": "worldspawn", "gridsize": "0 0 0"}]
    variants.append(("grid0", s, "warn", "WARNING: bad gridsize, using 64 64 128"))
    s = copy.deepcopy(scene)
    s["surfaces"].insert(0, {"type": "face", "shader": 0, "normal": [0, 0, 1],
                             "verts": [[8 + k, 8, 1] for k in range(65)],
                             "indexes": [0, 1, 64, 0, 63, 64, 1, 2, 3]})
    for lf in s["tree"]["leafs"]:
        lf["surfaces"] = [i + 1 for i in lf["surfaces"]]
    variants.append(("face65", s, "warn", "WARNING: MAX_FACE_POINTS exceeded: 65"))

    with open(os.path.join(out, "cases.txt"), "w") as f:
        for file, mutators, kind, text in cases:
            mkmap.write(scene, os.path.join(out, file + ".bsp"), mutators)
            f.write("%s\t%s\t%s\n" % (file, kind, text))
        for file, s, kind, text in variants:
            mkmap.write(s, os.path.join(out, file + ".bsp"))
            f.write("%s\t%s\t%s\n" % (file, kind, text))
    # Corpus: the good map and a few broken ones.
    for file in ("rtest1", "cycle", "soupindex", "wide67", "vishort"):
        with open(os.path.join(out, file + ".bsp"), "rb") as src, \
                open(os.path.join(out, "corpus", file), "wb") as dst:
            dst.write(src.read())
    with open(os.path.join(out, "stamp"), "w") as f:
        f.write("done\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
