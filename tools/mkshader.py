#!/usr/bin/env python3
"""Writes the shader-script and skin fixtures of the renderer tests into a game
folder tree: scripts/*.shader (and one .shaderx), the solid-colour TGA images the
scripts name, the six sky-box sides, and .skin files.

usage: mkshader.py OUT_DIR [--bench N]   (--bench writes N extra shaders to one file)
"""
import os
import struct
import sys

COLOURS = {
    "red": (255, 0, 0), "green": (0, 255, 0), "blue": (0, 0, 255), "white": (255, 255, 255),
    "grey": (128, 128, 128), "yellow": (255, 255, 0), "black": (0, 0, 0), "half": (128, 128, 128),
}
SKY = {"rt": "red", "bk": "green", "lf": "blue", "ft": "yellow", "up": "white", "dn": "grey"}


def tga(w, h, rgb, alpha=255):
    header = struct.pack("<BBBHHBHHHHBB", 0, 0, 2, 0, 0, 0, 0, 0, w, h, 32, 8)
    pixel = bytes((rgb[2], rgb[1], rgb[0], alpha))
    return header + pixel * (w * h)


# Keywords that begin a line of their own; the fixtures above are written one
# definition a line and laid out here, since arguments are read on the same line.
LINE_KEYWORDS = {k.lower() for k in (
    "map clampmap animMap blendfunc rgbGen alphaGen tcGen texgen tcMod depthwrite depthfunc alphaFunc detail "
    "cull sort surfaceParm nomipmaps nopicmip novlcollapse polygonOffset entityMergable fogParms clampTime "
    "skyparms deformVertexes if elif else yerEditorImage k4map_lightmapscale tesssize light k4map_sun glow "
    "wobble").split()}


def layout(text):
    lines = []
    for line in text.strip("\n").split("\n"):
        out = []
        for token in line.split(" "):
            if token == "{" or token == "}":
                out.append("\n" + token + "\n")
            elif token.lower() in LINE_KEYWORDS:
                out.append("\n" + token)
            else:
                out.append(token)
        joined = " ".join(out)
        lines.append("\n".join(part.strip() for part in joined.split("\n") if part.strip()))
    return "\n".join(lines) + "\n"


def write(out, path, data):
    full = os.path.join(out, path)
    os.makedirs(os.path.dirname(full), exist_ok=True)
    with open(full, "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode("latin-1"))


# Keyword families: one definition per case; the tests hold the expected fields.
KEYWORDS = r"""
test/cull_back { cull backsided { map textures/test/red.tga } }
test/cull_two { cull twosided { map textures/test/red.tga } }
test/cull_bad { cull sideways { map textures/test/red.tga } }
test/sort_num { sort 12 { map textures/test/red.tga } }
test/sort_under { sort underwater { map textures/test/red.tga } }
test/sort_missing { sort
{ map textures/test/red.tga } }
test/parm_water { surfaceParm water surfaceparm nodlight surfaceparm sky { map textures/test/red.tga } }
test/parm_unknown { surfaceParm wobbly { map textures/test/red.tga } }
test/nomip { nomipmaps { map textures/test/red.tga } }
test/nopicmip { nopicmip novlcollapse polygonOffset entityMergable { map textures/test/red.tga } }
test/fog { surfaceparm fog fogParms ( 0.5 0.25 1 ) 300 }
test/fog_bad { surfaceparm fog fogParms 0.5 0.25 1 300 }
test/fog_nodepth { surfaceparm fog fogParms ( 1 1 1 ) }
test/portal { portal { map textures/test/red.tga } }
test/clamp { clampTime 2.5 { map textures/test/red.tga } }
test/editor { yerEditorImage foo bar k4map_lightmapscale 2 tesssize 64 light 300 { map textures/test/red.tga } }
test/sun { k4map_sun 0 0 2 100 90 0 { map textures/test/red.tga } }
test/unknown_general { wobble { map textures/test/red.tga } }
"""

DEFORMS = r"""
test/def_wave { deformVertexes wave 100 sin 1 2 0.25 3 { map textures/test/red.tga } }
test/def_wave0 { deformVertexes wave 0 sin 0 1 0 1 { map textures/test/red.tga } }
test/def_wave_noise { deformVertexes wave 10 noise 0 1 0 1 { map textures/test/red.tga } }
test/def_normal { deformVertexes normal 0.5 2 { map textures/test/red.tga } }
test/def_bulge { deformVertexes bulge 3 4 5 { map textures/test/red.tga } }
test/def_bulge_short { deformVertexes bulge 3 4 { map textures/test/red.tga } }
test/def_move { deformVertexes move 1 2 3 triangle 0 1 0 0.5 { map textures/test/red.tga } }
test/def_shadow { deformVertexes projectionShadow { map textures/test/red.tga } }
test/def_sprite { deformVertexes autosprite { map textures/test/red.tga } }
test/def_sprite2 { deformVertexes autosprite2 { map textures/test/red.tga } }
test/def_text5 { deformVertexes text5 { map textures/test/red.tga } }
test/def_textx { deformVertexes textx { map textures/test/red.tga } }
test/def_unknown { deformVertexes twist { map textures/test/red.tga } }
test/def_missing { deformVertexes
{ map textures/test/red.tga } }
test/def_four { deformVertexes autosprite deformVertexes autosprite2 deformVertexes text0 deformVertexes text1 { map textures/test/red.tga } }
"""

STAGES = r"""
test/blend_add { { map textures/test/red.tga blendfunc add } }
test/blend_add_dw { { map textures/test/red.tga blendfunc add depthwrite } }
test/blend_filter { { map textures/test/red.tga blendfunc filter } }
test/blend_blend { { map textures/test/red.tga blendfunc blend } }
test/blend_names { { map textures/test/red.tga blendfunc GL_ONE_MINUS_DST_COLOR GL_ONE_MINUS_SRC_ALPHA } }
test/blend_one_zero { { map textures/test/red.tga blendfunc GL_ONE GL_ZERO rgbGen identity } }
test/blend_unknown { { map textures/test/red.tga blendfunc GL_WHATEVER GL_ZERO } }
test/blend_missing { { map textures/test/red.tga blendfunc GL_ONE
} }
test/alpha_ge128 { { map textures/test/red.tga alphaFunc GE128 depthfunc equal } }
test/alpha_bad { { map textures/test/red.tga alphaFunc GT1 } }
test/depth_bad { { map textures/test/red.tga depthfunc greater } }
test/rgb_wave { { map textures/test/red.tga rgbGen wave square 0.5 0.25 0 1 } }
test/rgb_const { { map textures/test/red.tga rgbGen const ( 1 0.5 0 ) } }
test/rgb_vertex { { map textures/test/red.tga rgbGen vertex } }
test/rgb_exact { { map textures/test/red.tga rgbGen exactVertex } }
test/rgb_entity { { map textures/test/red.tga rgbGen entity } }
test/rgb_ome { { map textures/test/red.tga rgbGen oneMinusEntity } }
test/rgb_diffuse { { map textures/test/red.tga rgbGen lightingDiffuse } }
test/rgb_omv { { map textures/test/red.tga rgbGen oneMinusVertex } }
test/rgb_unknown { { map textures/test/red.tga rgbGen purple } }
test/alpha_wave { { map textures/test/red.tga alphaGen wave sawtooth 0 1 0 1 } }
test/alpha_const { { map textures/test/red.tga alphaGen const 0.5 } }
test/alpha_portal { { map textures/test/red.tga alphaGen portal 128 } }
test/alpha_portal_default { { map textures/test/red.tga alphaGen portal } }
test/alpha_specular { { map textures/test/red.tga alphaGen lightingSpecular } }
test/tc_env { { map textures/test/red.tga tcGen environment } }
test/tc_env_fp { { map textures/test/red.tga tcGen environment firstPerson } }
test/tc_vector { { map textures/test/red.tga tcGen vector ( 1 0 0 ) ( 0 0 1 ) } }
test/tc_lightmap { { map textures/test/red.tga tcGen lightmap } }
test/tc_unknown { { map textures/test/red.tga tcGen spherical } }
test/tcmods { { map textures/test/red.tga tcMod scroll 1 2 tcMod scale 2 3 tcMod rotate 90 tcMod turb 0 1 0 1 } }
test/tcmod_bad { { map textures/test/red.tga tcMod scale 2 tcMod scroll 1 1 } }
test/tcmod_five { { map textures/test/red.tga tcMod scroll 1 2 tcMod scroll 1 2 tcMod scroll 1 2 tcMod scroll 1 2 tcMod scroll 1 2 } }
test/tcmod_transform { { map textures/test/red.tga tcMod transform 1 2 3 4 5 6 tcMod stretch sin 1 0.5 0 1 tcMod entityTranslate } }
test/animmap { { animMap 2 textures/test/red.tga textures/test/green.tga textures/test/blue.tga } }
test/animmap_ten { { animMap 1 textures/test/red.tga textures/test/red.tga textures/test/red.tga textures/test/red.tga textures/test/red.tga textures/test/red.tga textures/test/red.tga textures/test/red.tga textures/test/red.tga textures/test/red.tga } }
test/map_missing_image { { map textures/test/absent.tga } }
test/map_no_arg { { map
} }
test/whiteimage { { map $whiteimage } }
test/unknown_stage { { map textures/test/red.tga glow 1 } }
test/nine_stages { { map textures/test/red.tga } { map textures/test/red.tga } { map textures/test/red.tga } { map textures/test/red.tga } { map textures/test/red.tga } { map textures/test/red.tga } { map textures/test/red.tga } { map textures/test/red.tga } { map textures/test/red.tga } }
test/detail { { map textures/test/red.tga } { map textures/test/green.tga blendfunc filter detail } { map textures/test/blue.tga blendfunc add } }
test/lightmapped { { map $lightmap rgbGen identity } { map textures/test/red.tga blendfunc GL_DST_COLOR GL_ZERO rgbGen identity } }
test/textured_lightmap { { map textures/test/red.tga rgbGen identity } { map $lightmap blendfunc GL_DST_COLOR GL_ZERO rgbGen identity } }
test/add_pair { { map textures/test/red.tga rgbGen identity } { map textures/test/blue.tga blendfunc add rgbGen identity } }
test/sky_box { skyparms env/test 0 - }
test/sky_clouds { skyparms - 256 - { map textures/test/white.tga } { map textures/test/white.tga blendfunc add } { map textures/test/white.tga blendfunc add } }
test/sky_short { skyparms env/test }
"""

CONDITIONS = r"""
test/cond_if { if ( $r_testcond == 1 ) { map textures/test/red.tga } else { map textures/test/green.tga } }
test/cond_chain { if ( 1 ) { map textures/test/red.tga } elif ( 1 ) { map textures/test/green.tga } else { map textures/test/blue.tga } }
test/cond_elif { if ( 0 ) { map textures/test/red.tga } elif ( $r_testcond ) { map textures/test/green.tga } else { map textures/test/blue.tga } }
test/cond_order { if ( $r_testa || $r_testb && $r_testc ) { map textures/test/red.tga } else { map textures/test/green.tga } }
test/cond_text { if ( "abc" < "abd" ) { map textures/test/red.tga } else { map textures/test/green.tga } }
test/cond_keyword { if ( 0 ) cull twosided { map textures/test/red.tga } }
test/cond_no_paren { if 1 { map textures/test/red.tga } }
test/cond_no_lvalue { if ( == 1 ) { map textures/test/red.tga } }
test/cond_no_rvalue { if ( 1 == ) { map textures/test/red.tga } }
test/cond_bad_op { if ( 1 * 2 ) { map textures/test/red.tga } }
test/cond_no_close { if ( 1 2 ) { map textures/test/red.tga } }
test/cond_stray_else { else { map textures/test/red.tga } }
"""

# Draw tests: flat colours that read back exactly.
DRAW = r"""
test/draw_lit { cull none { map $lightmap rgbGen identity } { map textures/test/half.tga blendfunc GL_DST_COLOR GL_ZERO rgbGen identity } }
test/draw_vertex { cull none { map textures/test/white.tga rgbGen vertex } }
test/draw_sprite { deformVertexes autosprite cull none { map textures/test/green.tga rgbGen identity } }
test/draw_rail { cull none { map textures/test/white.tga rgbGen vertex } }
test/draw_floor { cull none { map textures/test/white.tga rgbGen identity } }
"""

OVERRIDE_A = "test/override { { map textures/test/red.tga } }\n"
OVERRIDE_B = "test/override { { map textures/test/green.tga } }\ntest/only_b { { map textures/test/blue.tga } }\n"
OVERRIDE_X = "test/override { { map textures/test/blue.tga } }\n"
JUNK_FIRST = "this line is junk\ntest/after_junk { { map textures/test/red.tga } }\n"
MISSING_CLOSE = "test/in_broken { { map textures/test/red.tga }\n"
BAD_SECOND = "test/good_first { { map textures/test/red.tga } }\ntest/bad_second map textures/test/red.tga\n"

SKINS = {
    "models/test/pair.skin": "// two surfaces\nhead, textures/test/red\nbody,\"textures/test/green\"\n",
    "models/test/tags.skin": "tag_head,\nlegs, textures/test/blue\n/* a comment */ torso , textures/test/red\n",
    "models/test/quoted.skin": "cape \"textures/with, comma and space\"\n",
    "models/test/many.skin": "".join("s%d,textures/test/red\n" % i for i in range(300)),
    "models/test/unterminated.skin": "head \"textures/test/red",
    "models/test/empty.skin": "// nothing\n",
}


def main():
    out = sys.argv[1]
    bench = int(sys.argv[sys.argv.index("--bench") + 1]) if "--bench" in sys.argv else 0
    for name, rgb in COLOURS.items():
        write(out, "textures/test/%s.tga" % name, tga(8, 8, rgb))
    for side, colour in SKY.items():
        write(out, "env/test_%s.tga" % side, tga(8, 8, COLOURS[colour]))
    write(out, "scripts/a_override.shader", OVERRIDE_A)
    write(out, "scripts/b_override.shader", OVERRIDE_B)
    write(out, "scripts/c_override.shaderx", OVERRIDE_X)
    write(out, "scripts/keywords.shader", layout(KEYWORDS))
    write(out, "scripts/deforms.shader", layout(DEFORMS))
    write(out, "scripts/stages.shader", layout(STAGES))
    write(out, "scripts/conditions.shader", layout(CONDITIONS))
    write(out, "scripts/draw.shader", layout(DRAW))
    write(out, "scripts/junk.shader", JUNK_FIRST)
    write(out, "scripts/missing_close.shader", MISSING_CLOSE)
    write(out, "scripts/bad_second.shader", BAD_SECOND)
    for path, text in SKINS.items():
        write(out, path, text)
    if bench:
        lines = []
        for i in range(bench):
            lines.append("bench/s%d { cull none { map textures/test/red.tga blendfunc add rgbGen wave sin 0 1 0 %d "
                         "tcMod scroll 1 %d } { map $lightmap blendfunc filter } }\n" % (i, i % 7 + 1, i % 5))
        write(out, "bench/bench.shader", layout("".join(lines)))
    # Seeds of the fuzz target: a kind byte (0 script, 1 skin), then the file.
    seeds = {"keywords": layout(KEYWORDS), "deforms": layout(DEFORMS), "stages": layout(STAGES),
             "conditions": layout(CONDITIONS), "junk": JUNK_FIRST, "override": OVERRIDE_B}
    for name, text in seeds.items():
        write(out, "corpus/%s.bin" % name, b"\x00" + text.encode("latin-1"))
    for i, text in enumerate(SKINS.values()):
        write(out, "corpus/skin%d.bin" % i, b"\x01" + text.encode("latin-1"))
    with open(os.path.join(out, "files.txt"), "w") as f:
        for root, _dirs, files in os.walk(out):
            for name in sorted(files):
                rel = os.path.relpath(os.path.join(root, name), out)
                if rel != "files.txt" and not rel.startswith(("bench", "corpus")):
                    f.write(rel.replace(os.sep, "/") + "\n")


if __name__ == "__main__":
    main()
