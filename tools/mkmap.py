#!/usr/bin/env python3
"""Writes map files (format version 47) from a small scene description.

Used by the collision, renderer, server and bot tests: every map a test loads is
made here. Run as a script on a JSON file, or import and call write()/build().

    mkmap.py scene.json out.bsp [--mutate M]...

Scene description (a dict; every key is optional unless marked):
  ident      4-character identification (default "VBSP"); version (default 47)
  shaders    [{"name", "surface": flags, "contents": flags}]   (at least one wanted)
  brushes    [{"min": [x,y,z], "max": [x,y,z], "shader": index or name,
               "side_shaders": [6 shaders, order -x +x -y +y -z +z],
               "extra_sides": [{"plane": [nx,ny,nz,dist], "shader": s}],
               "model": n (default 0)}]
             The first six sides are the axial box, as the loader expects.
  surfaces   [{"type": "patch", "width": w, "height": h, "points": [[x,y,z], ...] (row after
               row), "shader": s, "model": n}
              {"type": "face" | "triangles" | "flare", "verts": [pos or {"pos","st","lm",
               "normal","color"}], "indexes": [...], "normal": [...], "lightmap": n,
               "lm_rect": [x,y,w,h], "lm_origin": [...], "lm_vecs": [[...],[...]] (a patch's
               default: its bounds, which group patches for the renderer),
               "fog": n, "shader": s, "model": n}]
             Brushes and surfaces are listed world (model 0) first, then model by model.
  models     [{"bounds": [[min], [max]]}]: optional explicit bounds per model; the model
             count is the larger of len(models) and the highest "model" tag + 1.
  tree       "auto" (default): an axial tree split at the world brushes' faces and at the
             region faces; a brush or surface goes into every leaf whose box it touches.
             Explicit: {"nodes": [{"plane": [nx,ny,nz,dist], "children": [c0, c1],
             "min", "max"}], "leafs": [{"cluster", "area", "brushes": [...],
             "surfaces": [...], "min", "max"}]}; a negative child c names leaf -1-c.
             "balanced": an axial tree as a map compiler makes it: each node splits its
             box at the brush face nearest the median of its brushes' centres, on the
             axis where they spread widest, until a leaf holds at most "leaf_brushes"
             (default 4) brushes or no face divides them.
  regions    [{"min", "max", "cluster", "area"}]: auto tree; a leaf whose centre lies in a
             region takes its cluster and area; others take default_cluster/default_area
             (default 0, 0); a leaf inside a world brush gets cluster -1 and area -1
             unless "solid_leafs" is false.
  vis        absent/null: empty lump; "all": every cluster sees every cluster;
             {"clusters": n, "rows": [[visible clusters], ...], "bytes": row size}
  entities   [{key: value}] (text with a terminating zero) or a raw string (written as is)
  lightmaps  count of 128x128 lightmaps, or a list of [r, g, b] fills or of 49152-byte
             RGB images (rows top first)
  lightgrid  count of points, or a list of 8-byte lists
  fogs       [{"shader": name, "brush": n, "side": s}]

Mutators (applied to the finished lumps, in order), for tests of refused files:
  version:N  ident:TEXT  empty:LUMP  resize:LUMP:BYTES (cut or zero-pad)
  offset:LUMP:N  length:LUMP:N (directory fields only)  truncate:BYTES
  set:LUMP:INDEX:FIELD=VALUE (an int32 field of one record; FIELD names below or a
  byte offset)  setf:LUMP:INDEX:FIELD=VALUE (float)
LUMP is a lump number or name (planes, entities, brushsides, models, lightgrid,
drawindexes, leafs, shaders, nodes, visibility, lightmaps, surfaces, fogs, drawverts,
brushes, leafbrushes, leafsurfaces).
"""
import json
import math
import struct
import sys

VERSION = 47
HEADER_SIZE = 8 + 17 * 8
LUMP_NAMES = ["planes", "entities", "brushsides", "models", "lightgrid", "drawindexes",
              "leafs", "shaders", "nodes", "visibility", "lightmaps", "surfaces", "fogs",
              "drawverts", "brushes", "leafbrushes", "leafsurfaces"]
L = {n: i for i, n in enumerate(LUMP_NAMES)}
RECORD_SIZE = {"planes": 16, "brushsides": 8, "models": 40, "lightgrid": 8, "drawindexes": 4,
               "leafs": 48, "shaders": 72, "nodes": 36, "lightmaps": 49152, "surfaces": 104,
               "fogs": 72, "drawverts": 44, "brushes": 12, "leafbrushes": 4, "leafsurfaces": 4}
FIELDS = {
    "planes": {"nx": 0, "ny": 4, "nz": 8, "dist": 12},
    "brushsides": {"plane": 0, "shader": 4},
    "models": {"minx": 0, "miny": 4, "minz": 8, "maxx": 12, "maxy": 16, "maxz": 20,
               "firstsurface": 24, "numsurfaces": 28, "firstbrush": 32, "numbrushes": 36},
    "leafs": {"cluster": 0, "area": 4, "firstleafsurface": 32, "numleafsurfaces": 36,
              "firstleafbrush": 40, "numleafbrushes": 44},
    "shaders": {"surface": 64, "contents": 68},
    "nodes": {"plane": 0, "child0": 4, "child1": 8},
    "surfaces": {"shader": 0, "fog": 4, "type": 8, "firstvert": 12, "numverts": 16,
                 "firstindex": 20, "numindexes": 24, "lightmap": 28, "width": 96, "height": 100},
    "fogs": {"brush": 64, "side": 68},
    "brushes": {"firstside": 0, "numsides": 4, "shader": 8},
    "leafbrushes": {"value": 0},
    "leafsurfaces": {"value": 0},
    "drawindexes": {"value": 0},
    "visibility": {"clusters": 0, "bytes": 4},
}
SURFACE_TYPES = {"face": 1, "patch": 2, "triangles": 3, "flare": 4}
WORLD_EXTENT = 65536


def _shader_index(scene, s):
    if isinstance(s, str):
        for i, sh in enumerate(scene.get("shaders", [])):
            if sh["name"] == s:
                return i
        raise ValueError("unknown shader %r" % s)
    return int(s if s is not None else 0)


def _overlaps(amin, amax, bmin, bmax):
    return all(amin[k] <= bmax[k] and amax[k] >= bmin[k] for k in range(3))


def _contains(amin, amax, bmin, bmax):
    """True when box b lies inside box a."""
    return all(amin[k] <= bmin[k] and bmax[k] <= amax[k] for k in range(3))


def _surface_bounds(surf):
    pts = surf.get("points") or [v["pos"] if isinstance(v, dict) else v for v in surf.get("verts", [])]
    if not pts:
        return [0, 0, 0], [0, 0, 0]
    return ([min(p[k] for p in pts) for k in range(3)], [max(p[k] for p in pts) for k in range(3)])


class _Planes:
    def __init__(self):
        self.list, self.index = [], {}

    def add(self, n, d):
        key = (float(n[0]), float(n[1]), float(n[2]), float(d))
        if key not in self.index:
            self.index[key] = len(self.list)
            self.list.append(key)
        return self.index[key]


def _auto_tree(scene, world_brushes, world_surfaces, planes):
    """Axial tree: returns (nodes, leafs) in the explicit form with plane numbers."""
    regions = scene.get("regions", [])
    dc, da = scene.get("default_cluster", 0), scene.get("default_area", 0)
    solid_leafs = scene.get("solid_leafs", True)
    nodes, leafs = [], []

    def leaf_for(bmin, bmax, brushes, surfaces):
        centre = [(bmin[k] + bmax[k]) / 2 for k in range(3)]
        cluster, area = dc, da
        for r in regions:
            if all(r["min"][k] <= centre[k] <= r["max"][k] for k in range(3)):
                cluster, area = r["cluster"], r["area"]
                break
        if solid_leafs and any(_contains(b["min"], b["max"], bmin, bmax) for _, b in brushes):
            cluster, area = -1, -1
        leafs.append({"cluster": cluster, "area": area, "brushes": [i for i, _ in brushes],
                      "surfaces": [i for i, _ in surfaces], "min": bmin, "max": bmax})
        return -1 - (len(leafs) - 1)

    def build(bmin, bmax, brushes, surfaces, depth):
        cands = {0: set(), 1: set(), 2: set()}
        for _, b in brushes:
            for k in range(3):
                for c in (b["min"][k], b["max"][k]):
                    if bmin[k] < c < bmax[k]:
                        cands[k].add(c)
        for r in regions:
            if _overlaps(r["min"], r["max"], bmin, bmax):
                for k in range(3):
                    for c in (r["min"][k], r["max"][k]):
                        if bmin[k] < c < bmax[k]:
                            cands[k].add(c)
        axis = max(range(3), key=lambda k: len(cands[k]))
        if not cands[axis] or depth > 60:
            return leaf_for(bmin, bmax, brushes, surfaces)
        vals = sorted(cands[axis])
        c = vals[len(vals) // 2]
        n = len(nodes)
        nodes.append(None)
        fmin, fmax = list(bmin), list(bmax)
        fmin[axis] = c
        kmin, kmax = list(bmin), list(bmax)
        kmax[axis] = c
        pick = lambda items, lo, hi, bounds: [(i, x) for i, x in items if _overlaps(*bounds(x), lo, hi)]
        bb = lambda b: (b["min"], b["max"])
        sb = lambda s: ([v - 1 for v in _surface_bounds(s)[0]], [v + 1 for v in _surface_bounds(s)[1]])
        front = build(fmin, fmax, pick(brushes, fmin, fmax, bb), pick(surfaces, fmin, fmax, sb), depth + 1)
        back = build(kmin, kmax, pick(brushes, kmin, kmax, bb), pick(surfaces, kmin, kmax, sb), depth + 1)
        normal = [0.0, 0.0, 0.0]
        normal[axis] = 1.0
        nodes[n] = {"plane_num": planes.add(normal, c), "children": [front, back],
                    "min": bmin, "max": bmax}
        return n

    lo, hi = [-WORLD_EXTENT] * 3, [WORLD_EXTENT] * 3
    root = build(lo, hi, world_brushes, world_surfaces, 0)
    if root < 0:
        # The loader wants at least one node: split the single leaf at x = 0.
        leaf = leafs[0]
        leafs.append(dict(leaf))
        nodes.append({"plane_num": planes.add([1.0, 0.0, 0.0], 0.0), "children": [-1, -2],
                      "min": lo, "max": hi})
    return nodes, leafs


def _balanced_tree(scene, world_brushes, world_surfaces, planes):
    """Axial tree with leaves of several brushes: returns (nodes, leafs) like _auto_tree."""
    regions = scene.get("regions", [])
    dc, da = scene.get("default_cluster", 0), scene.get("default_area", 0)
    solid_leafs = scene.get("solid_leafs", True)
    per_leaf = max(1, int(scene.get("leaf_brushes", 4)))
    nodes, leafs = [], []
    bb = lambda b: (b["min"], b["max"])
    sb = lambda s: ([v - 1 for v in _surface_bounds(s)[0]], [v + 1 for v in _surface_bounds(s)[1]])
    pick = lambda items, lo, hi, bounds: [(i, x) for i, x in items if _overlaps(*bounds(x), lo, hi)]

    def leaf_for(bmin, bmax, brushes, surfaces):
        centre = [(bmin[k] + bmax[k]) / 2 for k in range(3)]
        cluster, area = dc, da
        for r in regions:
            if all(r["min"][k] <= centre[k] <= r["max"][k] for k in range(3)):
                cluster, area = r["cluster"], r["area"]
                break
        if solid_leafs and any(_contains(b["min"], b["max"], bmin, bmax) for _, b in brushes):
            cluster, area = -1, -1
        leafs.append({"cluster": cluster, "area": area, "brushes": [i for i, _ in brushes],
                      "surfaces": [i for i, _ in surfaces], "min": bmin, "max": bmax})
        return -1 - (len(leafs) - 1)

    def best_split(bmin, bmax, brushes):
        # A brush that fills the node's box (a floor under everything) steers nothing.
        movers = [b for _, b in brushes if not _contains(b["min"], b["max"], bmin, bmax)] or [b for _, b in brushes]
        spread = []
        for k in range(3):
            cs = sorted((b["min"][k] + b["max"][k]) / 2 for b in movers)
            spread.append((cs[-1] - cs[0], k, cs[len(cs) // 2]))
        for _, k, median in sorted(spread, reverse=True):
            faces = {c for b in movers for c in (b["min"][k], b["max"][k]) if bmin[k] < c < bmax[k]}
            for c in sorted(faces, key=lambda c: (abs(c - median), c)):
                front = sum(1 for _, b in brushes if b["max"][k] > c or b["min"][k] >= c)
                back = sum(1 for _, b in brushes if b["min"][k] < c or b["max"][k] <= c)
                if front < len(brushes) and back < len(brushes):
                    return k, c
                break   # the nearest face divides nothing: try the next axis
        return None

    def build(bmin, bmax, brushes, surfaces, depth):
        split = best_split(bmin, bmax, brushes) if len(brushes) > per_leaf and depth < 60 else None
        if split is None:
            return leaf_for(bmin, bmax, brushes, surfaces)
        axis, c = split
        n = len(nodes)
        nodes.append(None)
        fmin, fmax = list(bmin), list(bmax)
        fmin[axis] = c
        kmin, kmax = list(bmin), list(bmax)
        kmax[axis] = c
        # A brush that only touches the plane stays on its own side: traces and position
        # tests reach a unit past every plane, as a map compiler's trees rely on.
        fb = [(i, b) for i, b in brushes if b["max"][axis] > c or b["min"][axis] >= c]
        kb = [(i, b) for i, b in brushes if b["min"][axis] < c or b["max"][axis] <= c]
        front = build(fmin, fmax, fb, pick(surfaces, fmin, fmax, sb), depth + 1)
        back = build(kmin, kmax, kb, pick(surfaces, kmin, kmax, sb), depth + 1)
        normal = [0.0, 0.0, 0.0]
        normal[axis] = 1.0
        nodes[n] = {"plane_num": planes.add(normal, c), "children": [front, back], "min": bmin, "max": bmax}
        return n

    lo, hi = [-WORLD_EXTENT] * 3, [WORLD_EXTENT] * 3
    root = build(lo, hi, world_brushes, world_surfaces, 0)
    if root < 0:
        leafs.append(dict(leafs[0]))
        nodes.append({"plane_num": planes.add([1.0, 0.0, 0.0], 0.0), "children": [-1, -2],
                      "min": lo, "max": hi})
    return nodes, leafs


def pillars_scene(count, shaders=None, leaf_brushes=4):
    """count brushes for the trace benchmark: a floor and count - 1 pillars of varied
    size and height on a 64-unit grid, in a square around the origin, with a balanced
    tree. Returns (scene, half extent of the pillar field)."""
    pillars = max(0, count - 1)
    side = 1
    while side * side < pillars:
        side += 1
    half = side * 32
    brushes = [{"min": [-half - 64, -half - 64, -64], "max": [half + 64, half + 64, 0], "shader": 0}]
    for n in range(pillars):
        i, j = n % side, n // side
        x, y = i * 64 - half, j * 64 - half
        w = 16 + 8 * ((i * 5 + j * 11) % 4)
        brushes.append({"min": [x, y, 0], "max": [x + w, y + 48 - w // 2, 64 + 32 * ((i * 7 + j * 3) % 5)],
                        "shader": 0})
    scene = {"shaders": shaders or [{"name": "textures/solid", "surface": 0, "contents": 1}],
             "brushes": brushes, "tree": "balanced", "leaf_brushes": leaf_brushes}
    return scene, half


def _patch_bounds(surf):
    """A compiler writes a patch's bounds (the LOD group of the renderer) as vectors 1 and 2."""
    mn, mx = _surface_bounds(surf)
    return [list(mn), list(mx)]


def build(scene):
    """Returns (ident, version, list of 17 lump byte strings)."""
    shaders = scene.get("shaders", [])
    brushes = scene.get("brushes", [])
    surfaces = scene.get("surfaces", [])
    for seq, what in ((brushes, "brushes"), (surfaces, "surfaces")):
        tags = [x.get("model", 0) for x in seq]
        if tags != sorted(tags):
            raise ValueError("%s must be listed world first, then model by model" % what)
    planes = _Planes()
    lumps = {}

    lumps["shaders"] = b"".join(
        struct.pack("<64sii", sh["name"].encode()[:63], sh.get("surface", 0), sh.get("contents", 1))
        for sh in shaders)

    sides, brush_recs = [], []
    for b in brushes:
        bs = _shader_index(scene, b.get("shader"))
        side_sh = [_shader_index(scene, s) for s in b.get("side_shaders", [bs] * 6)]
        mn, mx = b["min"], b["max"]
        first = len(sides)
        for k in range(3):
            n = [0.0, 0.0, 0.0]
            n[k] = -1.0
            sides.append((planes.add(n, -mn[k]), side_sh[2 * k]))
            n = [0.0, 0.0, 0.0]
            n[k] = 1.0
            sides.append((planes.add(n, mx[k]), side_sh[2 * k + 1]))
        for e in b.get("extra_sides", []):
            p = e["plane"]
            sides.append((planes.add(p[:3], p[3]), _shader_index(scene, e.get("shader", bs))))
        brush_recs.append((first, len(sides) - first, bs))

    # Surfaces and their vertexes.
    verts, indexes, surf_recs = [], [], []
    for s in surfaces:
        t = SURFACE_TYPES[s.get("type", "patch")]
        first_vert, first_index = len(verts), len(indexes)
        w = h = 0
        if t == 2:
            w, h = s["width"], s["height"]
            pts = s["points"]
            for idx, p in enumerate(pts):
                i, j = idx % max(w, 1), idx // max(w, 1)
                verts.append({"pos": p, "st": [i / max(w - 1, 1), j / max(h - 1, 1)]})
        else:
            for v in s.get("verts", []):
                verts.append(v if isinstance(v, dict) else {"pos": v})
            indexes.extend(s.get("indexes", []))
        surf_recs.append({"shader": _shader_index(scene, s.get("shader")), "fog": s.get("fog", -1),
                          "type": t, "firstvert": first_vert, "numverts": len(verts) - first_vert,
                          "firstindex": first_index, "numindexes": len(indexes) - first_index,
                          "lightmap": s.get("lightmap", -1), "normal": s.get("normal", [0, 0, 1]),
                          "lm_rect": s.get("lm_rect", [0, 0, 0, 0]), "lm_origin": s.get("lm_origin", [0, 0, 0]),
                          "lm_vecs": s.get("lm_vecs", _patch_bounds(s) if t == 2 else [[0, 0, 0], [0, 0, 0]]),
                          "width": w, "height": h})
    lumps["surfaces"] = b"".join(
        struct.pack("<8i", r["shader"], r["fog"], r["type"], r["firstvert"], r["numverts"],
                    r["firstindex"], r["numindexes"], r["lightmap"])
        + struct.pack("<4i3f3f3f", *r["lm_rect"], *r["lm_origin"], *r["lm_vecs"][0], *r["lm_vecs"][1])
        + struct.pack("<3f", *r["normal"]) + struct.pack("<2i", r["width"], r["height"])
        for r in surf_recs)
    lumps["drawverts"] = b"".join(
        struct.pack("<3f2f2f3f4B", *v["pos"], *v.get("st", [0, 0]), *v.get("lm", [0, 0]),
                    *v.get("normal", [0, 0, 1]), *v.get("color", [255, 255, 255, 255]))
        for v in verts)
    lumps["drawindexes"] = b"".join(struct.pack("<i", i) for i in indexes)

    # Models: contiguous ranges of brushes and surfaces by model tag.
    nmodels = max([len(scene.get("models", [])), 1]
                  + [b.get("model", 0) + 1 for b in brushes] + [s.get("model", 0) + 1 for s in surfaces])
    model_recs = []
    for m in range(nmodels):
        bidx = [i for i, b in enumerate(brushes) if b.get("model", 0) == m]
        sidx = [i for i, s in enumerate(surfaces) if s.get("model", 0) == m]
        explicit = scene.get("models", [])[m].get("bounds") if m < len(scene.get("models", [])) else None
        if explicit:
            mn, mx = explicit
        else:
            boxes = [(brushes[i]["min"], brushes[i]["max"]) for i in bidx] + [_surface_bounds(surfaces[i]) for i in sidx]
            if boxes:
                mn = [min(b[0][k] for b in boxes) for k in range(3)]
                mx = [max(b[1][k] for b in boxes) for k in range(3)]
            else:
                mn, mx = [0, 0, 0], [0, 0, 0]
        first_b = bidx[0] if bidx else len(brushes)
        first_s = sidx[0] if sidx else len(surfaces)
        model_recs.append(struct.pack("<6f4i", *mn, *mx, first_s, len(sidx), first_b, len(bidx)))
    lumps["models"] = b"".join(model_recs)

    # Tree.
    tree = scene.get("tree", "auto")
    if tree == "auto":
        world_b = [(i, b) for i, b in enumerate(brushes) if b.get("model", 0) == 0]
        world_s = [(i, s) for i, s in enumerate(surfaces) if s.get("model", 0) == 0]
        nodes, leafs = _auto_tree(scene, world_b, world_s, planes)
    elif tree == "balanced":
        world_b = [(i, b) for i, b in enumerate(brushes) if b.get("model", 0) == 0]
        world_s = [(i, s) for i, s in enumerate(surfaces) if s.get("model", 0) == 0]
        nodes, leafs = _balanced_tree(scene, world_b, world_s, planes)
    else:
        nodes = []
        for n in tree["nodes"]:
            p = n["plane"]
            nodes.append({"plane_num": planes.add(p[:3], p[3]), "children": n["children"],
                          "min": n.get("min", [-WORLD_EXTENT] * 3), "max": n.get("max", [WORLD_EXTENT] * 3)})
        leafs = tree["leafs"]
    leafbrushes, leafsurfaces, leaf_recs = [], [], []
    for lf in leafs:
        fb, fs = len(leafbrushes), len(leafsurfaces)
        leafbrushes.extend(lf.get("brushes", []))
        leafsurfaces.extend(lf.get("surfaces", []))
        mn = [int(max(-WORLD_EXTENT, min(WORLD_EXTENT, v))) for v in lf.get("min", [-WORLD_EXTENT] * 3)]
        mx = [int(max(-WORLD_EXTENT, min(WORLD_EXTENT, v))) for v in lf.get("max", [WORLD_EXTENT] * 3)]
        leaf_recs.append(struct.pack("<2i3i3i4i", lf.get("cluster", 0), lf.get("area", 0), *mn, *mx,
                                     fs, len(leafsurfaces) - fs, fb, len(leafbrushes) - fb))
    lumps["leafs"] = b"".join(leaf_recs)
    lumps["leafbrushes"] = b"".join(struct.pack("<i", v) for v in leafbrushes)
    lumps["leafsurfaces"] = b"".join(struct.pack("<i", v) for v in leafsurfaces)
    lumps["nodes"] = b"".join(
        struct.pack("<3i3i3i", n["plane_num"], *n["children"],
                    *[int(max(-WORLD_EXTENT, min(WORLD_EXTENT, v))) for v in n["min"]],
                    *[int(max(-WORLD_EXTENT, min(WORLD_EXTENT, v))) for v in n["max"]])
        for n in nodes)

    lumps["brushsides"] = b"".join(struct.pack("<2i", p, s) for p, s in sides)
    lumps["brushes"] = b"".join(struct.pack("<3i", *r) for r in brush_recs)
    lumps["planes"] = b"".join(struct.pack("<4f", *p) for p in planes.list)

    # Visibility.
    vis = scene.get("vis")
    if vis is None:
        lumps["visibility"] = b""
    else:
        if vis == "all":
            n = max([lf.get("cluster", 0) for lf in leafs] + [-1]) + 1
            vis = {"clusters": n, "rows": [list(range(n)) for _ in range(n)]}
        n = vis["clusters"]
        row_bytes = vis.get("bytes", (n + 7) // 8)
        data = bytearray()
        for r in range(n):
            row = bytearray(row_bytes)
            for c in (vis["rows"][r] if r < len(vis["rows"]) else []):
                row[c >> 3] |= 1 << (c & 7)
            data += row
        lumps["visibility"] = struct.pack("<2i", n, row_bytes) + bytes(data)

    ents = scene.get("entities", [{"classname": "worldspawn"}])
    if isinstance(ents, str):
        lumps["entities"] = ents.encode()
    else:
        text = "".join("{\n" + "".join('"%s" "%s"\n' % (k, v) for k, v in e.items()) + "}\n" for e in ents)
        lumps["entities"] = text.encode() + b"\0"

    lm = scene.get("lightmaps", 0)
    if isinstance(lm, int):
        lm = [[(i * 37) & 255, (i * 91) & 255, 128] for i in range(lm)]
    lumps["lightmaps"] = b"".join(bytes(c) if len(c) == 128 * 128 * 3 else bytes(c) * (128 * 128) for c in lm)
    lg = scene.get("lightgrid", 0)
    if isinstance(lg, int):
        lg = [[64, 64, 64, 192, 192, 192, 0, 0]] * lg
    lumps["lightgrid"] = b"".join(bytes(p) for p in lg)
    lumps["fogs"] = b"".join(
        struct.pack("<64sii", f["shader"].encode()[:63], f.get("brush", 0), f.get("side", -1))
        for f in scene.get("fogs", []))

    return (scene.get("ident", "VBSP"), scene.get("version", VERSION),
            [bytearray(lumps.get(n, b"")) for n in LUMP_NAMES])


def _lump_num(name):
    return int(name) if name.lstrip("-").isdigit() else L[name]


def assemble(ident, version, lumps, mutators=()):
    """Lays out the file; mutators change lumps before and the directory after layout."""
    offsets = [None] * 17
    lengths = [None] * 17
    truncate = None
    for m in mutators:
        parts = m.split(":")
        op = parts[0]
        if op == "version":
            version = int(parts[1])
        elif op == "ident":
            ident = parts[1]
        elif op == "empty":
            lumps[_lump_num(parts[1])] = bytearray()
        elif op == "resize":
            n, size = _lump_num(parts[1]), int(parts[2])
            lumps[n] = (lumps[n] + bytearray(max(0, size - len(lumps[n]))))[:size]
        elif op == "offset":
            offsets[_lump_num(parts[1])] = int(parts[2])
        elif op == "length":
            lengths[_lump_num(parts[1])] = int(parts[2])
        elif op == "truncate":
            truncate = int(parts[1])
        elif op in ("set", "setf"):
            n = _lump_num(parts[1])
            index = int(parts[2])
            field, value = parts[3].split("=")
            name = LUMP_NAMES[n]
            ofs = FIELDS.get(name, {}).get(field)
            if ofs is None:
                ofs = int(field)
            at = index * RECORD_SIZE.get(name, 0) + ofs
            if at + 4 > len(lumps[n]):
                raise ValueError("mutator %s is outside lump %s" % (m, name))
            lumps[n][at:at + 4] = struct.pack("<f", float(value)) if op == "setf" else struct.pack("<i", int(value))
        else:
            raise ValueError("unknown mutator %r" % m)
    out = bytearray(HEADER_SIZE)
    directory = []
    for i in range(17):
        while len(out) % 4:
            out.append(0)
        directory.append((len(out), len(lumps[i])))
        out += lumps[i]
    struct.pack_into("<4si", out, 0, ident.encode()[:4].ljust(4, b"\0"), version)
    for i, (ofs, length) in enumerate(directory):
        struct.pack_into("<2i", out, 8 + 8 * i, ofs if offsets[i] is None else offsets[i],
                         length if lengths[i] is None else lengths[i])
    if truncate is not None:
        out = out[:truncate]
    return bytes(out)


def write(scene, path, mutators=()):
    ident, version, lumps = build(scene)
    data = assemble(ident, version, lumps, mutators)
    with open(path, "wb") as f:
        f.write(data)
    return data


def box_patch(x0, y0, x1, y1, z, bulge=0.0, shader=0, model=0):
    """A 3x3 patch over a rectangle at height z, facing +z (rows run from y0 to y1);
    bulge raises the middle control point."""
    pts = []
    for j in range(3):
        for i in range(3):
            pz = z + (bulge if (i == 1 and j == 1) else 0.0)
            pts.append([x0 + (x1 - x0) * i / 2, y0 + (y1 - y0) * j / 2, pz])
    return {"type": "patch", "width": 3, "height": 3, "points": pts, "shader": shader, "model": model}



RTEST_SHADERS = [
    ("textures/rtest/red", 0, 1), ("textures/rtest/green", 0, 1), ("textures/rtest/blue", 0, 1),
    ("textures/rtest/checker", 0, 1), ("textures/rtest/nomarks", 0x20, 1), ("textures/rtest/nodraw", 0x80, 1),
    ("textures/rtest/mirror", 0, 1), ("textures/rtest/portal", 0, 1), ("textures/rtest/fog", 0, 0x40),
    ("textures/rtest/sky", 0x4, 1), ("textures/rtest/grate", 0, 1), ("textures/rtest/twostage", 0, 1),
    ("textures/rtest/wavy", 0, 1),
]
RTEST_ROOM = 256      # rooms A, B, C stand in a line along x, each 256 x 256 x 128
RTEST_COLORS = [[255, 0, 0, 255], [0, 255, 0, 255], [0, 0, 255, 255]]


def _quad(x0, y0, x1, y1, z, shader, lightmap=-1, color=None, normal=(0, 0, 1), model=0, flip=False):
    """A planar face: 4 points, 2 triangles, lightmap st over the unit square."""
    c = color or [255, 255, 255, 255]
    corners = [(x0, y0), (x1, y0), (x1, y1), (x0, y1)]
    verts = [{"pos": [x, y, z], "st": [(x - x0) / 64.0, (y - y0) / 64.0],
              "lm": [1.0 if x == x1 else 0.0, 1.0 if y == y1 else 0.0], "normal": list(normal), "color": c}
             for x, y in corners]
    idx = [0, 2, 1, 0, 3, 2] if not flip else [0, 1, 2, 0, 2, 3]
    return {"type": "face", "verts": verts, "indexes": idx, "normal": list(normal), "lightmap": lightmap,
            "shader": shader, "model": model}


def _wall_x(x, y0, y1, z0, z1, shader, normal_x, lightmap=-1):
    """A wall in the plane x = const, facing normal_x (+1 or -1)."""
    pts = [(y0, z0), (y1, z0), (y1, z1), (y0, z1)]
    verts = [{"pos": [x, y, z], "st": [y / 64.0, z / 64.0], "lm": [0, 0], "normal": [normal_x, 0, 0]}
             for y, z in pts]
    # Clockwise about the normal, as the floors: the side drawn faces the normal.
    idx = [0, 2, 1, 0, 3, 2] if normal_x > 0 else [0, 1, 2, 0, 2, 3]
    return {"type": "face", "verts": verts, "indexes": idx, "normal": [normal_x, 0, 0], "lightmap": lightmap,
            "shader": shader}


def _patch(width, height, fn, shader, lm_vecs=None):
    """A patch whose control point (column i, row j) is fn(i, j)."""
    surf = {"type": "patch", "width": width, "height": height, "shader": shader,
            "points": [list(fn(i, j)) for j in range(height) for i in range(width)]}
    if lm_vecs:
        surf["lm_vecs"] = lm_vecs
    return surf


def renderer_test_scene(lightmaps=3):
    """The renderer's test map: three rooms A, B, C in a line of sight along x (clusters
    and areas 0, 1, 2; room A sees A and B, B sees all, C sees B and C), a solid leaf
    (cluster -1) behind A, distinct room colours, patches of every shape, mirror and
    portal faces, a soup, a flare, a fog brush in room C, a door (model 1), a face of
    many small triangles, lightmaps and a light grid. Returns (scene, surface names),
    the names listing the surfaces in order."""
    R = RTEST_ROOM
    names, surfaces = [], []

    def add(name, surf):
        names.append(name)
        surfaces.append(surf)

    room_surfaces = [[], [], []]
    for r in range(3):
        x0 = r * R
        first = len(surfaces)
        add("floor%d" % r, _quad(x0, 0, x0 + R, R, 0, r, lightmap=r % lightmaps if lightmaps else -1,
                                 color=RTEST_COLORS[r]))
        add("ceiling%d" % r, _quad(x0, 0, x0 + R, R, 128, 3, normal=(0, 0, -1), flip=True))
        room_surfaces[r] += list(range(first, len(surfaces)))
    # Room A: a nomarks strip on the floor's far side, a grazing wall, the mirror.
    first = len(surfaces)
    add("nomarks", _quad(16, 200, 64, 240, 1, 4))
    add("backwall", _wall_x(0, 0, R, 0, 128, 3, 1))
    add("mirror", _wall_x(1, 96, 160, 32, 96, 6, 1))
    # Slanted wall: its normal is 66 degrees from the floor's.
    import math
    a = math.radians(66)
    n = [0.0, -math.sin(a), math.cos(a)]
    add("slant", {"type": "face", "shader": 3, "normal": n, "indexes": [0, 1, 2, 0, 2, 3],
                  "verts": [[32, 128, 0], [96, 128, 0], [96, 128 + 64 * math.cos(a), 64 * math.sin(a)],
                            [32, 128 + 64 * math.cos(a), 64 * math.sin(a)]]})
    room_surfaces[0] += list(range(first, len(surfaces)))
    # Room B: patches of every shape, the soup and the flare.
    first = len(surfaces)
    bx = R
    add("flat3x3", _patch(3, 3, lambda i, j: (bx + 16 + 16 * i, 16 + 16 * j, 2), 3))
    add("curved3x3", _patch(3, 3, lambda i, j: (bx + 64 + 64 * i, 16 + 32 * j, 8 + (64 if i == 1 else 0)), 3))
    add("tall3x5", _patch(3, 5, lambda i, j: (bx + 200, 16 + 8 * i, 8 + 16 * j + (8 if j % 2 else 0)), 3))
    group = [[bx + 16, 100, 2], [bx + 144, 164, 2]]
    add("pair5x3", _patch(5, 3, lambda i, j: (bx + 16 + 32 * i, 132 + 16 * j, 2), 3, lm_vecs=group))
    add("pair3x3", _patch(3, 3, lambda i, j: (bx + 16 + 64 * i, 100 + 16 * j, 2), 3, lm_vecs=group))
    r2 = math.sqrt(2)
    add("cylinder", _patch(9, 3, lambda i, j: (bx + 180 + 24 * (r2 if i % 2 else 1) * math.cos(math.radians(45 * i)),
                                               200 + 24 * (r2 if i % 2 else 1) * math.sin(math.radians(45 * i)),
                                               4 + 32 * j), 3))
    add("nodraw", _patch(3, 3, lambda i, j: (bx + 100 + 8 * i, 220 + 8 * j, 2), 5))
    add("pyramid", {"type": "triangles", "shader": 3,
                    "verts": [[bx + 150, 100, 0], [bx + 180, 100, 0], [bx + 180, 130, 0], [bx + 150, 130, 0],
                              [bx + 165, 115, 30]],
                    "indexes": [0, 1, 4, 1, 2, 4, 2, 3, 4, 3, 0, 4]})
    add("flare", {"type": "flare", "shader": 3, "lm_origin": [bx + 128, 128, 64],
                  "lm_vecs": [[1.0, 0.9, 0.6], [0, 0, 0]], "normal": [-1, 0, 0]})
    room_surfaces[1] += list(range(first, len(surfaces)))
    # Room C: the portal face, a face of many small triangles, fog.
    first = len(surfaces)
    cx = 2 * R
    add("portal", _wall_x(cx + R - 1, 96, 160, 32, 96, 7, -1))
    grid = [[cx + 32 + 16 * (k % 8), 32 + 16 * (k // 8), 1] for k in range(64)]
    idx = []
    for j in range(7):
        for i in range(7):
            k = j * 8 + i
            idx += [k, k + 9, k + 1, k, k + 8, k + 9]
    add("manytris", {"type": "face", "shader": 11, "normal": [0, 0, 1], "verts": grid, "indexes": idx})
    room_surfaces[2] += list(range(first, len(surfaces)))
    # The door of model 1 (between B and C).
    add("door", dict(_wall_x(2 * R, 96, 160, 0, 96, 3, -1), model=1))
    for k in (surfaces[-1],):
        k["model"] = 1

    brushes = [
        # The fog brush fills the upper half of room C: sides -x +x -y +y -z +z.
        {"min": [cx + 8, 8, 64], "max": [cx + R - 8, R - 8, 120], "shader": 8},
        {"min": [-16, -16, -16], "max": [3 * R + 16, R + 16, 0], "shader": 3},
    ]
    fogs = [{"shader": "textures/rtest/fog", "brush": 0, "side": 5}]

    W = WORLD_EXTENT
    tree = {
        "nodes": [
            {"plane": [1, 0, 0, R], "children": [1, 2], "min": [-16, -16, -16], "max": [3 * R + 16, R + 16, 144]},
            {"plane": [1, 0, 0, 2 * R], "children": [-3, -2], "min": [R, -16, -16], "max": [3 * R + 16, R + 16, 144]},
            {"plane": [1, 0, 0, 0], "children": [-1, -4], "min": [-16, -16, -16], "max": [R, R + 16, 144]},
        ],
        "leafs": [
            {"cluster": 0, "area": 0, "surfaces": room_surfaces[0], "brushes": [1],
             "min": [0, -16, -16], "max": [R, R + 16, 144]},
            {"cluster": 1, "area": 1, "surfaces": room_surfaces[1], "brushes": [1],
             "min": [R, -16, -16], "max": [2 * R, R + 16, 144]},
            {"cluster": 2, "area": 2, "surfaces": room_surfaces[2], "brushes": [0, 1],
             "min": [2 * R, -16, -16], "max": [3 * R + 16, R + 16, 144]},
            {"cluster": -1, "area": -1, "surfaces": [], "brushes": [],
             "min": [-W, -W, -W], "max": [0, W, W]},
        ],
    }
    world_bounds = [[0, 0, -16], [3 * R, R, 128]]
    gsize = [64, 64, 128]
    counts = []
    for k in range(3):
        o = gsize[k] * math.ceil(world_bounds[0][k] / gsize[k])
        t = gsize[k] * math.floor(world_bounds[1][k] / gsize[k])
        counts.append(int((t - o) / gsize[k] + 1))
    lightgrid = []
    for z in range(counts[2]):
        for y in range(counts[1]):
            for x in range(counts[0]):
                # Known ambient and directed bytes; room A's first column is solid (zero).
                lightgrid.append([0] * 8 if x == 0 else [16 * (x % 8), 40, 60, 100, 80, 20, 64, 32])
    scene = {
        "shaders": [{"name": n, "surface": f, "contents": c} for n, f, c in RTEST_SHADERS],
        "brushes": brushes, "surfaces": surfaces, "fogs": fogs, "tree": tree,
        "models": [{"bounds": world_bounds}, {"bounds": [[2 * R - 4, 96, 0], [2 * R + 4, 160, 96]]}],
        "vis": {"clusters": 3, "rows": [[0, 1], [0, 1, 2], [1, 2]]},
        "entities": [{"classname": "worldspawn", "gridsize": "64 64 128",
                      "remapshader": "textures/rtest/blue;textures/rtest/green"},
                     {"classname": "info_player_start", "origin": "128 128 24", "angle": "0"}],
        "lightmaps": [[255, 255, 255], [128, 128, 128], [255, 128, 0]][:lightmaps] +
                     [[(i * 37) & 255, (i * 91) & 255, 128] for i in range(3, lightmaps)],
        "lightgrid": lightgrid,
    }
    return scene, names


GAME_WALL_SHADER = "textures/rtest/wall"
GAME_AMBIENT = 0.4     # brightness a surface gets with no light facing it
GAME_MAP_SHIFT = 2     # the renderer's default map overbright bits: texel 64 is full white


def _light_at(p, n, lights):
    """Brightness at point p of a surface facing n: the ambient part plus each light's
    Lambert term with a linear falloff. A light reaches only its own room's box, which
    stands in for the shadows of the walls between rooms."""
    v = GAME_AMBIENT
    for light in lights:
        lo, hi = light["box"]
        if not all(lo[k] - 1 <= p[k] <= hi[k] + 1 for k in range(3)):
            continue
        d = [light["origin"][k] - p[k] for k in range(3)]
        dist = math.sqrt(sum(c * c for c in d)) or 1.0
        facing = sum(n[k] * d[k] for k in range(3)) / dist
        if facing > 0:
            v += light["intensity"] * facing * max(0.0, 1 - dist / light["radius"])
    return v


def _light_byte(v):
    return max(0, min(255, int(round(v * (255 >> GAME_MAP_SHIFT)))))


def _light_face(surf, index, lights):
    """Gives a quad face (corners 0, 1, 3 span it) lightmap number index, its lightmap
    texture coordinates over the whole 128x128 lightmap, its vertex colours lit by the
    same lights (for vertex lighting) and returns the lightmap's texels."""
    verts = [v if isinstance(v, dict) else {"pos": v} for v in surf["verts"]]
    surf["verts"] = verts
    o = verts[0]["pos"]
    u = [verts[1]["pos"][k] - o[k] for k in range(3)]
    w = [verts[3]["pos"][k] - o[k] for k in range(3)]
    n = surf["normal"]
    uu, ww = sum(c * c for c in u), sum(c * c for c in w)
    for v in verts:
        d = [v["pos"][k] - o[k] for k in range(3)]
        v["lm"] = [sum(d[k] * u[k] for k in range(3)) / uu, sum(d[k] * w[k] for k in range(3)) / ww]
        v["normal"] = list(n)
        grey = _light_byte(_light_at(v["pos"], n, lights))
        colour = v.get("color", [255] * 4)
        v["color"] = [c * grey // 255 for c in colour[:3]] + [colour[3]]
        v.setdefault("st", [0.0, 0.0])
    surf["lightmap"] = index
    texels = bytearray(128 * 128 * 3)
    # Each texel lit at its centre, pulled a little off the surface so a light on the
    # plane's edge still counts.
    for j in range(128):
        b = (j + 0.5) / 128
        for i in range(128):
            a = (i + 0.5) / 128
            p = [o[k] + a * u[k] + b * w[k] + 0.5 * n[k] for k in range(3)]
            texels[(j * 128 + i) * 3:(j * 128 + i) * 3 + 3] = bytes([_light_byte(_light_at(p, n, lights))] * 3)
    return bytes(texels)


def game_scene():
    """The whole-game map: the renderer's test map closed into rooms a player can walk,
    lit. Walls (faces with solid brushes behind them) close every room along y, room A
    is closed off from room B, the far end and the ceiling are solid too, and a light
    under each room's ceiling lights every face of the room through a lightmap of its
    own, with vertex colours and a light grid from the same lights. Returns (scene,
    surface names) as renderer_test_scene."""
    scene, names = renderer_test_scene(lightmaps=0)
    R = RTEST_ROOM
    scene["shaders"].append({"name": GAME_WALL_SHADER, "surface": 0, "contents": 1})
    wall = len(scene["shaders"]) - 1
    checker = _shader_index(scene, "textures/rtest/checker")
    tree = scene["tree"]
    leafs = tree["leafs"]
    surfaces = scene["surfaces"]
    door = surfaces.pop()           # model 1 stays last
    door_name = names.pop()

    def wall_y(y, x0, x1, ny):
        # Clockwise about the normal, as the floors: the side drawn faces the normal.
        pts = [(x0, 0), (x1, 0), (x1, 128), (x0, 128)]
        return {"type": "face", "verts": [{"pos": [x, y, z], "st": [x / 64.0, z / 64.0]} for x, z in pts],
                "indexes": [0, 1, 2, 0, 2, 3] if ny > 0 else [0, 2, 1, 0, 3, 2], "normal": [0, ny, 0],
                "shader": wall}

    def add(name, surf, rooms):
        names.append(name)
        surfaces.append(surf)
        for r in rooms:
            leafs[r]["surfaces"].append(len(surfaces) - 1)

    for r in range(3):
        x0 = r * R
        add("wall%ds" % r, wall_y(0, x0, x0 + R, 1), [r])
        add("wall%dn" % r, wall_y(R, x0, x0 + R, -1), [r])
    # Room A's east wall and room B's west wall, both sides of one brush; room C's end.
    add("wall0e", _wall_x(R - 4, 0, R, 0, 128, wall, -1), [0])
    add("wall1w", _wall_x(R + 4, 0, R, 0, 128, wall, 1), [1])
    add("wall2e", _wall_x(3 * R, 0, R, 0, 128, wall, -1), [2])
    surfaces.append(door)
    names.append(door_name)

    brushes = scene["brushes"]

    def solid(mn, mx, in_leafs):
        brushes.append({"min": mn, "max": mx, "shader": checker})
        for lf in in_leafs:
            leafs[lf]["brushes"].append(len(brushes) - 1)

    solid([-16, -16, 0], [3 * R + 16, 0, 128], [0, 1, 2])            # south
    solid([-16, R, 0], [3 * R + 16, R + 16, 128], [0, 1, 2])         # north
    solid([-16, -16, 128], [3 * R + 16, R + 16, 144], [0, 1, 2])     # ceiling
    solid([-16, -16, -16], [0, R + 16, 144], [0, 3])                 # behind room A
    solid([R - 4, 0, 0], [R + 4, R, 128], [0, 1])                    # between A and B
    solid([3 * R, -16, -16], [3 * R + 16, R + 16, 144], [2])         # room C's end

    lights = [{"origin": [r * R + R / 2, R / 2, 88], "intensity": 1.1, "radius": 420,
               "box": ([r * R - 4, 0, 0], [r * R + R + 4, R, 128])} for r in range(3)]
    lit = ["floor0", "floor1", "floor2", "ceiling0", "ceiling1", "ceiling2", "backwall", "slant", "nomarks"]
    lit += [n for n in names if n.startswith("wall")]
    lightmaps = []
    for name in lit:
        lightmaps.append(_light_face(surfaces[names.index(name)], len(lightmaps), lights))
    scene["lightmaps"] = lightmaps
    # The grid's points, x fastest, over the world's bounds as the renderer lays them out.
    grid = scene["lightgrid"]
    lo, size = [0, 0, 0], [64, 64, 128]
    counts = [R * 3 // 64 + 1, R // 64 + 1, 2]
    lo[2] = 0
    at = 0
    for z in range(counts[2]):
        for y in range(counts[1]):
            for x in range(counts[0]):
                p = [lo[0] + x * size[0], lo[1] + y * size[1], lo[2] + z * size[2]]
                a = _light_byte(GAME_AMBIENT)
                d = _light_byte(_light_at(p, [0, 0, 1], lights) - GAME_AMBIENT)
                grid[at] = [a, a, a, d, d, d, 0, 0]   # directed straight down
                at += 1
    return scene, names


def game_textures():
    """The whole-game map's images, name to TGA bytes: a light checker for the test
    map's faces and ceilings and a block pattern for the walls, so the lightmaps they
    multiply show."""
    def tga(w, h, pixel):
        head = struct.pack("<BBBHHBHHHHBB", 0, 0, 2, 0, 0, 0, 0, 0, w, h, 24, 0)
        return head + bytes(c for y in range(h) for x in range(w) for c in pixel(x, y)[::-1])

    def checker(x, y):
        if x % 32 == 0 or y % 32 == 0:
            return (250, 250, 250)
        return (200, 200, 210) if (x // 32 + y // 32) % 2 else (170, 170, 180)

    def blocks(x, y):
        row = y // 16
        if y % 16 == 0 or (x + (8 if row % 2 else 0)) % 32 == 0:
            return (120, 110, 100)
        return (230, 200, 160)

    return {"textures/rtest/checker.tga": tga(64, 64, checker), "textures/rtest/nomarks.tga": tga(64, 64, checker),
            GAME_WALL_SHADER + ".tga": tga(64, 64, blocks)}


def renderer_bench_scene(side=32, lightmaps=64):
    """The large map of the benchmarks: side x side rooms of one floor each, split into
    faces of many quads (about 20 faces a room), a patch in every other room and a flare
    in every fourth, with an axial tree and every cluster seeing every other."""
    R = 256
    surfaces = []
    regions = []
    for j in range(side):
        for i in range(side):
            x0, y0 = i * R, j * R
            n = j * side + i
            for q in range(20):
                qx, qy = q % 5, q // 5
                surfaces.append(_quad(x0 + qx * 48, y0 + qy * 48, x0 + qx * 48 + 44, y0 + qy * 48 + 44, 0,
                                      n % 4, lightmap=n % lightmaps))
            if n % 2 == 0:
                surfaces.append(_patch(3, 3, lambda a, b, x0=x0, y0=y0: (x0 + 16 + 48 * a, y0 + 200 + 24 * b,
                                                                        8 + (32 if a == 1 else 0)), 3))
            if n % 4 == 0:
                surfaces.append({"type": "flare", "shader": 3, "lm_origin": [x0 + 128, y0 + 128, 64],
                                 "lm_vecs": [[1, 1, 1], [0, 0, 0]], "normal": [0, 0, 0]})
            regions.append({"min": [x0, y0, -64], "max": [x0 + R, y0 + R, 256], "cluster": n, "area": 0})
    scene = {
        "shaders": [{"name": n, "surface": f, "contents": c} for n, f, c in RTEST_SHADERS],
        "surfaces": surfaces, "regions": regions, "solid_leafs": False, "vis": "all",
        "models": [{"bounds": [[0, 0, -64], [side * R, side * R, 256]]}],
        "lightmaps": lightmaps,
    }
    return scene

def main(argv):
    args, mutators = [], []
    it = iter(argv[1:])
    for a in it:
        if a == "--mutate":
            mutators.append(next(it))
        else:
            args.append(a)
    if len(args) != 2:
        sys.stderr.write(__doc__)
        return 2
    with open(args[0]) as f:
        scene = json.load(f)
    write(scene, args[1], mutators)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
