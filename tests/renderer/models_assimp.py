#!/usr/bin/env python3
"""An independent reader agrees with tools/mkmodel.py: Assimp's command-line tool
reads the generated cube MD3 (with the published identifier in place of ours)
and the IQM flag, and finds the meshes, faces, tags, materials and bounds that
the model tests find with our loaders.
Usage: models_assimp.py ASSIMP MODELDIR"""
import os
import re
import subprocess
import sys
import tempfile

tool, models = sys.argv[1], sys.argv[2]


def info(path):
    out = subprocess.run([tool, "info", path], capture_output=True, text=True, timeout=60).stdout
    fields = {}
    for key, value in re.findall(r"^(\w[\w ]*?):? {2,}(\S.*)$", out, re.M):
        fields.setdefault(key.strip(), value.strip())
    return out, fields


failures = []


def expect(what, got, want):
    if got != want:
        failures.append("%s: %r, expected %r" % (what, got, want))


with open(os.path.join(models, "models/test/cube.md3"), "rb") as f:
    cube = f.read()
with tempfile.TemporaryDirectory() as tmp:
    path = os.path.join(tmp, "cube.md3")
    with open(path, "wb") as f:
        f.write(bytes([0x49, 0x44, 0x50, 0x33]) + cube[4:])
    out, fields = info(path)
# Two surfaces of 12 and 6 triangles, two tags, the first shader of each surface.
expect("md3 meshes", fields.get("Meshes"), "2")
expect("md3 faces", fields.get("Faces"), "18")
for text in ("tag_head", "tag_weapon", "'textures/test/body'", "'textures/test/head'"):
    if text not in out:
        failures.append("md3: %s not listed" % text)

out, fields = info(os.path.join(models, "models/test/iqmflag.iqm"))
# Two meshes of one material (12 + 2 triangles, 8 + 4 vertexes), bounds of the
# positions (the tool turns z up into y up).
expect("iqm faces", fields.get("Faces"), "14")
expect("iqm vertices", fields.get("Vertices"), "12")
expect("iqm minimum", fields.get("Minimum point"), "(-8.000000 0.000000 -8.000000)")
expect("iqm maximum", fields.get("Maximum point"), "(8.000000 16.000000 8.000000)")
if "'textures/test/skin'" not in out:
    failures.append("iqm: material not listed")

for line in failures:
    print(line)
sys.exit(1 if failures else 0)
