#!/usr/bin/env python3
"""Writes the renderer's model fixtures: MD3 (with LOD files and tags), MDR
(uncompressed and compressed frames) and IQM models, each with malformed
variants, and cases.txt: one line per file, tab-separated
    id  file  outcome(ok|bad)  text the load prints (%s: the registered name)
Usage: mkmodel.py OUTDIR
"""
import math
import os
import struct
import sys

OUT = sys.argv[1] if len(sys.argv) > 1 else "renderer-models"
cases = []


def write(name, data):
    path = os.path.join(OUT, name)
    os.makedirs(os.path.dirname(path) or ".", exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def case(cid, name, data, outcome, text=""):
    write(name, data)
    cases.append((cid, name, outcome, text))


def name_field(text, size):
    b = text.encode()
    return b + b"\0" * (size - len(b))


# ---------------------------------------------------------------------------
# MD3
# ---------------------------------------------------------------------------
CUBE = [(x, y, z) for z in (-8, 8) for y in (-8, 8) for x in (-8, 8)]
CUBE_TRIS = [(0, 2, 1), (1, 2, 3), (4, 5, 6), (5, 7, 6), (0, 1, 4), (1, 5, 4),
             (2, 6, 3), (3, 6, 7), (0, 4, 2), (2, 4, 6), (1, 3, 5), (3, 7, 5)]


def md3_surface(name, num_frames, verts, tris, shaders, frame_offset=0.0, tweak=None):
    t = dict(num_frames=num_frames, num_verts=len(verts), num_tris=len(tris))
    if tweak:
        t.update(tweak.get("surface", {}))
    sh = b"".join(name_field(s, 64) + struct.pack("<i", 0) for s in shaders)
    tri = b"".join(struct.pack("<3i", *tr) for tr in tris)
    st = b"".join(struct.pack("<2f", (v[0] + 8) / 16, (v[1] + 8) / 16) for v in verts)
    xyz = b""
    for f in range(num_frames):
        for v in verts:
            xyz += struct.pack("<3hH", int(v[0] * 64), int(v[1] * 64), int((v[2] + f * frame_offset) * 64), 0x0000)
    ofs_shaders = 108
    ofs_tris = ofs_shaders + len(sh)
    ofs_st = ofs_tris + len(tri)
    ofs_xyz = ofs_st + len(st)
    end = ofs_xyz + len(xyz)
    ofs = dict(tris=ofs_tris, shaders=ofs_shaders, st=ofs_st, xyz=ofs_xyz, end=end)
    if tweak:
        ofs.update(tweak.get("surface_ofs", {}))
    head = struct.pack("<4s64siiiiiiiiii", b"KMD3", name_field(name, 64), 0, t["num_frames"], len(shaders),
                       t["num_verts"], t["num_tris"], ofs["tris"], ofs["shaders"], ofs["st"], ofs["xyz"], ofs["end"])
    return head + sh + tri + st + xyz


def tag_axis(degrees):
    a = math.radians(degrees)
    return [(math.cos(a), math.sin(a), 0.0), (-math.sin(a), math.cos(a), 0.0), (0.0, 0.0, 1.0)]


def md3(num_frames=3, surfaces=None, tweak=None, version=15, ident=b"KMD3", frame_offset=4.0):
    tweak = tweak or {}
    if surfaces is None:
        surfaces = [("body", CUBE, CUBE_TRIS, ["textures/test/body", "textures/test/body2"]),
                    ("head_1", CUBE, CUBE_TRIS[:6], ["textures/test/head", "textures/test/head2"])]
    frames = b""
    for f in range(num_frames):
        lo, hi = -8 - f, 8 + f + f * frame_offset
        frames += struct.pack("<3f3f3ff", lo, lo, lo, hi, hi, hi, 0, 0, 0, 16 + f) + name_field("frame%d" % f, 16)
    tags = b""
    for f in range(num_frames):
        for tname, deg, origin in (("tag_head", 90 * f, (0, 0, 8 + f)), ("tag_weapon", 0, (4, 0, 0))):
            axis = tag_axis(deg)
            tags += name_field(tname, 64) + struct.pack("<3f", *origin) + b"".join(struct.pack("<3f", *r) for r in axis)
    surf = b"".join(md3_surface(n, tweak.get("surface_frames", num_frames), v, t, s, frame_offset, tweak)
                    for n, v, t, s in surfaces)
    ofs_frames = 108
    ofs_tags = ofs_frames + len(frames)
    ofs_surfaces = ofs_tags + len(tags)
    end = ofs_surfaces + len(surf)
    h = dict(frames=ofs_frames, tags=ofs_tags, surfaces=ofs_surfaces, end=end, num_surfaces=len(surfaces),
             num_frames=num_frames)
    h.update(tweak.get("header", {}))
    head = struct.pack("<4si64siiiiiiiii", ident, version, name_field("cube", 64), 0, h["num_frames"], 2,
                       h["num_surfaces"], 0, h["frames"], h["tags"], h["surfaces"], h["end"])
    return head + frames + tags + surf + tweak.get("tail", b"")


def grid_surface(nv, nt):
    verts = [(i % 32 - 16, i // 32 - 16, 0) for i in range(nv)]
    tris = [(i % nv, (i + 1) % nv, (i + 2) % nv) for i in range(nt)]
    return [("big", verts, tris, ["textures/test/big"])]


def write_md3():
    base = md3()
    case("md3_cube", "models/test/cube.md3", base, "ok")
    write("models/test/cube_1.md3", md3(surfaces=[("body", CUBE, CUBE_TRIS[:4], ["textures/test/body"])]))
    write("models/test/cube_2.md3", md3(surfaces=[("body", CUBE, CUBE_TRIS[:2], ["textures/test/body"])]))
    # LOD 1 missing: LOD 2 fills the second slot.
    case("md3_gap", "models/test/gap.md3", base, "ok")
    write("models/test/gap_2.md3", md3(surfaces=[("body", CUBE, CUBE_TRIS[:2], ["textures/test/body"])]))
    # A LOD file with fewer frames than the others is refused.
    case("md3_lodframes", "models/test/lodframes.md3", base, "ok", "R_LoadMD3: %s has LODs of different frame counts")
    write("models/test/lodframes_1.md3", md3(num_frames=2))
    case("md3_limits", "models/test/limits.md3", md3(num_frames=1, surfaces=grid_surface(999, 1999)), "ok")
    case("md3_verts", "models/test/verts.md3", md3(num_frames=1, surfaces=grid_surface(1000, 10)), "bad",
         "R_LoadMD3: %s has more than 999 verts on big (1000).")
    case("md3_tris", "models/test/tris.md3", md3(num_frames=1, surfaces=grid_surface(10, 2000)), "bad",
         "R_LoadMD3: %s has more than 1999 triangles on big (2000).")
    case("md3_ident", "models/test/ident.md3", md3(ident=b"XMD3"), "bad", "R_RegisterMD3: unknown fileid for %s")
    case("md3_version", "models/test/version.md3", md3(version=14), "bad",
         "R_LoadMD3: %s has wrong version (14 should be 15)")
    case("md3_noframes", "models/test/md3noframes.md3", md3(tweak={"header": {"num_frames": 0}}), "bad",
         "R_LoadMD3: %s has no frames")
    case("md3_end", "models/test/end.md3", md3(tweak={"header": {"end": len(base) + 4}}), "bad", "(end offset)")
    case("md3_surfofs", "models/test/surfofs.md3", md3(tweak={"header": {"surfaces": len(base) - 40}}), "bad",
         "(surface offset)")
    case("md3_numsurf", "models/test/numsurf.md3", md3(tweak={"header": {"num_surfaces": 3}}), "bad",
         "(surface offset)")
    case("md3_frames", "models/test/frames.md3", md3(tweak={"header": {"num_frames": 300}}), "bad",
         "(frames or tags)")
    case("md3_unaligned", "models/test/unaligned.md3", md3(tweak={"header": {"tags": 108 + 3 * 56 + 2}}), "bad",
         "(frames or tags)")
    case("md3_surfframes", "models/test/surfframes.md3", md3(tweak={"surface_frames": 2}), "bad", "(surface)")
    case("md3_xyzofs", "models/test/xyzofs.md3", md3(tweak={"surface_ofs": {"xyz": 4000}}), "bad", "(surface)")
    case("md3_trisneg", "models/test/trisneg.md3", md3(tweak={"surface": {"num_tris": -1}}), "bad", "(surface)")
    # The shader entries are written at load: not over the surface header or the triangles.
    case("md3_shaderhead", "models/test/md3shaderhead.md3", md3(tweak={"surface_ofs": {"shaders": 24}}), "bad", "(surface)")
    case("md3_shadertris", "models/test/md3shadertris.md3", md3(tweak={"surface_ofs": {"shaders": 244}}), "bad",
         "(surface)")
    case("md3_surfhead", "models/test/md3surfhead.md3", md3(tweak={"header": {"surfaces": 40}}), "bad",
         "(surface offset)")
    case("md3_surfend", "models/test/surfend.md3", md3(tweak={"surface_ofs": {"end": 0}}), "bad", "(surface)")
    bad_tri = [("body", CUBE, CUBE_TRIS[:-1] + [(0, 1, 8)], ["textures/test/body"])]
    case("md3_triindex", "models/test/md3tri.md3", md3(surfaces=bad_tri), "bad", "(triangle index)")
    neg_tri = [("body", CUBE, CUBE_TRIS[:-1] + [(0, -1, 2)], ["textures/test/body"])]
    case("md3_trineg", "models/test/md3trineg.md3", md3(surfaces=neg_tri), "bad", "(triangle index)")


# ---------------------------------------------------------------------------
# MDR
# ---------------------------------------------------------------------------
def rot_z(deg):
    a = math.radians(deg)
    c, s = round(math.cos(a), 6), round(math.sin(a), 6)
    return [[c, -s, 0], [s, c, 0], [0, 0, 1]]


def bone_matrix(rot, trans):
    return [rot[r] + [trans[r]] for r in range(3)]


def mdr_frames(num_bones):
    # Bone 0 fixed; bone 1 at (0, 0, 8), rotated 90 degrees about z in frame 1.
    frames = []
    for f in range(2):
        bones = [bone_matrix(rot_z(0), (0, 0, 0)), bone_matrix(rot_z(90 * f), (0, 0, 8))]
        bones += [bone_matrix(rot_z(0), (0, 0, 0))] * (num_bones - 2)
        frames.append(bones)
    return frames


def mdr(compressed=False, tweak=None, num_bones=2):
    tweak = tweak or {}
    frames = mdr_frames(num_bones)
    fdata = b""
    for f, bones in enumerate(frames):
        bounds = struct.pack("<3f3f3ff", -9, -9, -1, 9, 9, 17 + f, 0, 0, 8, 14)
        if not compressed:
            fdata += bounds + name_field("frame%d" % f, 16)
            for m in bones:
                fdata += b"".join(struct.pack("<4f", *row) for row in m)
        else:
            fdata += bounds
            for m in bones:
                vals = [int(round(m[r][3] * 64)) + 32768 for r in range(3)]
                vals += [int(round(m[r][c] * 32766)) + 32768 for r in range(3) for c in range(3)]
                fdata += struct.pack("<12H", *vals)
    # Vertexes of a bar: four on bone 0, two on bone 1, two split half and half.
    verts = []
    for i, (x, y) in enumerate([(-1, -1), (1, -1), (1, 1), (-1, 1)]):
        verts.append(((0, 0, -1), (0, 0), [(0, 1.0, (x, y, 0))]))
    verts.append(((1, 0, 0), (1, 0), [(1, 1.0, (1, 0, 0))]))
    verts.append(((1, 0, 0), (1, 1), [(1, 1.0, (0, 1, 0))]))
    verts.append(((1, 0, 0), (0, 1), [(0, 0.5, (1, 0, 4)), (1, 0.5, (1, 0, -4))]))
    verts.append(((1, 0, 0), (0, 0), [(0, 0.5, (0, 1, 4)), (1, 0.5, (0, 1, -4))]))
    if "num_verts_pad" in tweak:
        verts += [verts[0]] * tweak["num_verts_pad"]
    tris = [(0, 1, 2), (0, 2, 3), (4, 5, 6), (4, 6, 7)] + tweak.get("extra_tris", [])

    def surface(name):
        vdata = b""
        for k, (n, st, weights) in enumerate(verts):
            nw = len(weights)
            if k == 0 and "weights" in tweak:
                nw = tweak["weights"]
            vdata += struct.pack("<3f2fi", *n, *st, nw)
            for bone, w, off in weights:
                if k == 6 and "bone" in tweak:
                    bone = tweak["bone"]
                vdata += struct.pack("<if3f", bone, w, *off)
        tdata = b"".join(struct.pack("<3i", *t) for t in tris)
        ofs_verts = 168
        ofs_tris = ofs_verts + len(vdata)
        end = ofs_tris + len(tdata)
        nv = tweak.get("num_verts", len(verts))
        return (struct.pack("<i64s64siiiiiiiii", 0, name_field(name, 64), name_field("textures/test/bar", 64), 0, 0,
                            nv, ofs_verts, len(tris), tweak.get("ofs_tris", ofs_tris), 0, 0, end) + vdata + tdata)

    lods = b""
    for lod in range(2):
        s = surface("bar")
        lods += struct.pack("<iii", 1, 12, 12 + len(s)) + s
    tags = struct.pack("<i", tweak.get("tag_bone", 1)) + name_field("tag_tip", 32)
    ofs_frames = 104
    ofs_lods = ofs_frames + len(fdata)
    ofs_tags = ofs_lods + len(lods)
    end = ofs_tags + len(tags)
    h = dict(version=2, frames=-ofs_frames if compressed else ofs_frames, lods=ofs_lods, end=end,
             num_bones=num_bones, num_lods=2, ident=b"RDM5")
    h.update(tweak.get("header", {}))
    head = struct.pack("<4si64siiiiiiii", h["ident"], h["version"], name_field("bar", 64), 2, h["num_bones"],
                       h["frames"], h["num_lods"], h["lods"], 1, ofs_tags, h["end"])
    return head + fdata + lods + tags


def write_mdr():
    plain = mdr()
    case("mdr_bar", "models/test/bar.mdr", plain, "ok")
    case("mdr_packed", "models/test/packed.mdr", mdr(compressed=True), "ok")
    case("mdr_only", "models/test/only.mdr", plain, "ok")
    case("mdr_128", "models/test/bones128.mdr", mdr(num_bones=128), "ok")
    bad = "R_RegisterMDR: couldn't load mdr file %s"
    case("mdr_ident", "models/test/mdrident.mdr", mdr(tweak={"header": {"ident": b"RDM4"}}), "bad", bad)
    case("mdr_version", "models/test/mdrversion.mdr", mdr(tweak={"header": {"version": 3}}), "bad",
         "R_LoadMDR: %s has wrong version (3 should be 2)")
    case("mdr_end", "models/test/mdrend.mdr", mdr(tweak={"header": {"end": len(plain) + 1}}), "bad",
         "R_LoadMDR: Header of %s is broken. Wrong filesize declared!")
    case("mdr_verts", "models/test/mdrverts.mdr", mdr(tweak={"num_verts_pad": 992}), "bad",
         "R_LoadMDR: %s has more than 999 verts on bar (1000).")
    broken = "R_LoadMDR: %s has broken structure."
    case("mdr_weights", "models/test/mdrweights.mdr", mdr(tweak={"weights": -1}), "bad", broken)
    case("mdr_bigweights", "models/test/mdrbigweights.mdr", mdr(tweak={"weights": 0x7FFFFFF}), "bad", broken)
    case("mdr_129", "models/test/bones129.mdr", mdr(num_bones=129), "bad", broken)
    case("mdr_bones_neg", "models/test/bonesneg.mdr", mdr(tweak={"header": {"num_bones": -1}}), "bad", broken)
    case("mdr_bone", "models/test/mdrbone.mdr", mdr(tweak={"bone": 2}), "bad", broken)
    case("mdr_tagbone", "models/test/mdrtagbone.mdr", mdr(tweak={"tag_bone": 5}), "bad", broken)
    case("mdr_triindex", "models/test/mdrtri.mdr", mdr(tweak={"extra_tris": [(0, 1, 8)]}), "bad", broken)
    case("mdr_lodofs", "models/test/mdrlod.mdr", mdr(tweak={"header": {"lods": 0x7FFFFF00}}), "bad", broken)
    case("mdr_lods", "models/test/mdrlods.mdr", mdr(tweak={"header": {"num_lods": 0x7FFFFFFF}}), "bad", broken)
    case("mdr_trisofs", "models/test/mdrtrisofs.mdr", mdr(tweak={"ofs_tris": 100000}), "bad", broken)
    case("mdr_frames", "models/test/mdrframes.mdr", mdr(tweak={"header": {"frames": 0x7FFFFFF0}}), "bad", broken)


# ---------------------------------------------------------------------------
# IQM
# ---------------------------------------------------------------------------
IQM_MAGIC = bytes([0x49, 0x4E, 0x54, 0x45, 0x52, 0x51, 0x55, 0x41, 0x4B, 0x45, 0x4D, 0x4F, 0x44, 0x45, 0x4C, 0x00])
UBYTE, INT, FLOAT = 1, 4, 7


def quat_z(deg):
    a = math.radians(deg) / 2
    return (0.0, 0.0, math.sin(a), math.cos(a))


def iqm(opts=None):
    o = dict(version=2, joints=2, poses=None, frames=2, float_weights=False, colors=True, bounds=True,
             drop_arrays=(), parent1=0, bad_blend=False, tri_patch=None, name_patch=None, text_unterminated=False,
             frame_cut=0, filesize_add=0, zero_rotation=False, empty_frames=0)
    o.update(opts or {})
    if o["poses"] is None:
        o["poses"] = o["joints"]
    text = b"\0"

    def add_text(s):
        nonlocal text
        at = len(text)
        text += s.encode() + b"\0"
        return at

    mesh_names = [add_text("Body"), add_text("Flag")]
    material = add_text("textures/test/skin")
    joint_names = [add_text("root"), add_text("tip")] + [add_text("j%d" % j) for j in range(2, o["joints"])]
    # Mesh 0: cube on joints 0 and 1; mesh 1: a quad on joint 1.
    positions = [(x, y, z + 8) for (x, y, z) in CUBE] + [(1, 0, 8), (0, 1, 8), (1, 1, 8), (2, 0, 8)]
    nverts = len(positions)
    blend_idx, blend_w = [], []
    for i in range(nverts):
        j = 1 if (i >= 8 or i in (1, 3)) else 0
        blend_idx.append((j, 0, 0, 0))
        blend_w.append((255, 0, 0, 0))
    blend_idx[5] = (0, 1, 0, 0)
    blend_w[5] = (128, 127, 0, 0)
    if o["bad_blend"]:
        blend_idx[2] = (o["joints"], 0, 0, 0)
    tris = CUBE_TRIS + [(8, 9, 10), (8, 10, 11)]
    if o["tri_patch"]:
        tris = list(tris)
        tris[o["tri_patch"][0]] = o["tri_patch"][1]
    arrays = []  # (type, format, size, data)
    arrays.append((0, FLOAT, 3, b"".join(struct.pack("<3f", *p) for p in positions)))
    arrays.append((1, FLOAT, 2, b"".join(struct.pack("<2f", i / 16, 0.5) for i in range(nverts))))
    arrays.append((2, FLOAT, 3, b"".join(struct.pack("<3f", 0, 0, 1) for _ in range(nverts))))
    arrays.append((3, FLOAT, 4, b"".join(struct.pack("<4f", 1, 0, 0, 1) for _ in range(nverts))))
    if o["float_weights"]:
        arrays.append((4, INT, 4, b"".join(struct.pack("<4i", *b) for b in blend_idx)))
        arrays.append((5, FLOAT, 4, b"".join(struct.pack("<4f", *(w / 255 for w in b)) for b in blend_w)))
    else:
        arrays.append((4, UBYTE, 4, b"".join(struct.pack("<4B", *b) for b in blend_idx)))
        arrays.append((5, UBYTE, 4, b"".join(struct.pack("<4B", *b) for b in blend_w)))
    if o["colors"]:
        arrays.append((6, UBYTE, 4, b"".join(struct.pack("<4B", 10 * i, 20, 30, 255) for i in range(nverts))))
    arrays = [a for a in arrays if a[0] not in o["drop_arrays"]]

    joints = []
    for j in range(o["joints"]):
        parent = -1 if j == 0 else (o["parent1"] if j == 1 else j - 1)
        trans = (0, 0, 8) if j == 1 else (0, 0, 0)
        rot = (0, 0, 0, 0) if (o["zero_rotation"] and j == 0) else (0, 0, 0, 1)
        joints.append(struct.pack("<Ii3f4f3f", joint_names[j] if j < len(joint_names) else 0, parent, *trans, *rot,
                                  1, 1, 1))
    # Poses: translation and rotation channels masked; frame 0 the bind pose,
    # frame 1 turns the tip 90 degrees about z.
    poses, frame_values = [], [[] for _ in range(o["frames"])]
    for j in range(o["poses"]):
        trans = (0, 0, 8) if j == 1 else (0, 0, 0)
        q0 = (0, 0, 0, 1)
        q1 = quat_z(90) if j == 1 else q0
        offsets, scales = [], []
        for c in range(10):
            if c < 3:
                v0 = v1 = trans[c]
            elif c < 7:
                v0, v1 = q0[c - 3], q1[c - 3]
            else:
                v0 = v1 = 1.0
            offsets.append(v0)
            scales.append((v1 - v0) / 65535.0)
            if c < 7:
                for f in range(o["frames"]):
                    frame_values[f].append(0 if f == 0 else 65535)
        mask = 0 if o["empty_frames"] else 0x7F
        poses.append(struct.pack("<iI10f10f", -1 if j == 0 else j - 1 if j > 1 else 0, mask, *offsets, *scales))
    num_channels = 0 if o["empty_frames"] else 7 * o["poses"]
    frames = b"".join(struct.pack("<%dH" % len(v), *v) for v in frame_values)
    if o["frame_cut"]:
        frames = frames[:-o["frame_cut"]]
    bounds = b"".join(struct.pack("<3f3fff", -8, -8, 0, 8, 8, 16 + f, 8, 16) for f in range(o["frames"]))
    meshes = [(mesh_names[0], material, 0, 8, 0, 12), (mesh_names[1], material, 8, 4, 12, 2)]
    if o["name_patch"] is not None:
        meshes[0] = (o["name_patch"],) + meshes[0][1:]
    if o["text_unterminated"]:
        text = text[:-1] + b"x"

    # Layout.
    body = b""
    at = 124

    def put(data):
        nonlocal body, at
        start = at
        body += data
        at += len(data)
        pad = (-len(body)) % 4
        body += b"\0" * pad
        at += pad
        return start

    ofs_text = put(text)
    ofs_meshes = put(b"".join(struct.pack("<6I", *m) for m in meshes))
    array_offsets = [put(a[3]) for a in arrays]
    ofs_va = put(b"".join(struct.pack("<5I", a[0], 0, a[1], a[2], array_offsets[i]) for i, a in enumerate(arrays)))
    ofs_tris = put(b"".join(struct.pack("<3I", *[v & 0xFFFFFFFF for v in t]) for t in tris))
    ofs_joints = put(b"".join(joints)) if joints else 0
    ofs_poses = put(b"".join(poses)) if poses else 0
    ofs_frames = put(frames) if o["frames"] and frames else 0
    ofs_bounds = put(bounds) if o["bounds"] and o["frames"] else 0
    filesize = 124 + len(body)
    head = IQM_MAGIC + struct.pack("<27I", o["version"], filesize + o["filesize_add"], 0, len(text), ofs_text, 2,
                                   ofs_meshes, len(arrays), nverts, ofs_va, len(tris), ofs_tris, 0, o["joints"],
                                   ofs_joints, o["poses"], ofs_poses, 0, 0, o["empty_frames"] or o["frames"],
                                   num_channels if o["frames"] else 0, ofs_frames, ofs_bounds, 0, 0, 0, 0)
    return head + body


def write_iqm():
    case("iqm_flag", "models/test/iqmflag.iqm", iqm(), "ok")
    case("iqm_float", "models/test/iqmfloatw.iqm", iqm({"float_weights": True}), "ok")
    case("iqm_noposes", "models/test/iqmnoposes.iqm", iqm({"poses": 0, "frames": 0}), "ok")
    case("iqm_noframes", "models/test/iqmnoframes.iqm", iqm({"frames": 0}), "ok")
    case("iqm_zero", "models/test/iqmzerorot.iqm", iqm({"zero_rotation": True}), "ok")
    case("iqm_128", "models/test/iqmjoints128.iqm", iqm({"joints": 128, "poses": 0, "frames": 0}), "ok")
    bad = "R_RegisterIQM: couldn't load iqm file %s"
    case("iqm_version", "models/test/iqmv1.iqm", iqm({"version": 1}), "bad",
         "R_LoadIQM: %s is a unsupported IQM version (1), only version 2 is supported.")
    case("iqm_129", "models/test/iqmjoints129.iqm", iqm({"joints": 129, "poses": 0, "frames": 0}), "bad",
         "R_LoadIQM: %s has more than 128 joints (129).")
    case("iqm_poses", "models/test/iqmposes.iqm", iqm({"joints": 3, "poses": 2}), "bad",
         "R_LoadIQM: %s has 2 poses and 3 joints, must have the same number or 0 poses")
    case("iqm_nonormal", "models/test/iqmnonormal.iqm", iqm({"drop_arrays": (2,)}), "bad",
         "R_LoadIQM: %s is missing IQM_POSITION, IQM_NORMAL, and/or IQM_TEXCOORD array.")
    case("iqm_noblend", "models/test/iqmnoblend.iqm", iqm({"drop_arrays": (4,)}), "bad",
         "R_LoadIQM: %s is missing IQM_BLENDINDEXES and/or IQM_BLENDWEIGHTS array.")
    case("iqm_triindex", "models/test/iqmtriindex.iqm", iqm({"tri_patch": (0, (0, 1, 12))}), "bad", bad)
    case("iqm_crossmesh", "models/test/iqmcrossmesh.iqm", iqm({"tri_patch": (13, (8, 10, 3))}), "bad", bad)
    case("iqm_nameofs", "models/test/iqmnameofs.iqm", iqm({"name_patch": 5000}), "bad", bad)
    case("iqm_text", "models/test/iqmtext.iqm", iqm({"text_unterminated": True}), "bad", bad)
    case("iqm_framedata", "models/test/iqmframedata.iqm", iqm({"frame_cut": 4, "bounds": False}), "bad", bad)
    case("iqm_parent", "models/test/iqmparent.iqm", iqm({"joints": 3, "parent1": 2}), "bad", bad)
    case("iqm_blendindex", "models/test/iqmblendindex.iqm", iqm({"bad_blend": True}), "bad", bad)
    # Frames without channel data take no room in the file: their count is held.
    case("iqm_emptyframes", "models/test/iqmempty.iqm", iqm({"empty_frames": 0x7FFFFFFF, "bounds": False}), "bad", bad)
    case("iqm_filesize", "models/test/iqmfilesize.iqm", iqm({"filesize_add": 4}), "bad", bad)


def big_iqm(meshes=11, verts=910, joints=16):
    """About 10 000 vertexes on a chain of joints, four influences each, two frames."""
    text = b"\0"
    names = []
    for s in ["mesh"] + ["j%d" % j for j in range(joints)] + ["textures/test/skin"]:
        names.append(len(text))
        text += s.encode() + b"\0"
    nv = meshes * verts
    pos, tc, nrm, bi, bw, tris, mesh_recs = b"", b"", b"", b"", b"", b"", b""
    for m in range(meshes):
        for i in range(verts):
            a = 2 * math.pi * i / verts
            pos += struct.pack("<3f", math.cos(a) * 4, math.sin(a) * 4, (i % 64) * joints / 64.0)
            tc += struct.pack("<2f", i / verts, m / meshes)
            nrm += struct.pack("<3f", math.cos(a), math.sin(a), 0)
            j = (i * 7 + m) % joints
            bi += struct.pack("<4B", j, (j + 1) % joints, (j + 2) % joints, (j + 3) % joints)
            bw += struct.pack("<4B", 100, 80, 50, 25)
        ntri = 1800
        for t in range(ntri):
            base = m * verts
            tris += struct.pack("<3I", base + t % verts, base + (t + 1) % verts, base + (t + 5) % verts)
        mesh_recs += struct.pack("<6I", names[0], names[-1], m * verts, verts, m * ntri, ntri)
    jrec, prec = b"", b""
    for j in range(joints):
        jrec += struct.pack("<Ii3f4f3f", names[1 + j], j - 1, 0, 0, 1 if j else 0, 0, 0, 0, 1, 1, 1, 1)
        q1 = quat_z(10)
        offs = [0, 0, 1 if j else 0, 0, 0, 0, 1, 1, 1, 1]
        scales = [0, 0, 0, 0, 0, (q1[2] - 0) / 65535.0, (q1[3] - 1) / 65535.0, 0, 0, 0]
        prec += struct.pack("<iI10f10f", j - 1, 0x60, *offs, *scales)
    frames = struct.pack("<%dH" % (2 * joints), *([0] * (2 * joints))) + \
        struct.pack("<%dH" % (2 * joints), *([65535] * (2 * joints)))
    bounds = struct.pack("<3f3fff", -4, -4, 0, 4, 4, joints, 4, joints) * 2
    body, at, offs = b"", 124, {}
    for key, data in (("text", text), ("meshes", mesh_recs), ("pos", pos), ("tc", tc), ("nrm", nrm), ("bi", bi),
                      ("bw", bw), ("tris", tris), ("joints", jrec), ("poses", prec), ("frames", frames),
                      ("bounds", bounds)):
        offs[key] = at
        body += data + b"\0" * ((-len(data)) % 4)
        at = 124 + len(body)
    va = b"".join(struct.pack("<5I", t, 0, f, n, offs[k]) for t, f, n, k in
                  ((0, FLOAT, 3, "pos"), (1, FLOAT, 2, "tc"), (2, FLOAT, 3, "nrm"), (4, UBYTE, 4, "bi"),
                   (5, UBYTE, 4, "bw")))
    offs["va"] = at
    body += va
    head = IQM_MAGIC + struct.pack("<27I", 2, 124 + len(body), 0, len(text), offs["text"], meshes, offs["meshes"], 5,
                                   nv, offs["va"], meshes * 1800, offs["tris"], 0, joints, offs["joints"], joints,
                                   offs["poses"], 0, 0, 2, 2 * joints, offs["frames"], offs["bounds"], 0, 0, 0, 0)
    return head + body


os.makedirs(OUT, exist_ok=True)
write("models/bench/big.iqm", big_iqm())
write_md3()
write_mdr()
write_iqm()
# Seeds for the fuzz targets, one folder per format.
for cid, name, outcome, _ in cases:
    kind = name.rsplit(".", 1)[1]
    corpus = os.path.join(OUT, "corpus", kind)
    os.makedirs(corpus, exist_ok=True)
    with open(os.path.join(OUT, name), "rb") as f:
        data = f.read()
    if len(data) < 64 * 1024:
        with open(os.path.join(corpus, cid), "wb") as f:
            f.write(data)
with open(os.path.join(OUT, "cases.txt"), "w") as f:
    for c in cases:
        f.write("\t".join(c) + "\n")
