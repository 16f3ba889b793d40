#!/usr/bin/env python3
"""Writes navigation files ("EAAS", versions 4 and 5) from a small description of
axis-aligned cells, and the matching map through mkmap.py, so that the navigation
file's checksum is the map's and traces agree with the areas.

Used by the bot library's tests: every navigation file a test loads is made here.
Run as a script on a JSON file, or import and call write().

    mkaas.py world.json out.aas [--map out.bsp] [--boxes out.boxes] [--mutate M]...

Description (a dict; keys optional unless marked):
  cells      (required) [{"name", "min": [x,y,z], "max": [x,y,z], "contents": int or
             [names], "flags": int, "presence": int, "ladder": ["-x", "+y", ...],
             "portal": bool}]. One cell is one area, numbered from 1 in list order.
             Cells are the room itself (floor at min z, ceiling at max z), not the space
             of a player's origin; they must not overlap. Outside every cell is solid.
             Contents names: water lava slime clusterportal routeportal teleporter
             jumppad donotenter notteam1 notteam2 (the navigation file's bits).
  reach      [{"from", "to" (names or numbers), "type": name or number, "time",
             "start", "end", "face", "edge"}]; start and end default to the middle of
             the opening the two cells share (at the higher floor), else to the cells'
             floor centres; time defaults to 1.
  auto_reach "walk": a walk (time 1) both ways between cells that share an opening,
             when the floors differ by at most 18 and both are grounded.
  clusters   "auto" (default): portals are the cells marked "portal"; clusters are
             the groups of other cells joined by reachabilities; "none": empty
             portal, portal index and cluster lumps (the library clusters the file).
  version    5 (default, scrambled header) or 4 (plain).
  checksum   an int, or "map" (default when a map is written, else 0): the map
             file's block checksum, as the server sets sv_mapChecksum.
  order      the order of the lumps' data in the file (a permutation of 0..13);
             default directory order.
  entities   map entities (written into the map), as mkmap takes them.
  models     [{"min", "max", "trigger": bool}]: the map's inline models "*1", "*2", ...

Areas are grounded when they have a solid floor; presence is normal and crouch for a
clear height of at least 56, crouch only for 32 to 55, none below 32. Faces lie on the
lattice of all cell coordinates, so adjacent faces share edges (no T-junctions).

Mutators (applied to the finished file, in order), for tests of refused files:
  version:N  ident:TEXT  checksum:N  empty:LUMP  offset:LUMP:N  length:LUMP:N
  truncate:BYTES  set:LUMP:INDEX:FIELD=VALUE (an int32 field, by name or byte offset)
  setf:LUMP:INDEX:FIELD=VALUE (float)
LUMP is a number or a name: bboxes vertexes planes edges edgeindex faces faceindex areas
areasettings reachability nodes portals portalindex clusters.
"""
import json
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import mkmap  # noqa: E402

IDENT = 0x53414145
HEADER_KEY = 0x5d      # the library's AAS_HEADER_KEY
LUMP_NAMES = ["bboxes", "vertexes", "planes", "edges", "edgeindex", "faces", "faceindex", "areas",
              "areasettings", "reachability", "nodes", "portals", "portalindex", "clusters"]
RECORD_SIZE = [32, 12, 20, 8, 4, 24, 4, 48, 28, 44, 12, 20, 4, 16]
FIELDS = {
    "vertexes": {"x": 0, "y": 4, "z": 8},
    "planes": {"nx": 0, "ny": 4, "nz": 8, "dist": 12, "type": 16},
    "edges": {"v0": 0, "v1": 4},
    "edgeindex": {"value": 0}, "faceindex": {"value": 0}, "portalindex": {"value": 0},
    "faces": {"plane": 0, "flags": 4, "numedges": 8, "firstedge": 12, "front": 16, "back": 20},
    "areas": {"number": 0, "numfaces": 4, "firstface": 8},
    "areasettings": {"contents": 0, "flags": 4, "presence": 8, "cluster": 12, "clusterarea": 16,
                     "numreach": 20, "firstreach": 24},
    "reachability": {"area": 0, "face": 4, "edge": 8, "type": 36, "time": 40},
    "nodes": {"plane": 0, "front": 4, "back": 8},
    "portals": {"area": 0, "front": 4, "back": 8, "frontarea": 12, "backarea": 16},
    "clusters": {"numareas": 0, "numreach": 4, "numportals": 8, "firstportal": 12},
}
CONTENTS = {"water": 0x1, "lava": 0x2, "slime": 0x4, "clusterportal": 0x8, "teleporter": 0x40,
            "jumppad": 0x80, "donotenter": 0x100, "routeportal": 0x200, "notteam1": 0x800,
            "notteam2": 0x1000}
LIQUID = 0x7
AREA_GROUNDED, AREA_LADDER, AREA_LIQUID = 0x1, 0x2, 0x4
FACE_SOLID, FACE_LADDER, FACE_GROUND = 0x1, 0x2, 0x4
PRESENCE_NONE, PRESENCE_NORMAL, PRESENCE_CROUCH = 1, 2, 4
TRAVEL = {"walk": 2, "crouch": 3, "barrierjump": 4, "jump": 5, "ladder": 6, "walkoffledge": 7,
          "swim": 8, "waterjump": 9, "teleport": 10, "elevator": 11, "rocketjump": 12,
          "bfgjump": 13, "grapple": 14, "jumppad": 18, "funcbob": 19}


def _contents(value):
    if isinstance(value, int):
        return value
    bits = 0
    for name in value or []:
        bits |= CONTENTS[name]
    return bits


class World:
    """The navigation data of one description, built once."""

    def __init__(self, desc):
        self.desc = desc
        self.cells = desc["cells"]
        self.names = {c.get("name", str(i + 1)): i + 1 for i, c in enumerate(self.cells)}
        self.lattice = [sorted({c[k][a] for c in self.cells for k in ("min", "max")}) for a in range(3)]
        self.index = [{v: i for i, v in enumerate(axis)} for axis in self.lattice]
        self._fill_lattice()
        self.vertexes, self.vertex_index = [], {}
        self.edges, self.edge_index = [(0, 0)], {}
        self.planes, self.plane_index = [], {}
        self.faces = [None]
        self.area_faces = {a: [] for a in range(1, len(self.cells) + 1)}
        self.openings = {}
        self._build_faces()
        self._build_areas()
        self._build_reachability()
        self._build_clusters()
        self.nodes = [(0, 0, 0)]
        self._build_tree()

    # --- lattice ------------------------------------------------------------
    def _fill_lattice(self):
        nx, ny, nz = (len(a) - 1 for a in self.lattice)
        self.dims = (nx, ny, nz)
        self.grid = {}
        for n, c in enumerate(self.cells, 1):
            lo = [self.index[a][c["min"][a]] for a in range(3)]
            hi = [self.index[a][c["max"][a]] for a in range(3)]
            for i in range(lo[0], hi[0]):
                for j in range(lo[1], hi[1]):
                    for k in range(lo[2], hi[2]):
                        if (i, j, k) in self.grid:
                            raise ValueError("cells %d and %d overlap" % (self.grid[(i, j, k)], n))
                        self.grid[(i, j, k)] = n

    def cell_at(self, i, j, k):
        return self.grid.get((i, j, k), 0)

    # --- geometry -----------------------------------------------------------
    def vertex(self, p):
        key = tuple(float(x) for x in p)
        if key not in self.vertex_index:
            self.vertex_index[key] = len(self.vertexes)
            self.vertexes.append(key)
        return self.vertex_index[key]

    def edge(self, a, b):
        key = (min(a, b), max(a, b))
        if key not in self.edge_index:
            self.edge_index[key] = len(self.edges)
            self.edges.append(key)
        n = self.edge_index[key]
        return n if self.edges[n][0] == a else -n

    def plane(self, axis, coord):
        """The even plane of a pair: normal +axis; the odd one faces the other way."""
        key = (axis, float(coord))
        if key not in self.plane_index:
            self.plane_index[key] = len(self.planes)
            normal = [0.0, 0.0, 0.0]
            normal[axis] = 1.0
            self.planes.append((tuple(normal), float(coord), axis))
            normal = [0.0, 0.0, 0.0]
            normal[axis] = -1.0
            self.planes.append((tuple(normal), -float(coord), axis))
        return self.plane_index[key]

    def _add_face(self, axis, coord, u0, u1, v0, v1, plane, front, back, flags):
        ua, va = (axis + 1) % 3, (axis + 2) % 3

        def point(u, v):
            p = [0.0, 0.0, 0.0]
            p[axis], p[ua], p[va] = coord, u, v
            return p
        # Clockwise seen from the front (the side the stored plane's normal points to).
        if plane % 2 == 0:
            corners = [point(u0, v0), point(u0, v1), point(u1, v1), point(u1, v0)]
        else:
            corners = [point(u0, v0), point(u1, v0), point(u1, v1), point(u0, v1)]
        vs = [self.vertex(p) for p in corners]
        edges = [self.edge(vs[i], vs[(i + 1) % 4]) for i in range(4)]
        number = len(self.faces)
        self.faces.append({"plane": plane, "flags": flags, "edges": edges, "front": front, "back": back})
        if front:
            self.area_faces[front].append(number)
        if back:
            self.area_faces[back].append(-number)
        return number

    def _build_faces(self):
        ladders = {n: set(c.get("ladder", [])) for n, c in enumerate(self.cells, 1)}
        for axis in range(3):
            ua, va = (axis + 1) % 3, (axis + 2) % 3
            for ci, coord in enumerate(self.lattice[axis]):
                for ui in range(len(self.lattice[ua]) - 1):
                    for vi in range(len(self.lattice[va]) - 1):
                        def at(c):
                            idx = [0, 0, 0]
                            idx[axis], idx[ua], idx[va] = c, ui, vi
                            return self.cell_at(*idx)
                        neg, pos = at(ci - 1), at(ci)
                        if neg == pos:
                            continue
                        u0, u1 = self.lattice[ua][ui], self.lattice[ua][ui + 1]
                        v0, v1 = self.lattice[va][vi], self.lattice[va][vi + 1]
                        even = self.plane(axis, coord)
                        if neg and pos:
                            self._add_face(axis, coord, u0, u1, v0, v1, even, pos, neg, 0)
                            key = (min(neg, pos), max(neg, pos))
                            self.openings.setdefault(key, []).append((axis, coord, u0, u1, v0, v1))
                            continue
                        area = pos or neg
                        flags = FACE_SOLID
                        side = ("-" if pos else "+") + "xyz"[axis]
                        if axis == 2 and pos:
                            flags |= FACE_GROUND
                        if side in ladders[area]:
                            flags |= FACE_LADDER
                        # Solid faces face into their area: the area is the front.
                        self._add_face(axis, coord, u0, u1, v0, v1, even if pos else even + 1, area, 0, flags)

    def _build_areas(self):
        self.settings = []
        for n, c in enumerate(self.cells, 1):
            contents = _contents(c.get("contents", 0))
            if c.get("portal"):
                contents |= CONTENTS["clusterportal"] | CONTENTS["routeportal"]
            flags = c.get("flags", 0)
            faces = [self.faces[abs(f)] for f in self.area_faces[n]]
            if any(f["flags"] & FACE_GROUND for f in faces):
                flags |= AREA_GROUNDED
            if any(f["flags"] & FACE_LADDER for f in faces):
                flags |= AREA_LADDER
            if contents & LIQUID:
                flags |= AREA_LIQUID
            height = c["max"][2] - c["min"][2]
            presence = c.get("presence", PRESENCE_NORMAL | PRESENCE_CROUCH if height >= 56 else
                             PRESENCE_CROUCH if height >= 32 else PRESENCE_NONE)
            self.settings.append({"contents": contents, "flags": flags, "presence": presence,
                                  "cluster": 0, "clusterarea": 0})

    def area(self, ref):
        return ref if isinstance(ref, int) else self.names[ref]

    def _opening_point(self, a, b):
        rects = self.openings.get((min(a, b), max(a, b)))
        ca, cb = self.cells[a - 1], self.cells[b - 1]
        if not rects:
            return ([(ca["min"][k] + ca["max"][k]) / 2 for k in (0, 1)] + [ca["min"][2]],
                    [(cb["min"][k] + cb["max"][k]) / 2 for k in (0, 1)] + [cb["min"][2]])
        lo = [min(r[k] for r in rects) for k in (2, 4)]
        hi = [max(r[k] for r in rects) for k in (3, 5)]
        axis, coord = rects[0][0], rects[0][1]
        p = [0.0, 0.0, 0.0]
        p[axis] = coord
        p[(axis + 1) % 3] = (lo[0] + hi[0]) / 2
        p[(axis + 2) % 3] = (lo[1] + hi[1]) / 2
        if axis != 2:
            p[2] = max(ca["min"][2], cb["min"][2])
        return list(p), list(p)

    def _build_reachability(self):
        links = []
        if self.desc.get("auto_reach") == "walk":
            for (a, b) in sorted(self.openings):
                if self.openings[(a, b)][0][0] == 2:
                    continue
                sa, sb = self.settings[a - 1], self.settings[b - 1]
                if not (sa["flags"] & sb["flags"] & AREA_GROUNDED):
                    continue
                if abs(self.cells[a - 1]["min"][2] - self.cells[b - 1]["min"][2]) > 18:
                    continue
                links.append({"from": a, "to": b, "type": "walk"})
                links.append({"from": b, "to": a, "type": "walk"})
        links += self.desc.get("reach", [])
        self.reach = {a: [] for a in range(1, len(self.cells) + 1)}
        for r in links:
            a, b = self.area(r["from"]), self.area(r["to"])
            start, end = self._opening_point(a, b)
            t = r.get("type", "walk")
            self.reach[a].append({"area": b, "face": r.get("face", 0), "edge": r.get("edge", 0),
                                  "start": r.get("start", start), "end": r.get("end", end),
                                  "type": TRAVEL[t] if isinstance(t, str) else t,
                                  "time": r.get("time", 1)})

    def _build_clusters(self):
        self.portals, self.portal_index, self.clusters = [None], [], [None]
        if self.desc.get("clusters", "auto") == "none":
            return
        n = len(self.cells)
        portal_of = {}
        for a in range(1, n + 1):
            if self.settings[a - 1]["contents"] & CONTENTS["clusterportal"]:
                portal_of[a] = len(self.portals)
                self.portals.append({"area": a, "front": 0, "back": 0, "areas": [0, 0]})
        neighbours = {a: set() for a in range(1, n + 1)}
        for a, links in self.reach.items():
            for r in links:
                neighbours[a].add(r["area"])
                neighbours[r["area"]].add(a)
        cluster_of = {}
        for a in range(1, n + 1):
            if a in portal_of or a in cluster_of or not self.reach[a]:
                continue
            k = len(self.clusters)
            members, stack, cports = [], [a], []
            cluster_of[a] = k
            while stack:
                x = stack.pop()
                members.append(x)
                for y in sorted(neighbours[x]):
                    if y in portal_of:
                        p = self.portals[portal_of[y]]
                        if k not in (p["front"], p["back"]):
                            if not p["front"]:
                                p["front"] = k
                            else:
                                p["back"] = k
                            cports.append(portal_of[y])
                    elif y not in cluster_of:
                        cluster_of[y] = k
                        stack.append(y)
            numbered = [x for x in sorted(members) if self.reach[x]]
            ports = [p for p in cports if self.reach[self.portals[p]["area"]]]
            rest = [x for x in sorted(members) if not self.reach[x]]
            rest_ports = [p for p in cports if not self.reach[self.portals[p]["area"]]]
            number = 0
            for x in numbered:
                self.settings[x - 1]["cluster"], self.settings[x - 1]["clusterarea"] = k, number
                number += 1
            for p in ports:
                self.portals[p]["areas"][0 if self.portals[p]["front"] == k else 1] = number
                number += 1
            reach_areas = number
            for x in rest:
                self.settings[x - 1]["cluster"], self.settings[x - 1]["clusterarea"] = k, number
                number += 1
            for p in rest_ports:
                self.portals[p]["areas"][0 if self.portals[p]["front"] == k else 1] = number
                number += 1
            self.clusters.append({"numareas": number, "numreach": reach_areas, "numportals": len(cports),
                                  "firstportal": len(self.portal_index)})
            self.portal_index += cports
        for a, p in portal_of.items():
            self.settings[a - 1]["cluster"] = -p
            self.settings[a - 1]["clusterarea"] = self.portals[p]["areas"][0]

    def _build_tree(self):
        """A kd-tree over the lattice; node numbers grow from parent to child."""
        def uniform(lo, hi):
            first = None
            for i in range(lo[0], hi[0]):
                for j in range(lo[1], hi[1]):
                    for k in range(lo[2], hi[2]):
                        c = self.cell_at(i, j, k)
                        if first is None:
                            first = c
                        elif c != first:
                            return None
            return first if first is not None else 0

        def build(lo, hi):
            c = uniform(lo, hi)
            if c is not None:
                return -c
            axis = max(range(3), key=lambda a: hi[a] - lo[a])
            split = (lo[axis] + hi[axis]) // 2
            n = len(self.nodes)
            self.nodes.append(None)
            flo, fhi, blo, bhi = list(lo), list(hi), list(lo), list(hi)
            flo[axis] = split
            bhi[axis] = split
            front = build(flo, fhi)
            back = build(blo, bhi)
            self.nodes[n] = (self.plane(axis, self.lattice[axis][split]), front, back)
            return n
        # Solid outside the cells' bounds: six nodes cut it away before the kd-tree.
        bounds = []
        for axis in range(3):
            if self.lattice[axis]:
                bounds.append((axis, self.lattice[axis][0], 1))     # solid behind the low side
                bounds.append((axis, self.lattice[axis][-1], 0))    # solid in front of the high side
        chain = []
        for axis, coord, solid_back in bounds:
            chain.append(len(self.nodes))
            self.nodes.append(None)
        root = build([0, 0, 0], list(self.dims)) if self.cells else 0
        for i, (axis, coord, solid_back) in enumerate(bounds):
            inner = chain[i + 1] if i + 1 < len(chain) else root
            plane = self.plane(axis, coord)
            self.nodes[chain[i]] = (plane, inner, 0) if solid_back else (plane, 0, inner)
        if len(self.nodes) < 2:
            self.nodes.append((self.plane(0, 0.0), 0, 0))

    # --- records --------------------------------------------------------------
    def lumps(self):
        L = [b""] * 14
        L[0] = (struct.pack("<ii3f3f", PRESENCE_NORMAL, 0, -15, -15, -24, 15, 15, 32) +
                struct.pack("<ii3f3f", PRESENCE_CROUCH, 0, -15, -15, -24, 15, 15, 8))
        L[1] = b"".join(struct.pack("<3f", *v) for v in self.vertexes)
        L[2] = b"".join(struct.pack("<3ffi", *p[0], p[1], p[2]) for p in self.planes)
        L[3] = b"".join(struct.pack("<2i", *e) for e in self.edges)
        edge_index, faces = [], [struct.pack("<6i", 0, 0, 0, 0, 0, 0)]
        for f in self.faces[1:]:
            faces.append(struct.pack("<6i", f["plane"], f["flags"], len(f["edges"]), len(edge_index),
                                     f["front"], f["back"]))
            edge_index += f["edges"]
        L[4] = b"".join(struct.pack("<i", e) for e in edge_index)
        L[5] = b"".join(faces)
        face_index, areas = [], [bytes(48)]
        for n, c in enumerate(self.cells, 1):
            centre = [(c["min"][k] + c["max"][k]) / 2 for k in range(3)]
            areas.append(struct.pack("<3i3f3f3f", n, len(self.area_faces[n]), len(face_index),
                                     *c["min"], *c["max"], *centre))
            face_index += self.area_faces[n]
        L[6] = b"".join(struct.pack("<i", f) for f in face_index)
        L[7] = b"".join(areas)
        reach, settings = [bytes(44)], [bytes(28)]
        for n in range(1, len(self.cells) + 1):
            s = self.settings[n - 1]
            settings.append(struct.pack("<7i", s["contents"], s["flags"], s["presence"], s["cluster"],
                                        s["clusterarea"], len(self.reach[n]), len(reach)))
            for r in self.reach[n]:
                reach.append(struct.pack("<3i3f3fiHH", r["area"], r["face"], r["edge"], *r["start"], *r["end"],
                                         r["type"], r["time"], 0))
        L[8] = b"".join(settings)
        L[9] = b"".join(reach)
        L[10] = b"".join(struct.pack("<3i", *n) for n in self.nodes)
        if len(self.clusters) > 1 or len(self.portals) > 1:
            L[11] = struct.pack("<5i", 0, 0, 0, 0, 0) + b"".join(
                struct.pack("<5i", p["area"], p["front"], p["back"], *p["areas"]) for p in self.portals[1:])
            L[12] = b"".join(struct.pack("<i", p) for p in self.portal_index)
            L[13] = struct.pack("<4i", 0, 0, 0, 0) + b"".join(
                struct.pack("<4i", c["numareas"], c["numreach"], c["numportals"], c["firstportal"])
                for c in self.clusters[1:])
        return [bytearray(x) for x in L]

    def solid_boxes(self, margin=16):
        """The solid space around the cells as boxes (one per run of solid lattice boxes
        along x), inside the cells' bounds grown by margin."""
        lat = [[axis[0] - margin] + axis + [axis[-1] + margin] for axis in self.lattice]
        boxes = []
        for k in range(len(lat[2]) - 1):
            for j in range(len(lat[1]) - 1):
                run = None
                for i in range(len(lat[0]) - 1):
                    solid = not self.cell_at(i - 1, j - 1, k - 1) or min(i, j, k) == 0
                    if solid and run is None:
                        run = i
                    if (not solid or i == len(lat[0]) - 2) and run is not None:
                        end = i + 1 if solid else i
                        boxes.append(([lat[0][run], lat[1][j], lat[2][k]], [lat[0][end], lat[1][j + 1], lat[2][k + 1]]))
                        run = None
        return boxes

    def map_scene(self):
        shaders = [{"name": "textures/solid", "contents": 1}, {"name": "textures/water", "contents": 0x20},
                   {"name": "textures/slime", "contents": 0x10}, {"name": "textures/lava", "contents": 0x8}]
        shaders.append({"name": "textures/trigger", "contents": 0x40000000})
        brushes = [{"min": lo, "max": hi, "shader": 0} for lo, hi in self.solid_boxes()]
        for n, c in enumerate(self.cells):
            contents = self.settings[n]["contents"]
            for bit, shader in ((0x1, 1), (0x4, 2), (0x2, 3)):
                if contents & bit:
                    brushes.append({"min": c["min"], "max": c["max"], "shader": shader})
        # Inline models "*1", "*2", ... (triggers and movers of the entity text).
        for n, m in enumerate(self.desc.get("models", []), 1):
            brushes.append({"min": m["min"], "max": m["max"], "shader": 4 if m.get("trigger") else 0, "model": n})
        return {"shaders": shaders, "brushes": brushes,
                "entities": self.desc.get("entities", [{"classname": "worldspawn"}])}


def _md4(data):
    """RFC 1320, as the engine's block checksum folds it."""
    mask = 0xffffffff

    def rol(x, n):
        return ((x << n) | (x >> (32 - n))) & mask
    msg = bytearray(data) + b"\x80"
    while len(msg) % 64 != 56:
        msg.append(0)
    msg += struct.pack("<Q", (len(data) * 8) & 0xffffffffffffffff)
    h = [0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476]
    for off in range(0, len(msg), 64):
        x = struct.unpack("<16I", msg[off:off + 64])
        a, b, c, d = h
        f = lambda x_, y, z: (x_ & y) | (~x_ & z)
        g = lambda x_, y, z: (x_ & y) | (x_ & z) | (y & z)
        hh = lambda x_, y, z: x_ ^ y ^ z
        for i in range(16):
            k = [3, 7, 11, 19][i % 4]
            a = rol((a + f(b, c, d) + x[i]) & mask, k)
            a, b, c, d = d, a, b, c
        for i in range(16):
            k = [3, 5, 9, 13][i % 4]
            idx = (i % 4) * 4 + i // 4
            a = rol((a + g(b, c, d) + x[idx] + 0x5a827999) & mask, k)
            a, b, c, d = d, a, b, c
        order = [0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15]
        for i in range(16):
            k = [3, 9, 11, 15][i % 4]
            a = rol((a + hh(b, c, d) + x[order[i]] + 0x6ed9eba1) & mask, k)
            a, b, c, d = d, a, b, c
        h = [(h[0] + a) & mask, (h[1] + b) & mask, (h[2] + c) & mask, (h[3] + d) & mask]
    return h


def block_checksum(data):
    h = _md4(data)
    v = h[0] ^ h[1] ^ h[2] ^ h[3]
    return v - (1 << 32) if v & 0x80000000 else v


def crc16(data):
    """CRC-16/CCITT-FALSE, the library's BotCrc16Buffer."""
    crc = 0xffff
    for b in data:
        crc ^= b << 8
        for _ in range(8):
            crc = ((crc << 1) ^ 0x1021) & 0xffff if crc & 0x8000 else (crc << 1) & 0xffff
    return crc


def _lump(name):
    return int(name) if name.lstrip("-").isdigit() else LUMP_NAMES.index(name)


def scramble(header):
    out = bytearray(header)
    for i in range(len(out) - 8):
        out[8 + i] ^= (i * HEADER_KEY) & 0xff
    return bytes(out)


def assemble(lumps, version=5, checksum=0, order=None, mutators=()):
    ident, offsets, lengths, truncate = IDENT, [None] * 14, [None] * 14, None
    for m in mutators:
        parts = m.split(":")
        op = parts[0]
        if op == "version":
            version = int(parts[1])
        elif op == "ident":
            ident = struct.unpack("<i", parts[1].encode()[:4].ljust(4, b"\0"))[0]
        elif op == "checksum":
            checksum = int(parts[1])
        elif op == "empty":
            lumps[_lump(parts[1])] = bytearray()
        elif op == "offset":
            offsets[_lump(parts[1])] = int(parts[2])
        elif op == "length":
            lengths[_lump(parts[1])] = int(parts[2])
        elif op == "truncate":
            truncate = int(parts[1])
        elif op in ("set", "setf"):
            n = _lump(parts[1])
            field, value = parts[3].split("=")
            ofs = FIELDS.get(LUMP_NAMES[n], {}).get(field)
            at = int(parts[2]) * RECORD_SIZE[n] + (int(field) if ofs is None else ofs)
            if at + 4 > len(lumps[n]):
                raise ValueError("mutator %s is outside lump %s" % (m, LUMP_NAMES[n]))
            lumps[n][at:at + 4] = struct.pack("<f", float(value)) if op == "setf" else struct.pack("<i", int(value))
        else:
            raise ValueError("unknown mutator %r" % m)
    out = bytearray(124)
    directory = [(0, 0)] * 14
    for n in (order or range(14)):
        directory[n] = (len(out), len(lumps[n]))
        out += lumps[n]
    header = bytearray(struct.pack("<3i", ident, version, checksum))
    for n, (ofs, length) in enumerate(directory):
        header += struct.pack("<2i", ofs if offsets[n] is None else offsets[n],
                              length if lengths[n] is None else lengths[n])
    out[0:124] = scramble(header) if version == 5 else header
    return bytes(out if truncate is None else out[:truncate])


def write(desc, path, map_path=None, boxes_path=None, mutators=()):
    """Writes the navigation file (and the map, and the stand-in's box list); returns the World."""
    world = World(desc)
    checksum = desc.get("checksum", "map" if map_path else 0)
    if map_path:
        bsp = mkmap.write(world.map_scene(), map_path)
        if checksum == "map":
            checksum = block_checksum(bsp)
    if checksum == "map":
        checksum = 0
    world.checksum = checksum
    data = assemble(world.lumps(), desc.get("version", 5), checksum, desc.get("order"), mutators)
    with open(path, "wb") as f:
        f.write(data)
    if boxes_path:
        with open(boxes_path, "w") as f:
            for lo, hi in world.solid_boxes():
                f.write("%g %g %g %g %g %g 1 1022\n" % (*lo, *hi))
            for n, c in enumerate(world.cells):
                if world.settings[n]["contents"] & 0x1:
                    f.write("%g %g %g %g %g %g 32 1022\n" % (*c["min"], *c["max"]))
    return world


def route_cache(world, caches):
    """A route cache file ("MERC" version 2) for this world: caches is a list of
    (type, cluster, goal area, travel flags, [times], [indexes])."""
    lumps = world.lumps()
    out = bytearray(struct.pack("<8i", 0x4352454d, 2, len(lumps[7]) // 48, len(lumps[13]) // 16,
                                crc16(lumps[7]), crc16(lumps[13]),
                                sum(1 for c in caches if c[0] == 0), sum(1 for c in caches if c[0] == 1)))
    for kind in (0, 1):
        for (t, cluster, goal, flags, times, indexes) in caches:
            if t != kind:
                continue
            n = len(times)
            c = world.cells[goal - 1]
            centre = [(c["min"][k] + c["max"][k]) / 2 for k in range(3)]
            rec = struct.pack("<B3xfiii3ffi", t, 0.0, 88 + 3 * n, cluster, goal, *centre, 1.0, flags) + bytes(40)
            rec += b"".join(struct.pack("<H", x) for x in times) + bytes(8) + bytes(indexes)
            out += rec
    return bytes(out)


def main(argv):
    args, mutators, map_path, boxes_path = [], [], None, None
    it = iter(argv[1:])
    for a in it:
        if a == "--mutate":
            mutators.append(next(it))
        elif a == "--map":
            map_path = next(it)
        elif a == "--boxes":
            boxes_path = next(it)
        else:
            args.append(a)
    if len(args) != 2:
        sys.stderr.write(__doc__)
        return 2
    with open(args[0]) as f:
        desc = json.load(f)
    write(desc, args[1], map_path, boxes_path, mutators)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
