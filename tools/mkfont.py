#!/usr/bin/env python3
"""The console font and the 2D shaders the client registers, drawn here from the
bitmap font below (5 by 8 glyphs, our own): the character sheet
"gfx/2d/bigchars.tga" (16 by 16 cells of 16 by 16 texels, cell of character c at
column c & 15 and row c >> 4, white with the glyph in alpha), a dark console
backdrop and a shader script defining "gfx/2d/bigchars", "white" and "console" for
2D drawing at full texture quality.

A font pixel is two texels wide, which keeps the glyphs exact when drawn at the
console's 8 by 16 cells and at 16 by 16. Rows 1 to 6 are two texels tall, the top
and the descender row one texel, so that every cell keeps a blank texel row at its
top and bottom edges: a magnified glyph then shows no trace of its neighbours.

usage: mkfont.py OUTDIR      writes the three files under OUTDIR and glyphs.txt
                             (one line a glyph: code, then 8 rows of 8 '#'/'.')
As a library: members() gives (name, bytes) pairs for a pack."""
import os
import struct
import sys

CELL = 16       # texels a cell side
SCALE = 2       # texels a font pixel wide

# 5 columns by 8 rows; row 6 is the baseline row, row 7 holds descenders.
GLYPHS = {
    " ": "..... ..... ..... ..... ..... ..... ..... .....",
    "!": "..#.. ..#.. ..#.. ..#.. ..#.. ..... ..#.. .....",
    '"': ".#.#. .#.#. ..... ..... ..... ..... ..... .....",
    "#": ".#.#. .#.#. ##### .#.#. ##### .#.#. .#.#. .....",
    "$": "..#.. .#### #.#.. .###. ..#.# ####. ..#.. .....",
    "%": "##... ##..# ...#. ..#.. .#... #..## ...## .....",
    "&": ".##.. #..#. #.#.. .#... #.#.# #..#. .##.# .....",
    "'": "..#.. ..#.. ..... ..... ..... ..... ..... .....",
    "(": "...#. ..#.. .#... .#... .#... ..#.. ...#. .....",
    ")": ".#... ..#.. ...#. ...#. ...#. ..#.. .#... .....",
    "*": "..... ..#.. #.#.# .###. #.#.# ..#.. ..... .....",
    "+": "..... ..#.. ..#.. ##### ..#.. ..#.. ..... .....",
    ",": "..... ..... ..... ..... ..... .##.. ..#.. .#...",
    "-": "..... ..... ..... ##### ..... ..... ..... .....",
    ".": "..... ..... ..... ..... ..... .##.. .##.. .....",
    "/": "..... ....# ...#. ..#.. .#... #.... ..... .....",
    "0": ".###. #...# #..## #.#.# ##..# #...# .###. .....",
    "1": "..#.. .##.. ..#.. ..#.. ..#.. ..#.. .###. .....",
    "2": ".###. #...# ....# ...#. ..#.. .#... ##### .....",
    "3": "##### ...#. ..#.. ...#. ....# #...# .###. .....",
    "4": "...#. ..##. .#.#. #..#. ##### ...#. ...#. .....",
    "5": "##### #.... ####. ....# ....# #...# .###. .....",
    "6": "..##. .#... #.... ####. #...# #...# .###. .....",
    "7": "##### ....# ...#. ..#.. .#... .#... .#... .....",
    "8": ".###. #...# #...# .###. #...# #...# .###. .....",
    "9": ".###. #...# #...# .#### ....# ...#. .##.. .....",
    ":": "..... .##.. .##.. ..... .##.. .##.. ..... .....",
    ";": "..... .##.. .##.. ..... .##.. ..#.. .#... .....",
    "<": "...#. ..#.. .#... #.... .#... ..#.. ...#. .....",
    "=": "..... ..... ##### ..... ##### ..... ..... .....",
    ">": ".#... ..#.. ...#. ....# ...#. ..#.. .#... .....",
    "?": ".###. #...# ....# ...#. ..#.. ..... ..#.. .....",
    "@": ".###. #...# ....# .##.# #.#.# #.#.# .###. .....",
    "A": ".###. #...# #...# #...# ##### #...# #...# .....",
    "B": "####. #...# #...# ####. #...# #...# ####. .....",
    "C": ".###. #...# #.... #.... #.... #...# .###. .....",
    "D": "###.. #..#. #...# #...# #...# #..#. ###.. .....",
    "E": "##### #.... #.... ####. #.... #.... ##### .....",
    "F": "##### #.... #.... ####. #.... #.... #.... .....",
    "G": ".###. #...# #.... #.### #...# #...# .#### .....",
    "H": "#...# #...# #...# ##### #...# #...# #...# .....",
    "I": ".###. ..#.. ..#.. ..#.. ..#.. ..#.. .###. .....",
    "J": "..### ...#. ...#. ...#. ...#. #..#. .##.. .....",
    "K": "#...# #..#. #.#.. ##... #.#.. #..#. #...# .....",
    "L": "#.... #.... #.... #.... #.... #.... ##### .....",
    "M": "#...# ##.## #.#.# #.#.# #...# #...# #...# .....",
    "N": "#...# #...# ##..# #.#.# #..## #...# #...# .....",
    "O": ".###. #...# #...# #...# #...# #...# .###. .....",
    "P": "####. #...# #...# ####. #.... #.... #.... .....",
    "Q": ".###. #...# #...# #...# #.#.# #..#. .##.# .....",
    "R": "####. #...# #...# ####. #.#.. #..#. #...# .....",
    "S": ".#### #.... #.... .###. ....# ....# ####. .....",
    "T": "##### ..#.. ..#.. ..#.. ..#.. ..#.. ..#.. .....",
    "U": "#...# #...# #...# #...# #...# #...# .###. .....",
    "V": "#...# #...# #...# #...# #...# .#.#. ..#.. .....",
    "W": "#...# #...# #...# #.#.# #.#.# #.#.# .#.#. .....",
    "X": "#...# #...# .#.#. ..#.. .#.#. #...# #...# .....",
    "Y": "#...# #...# .#.#. ..#.. ..#.. ..#.. ..#.. .....",
    "Z": "##### ....# ...#. ..#.. .#... #.... ##### .....",
    "[": ".###. .#... .#... .#... .#... .#... .###. .....",
    "\\": "..... #.... .#... ..#.. ...#. ....# ..... .....",
    "]": ".###. ...#. ...#. ...#. ...#. ...#. .###. .....",
    "^": "..#.. .#.#. #...# ..... ..... ..... ..... .....",
    "_": "..... ..... ..... ..... ..... ..... ..... #####",
    "`": ".#... ..#.. ..... ..... ..... ..... ..... .....",
    "a": "..... ..... .###. ....# .#### #...# .#### .....",
    "b": "#.... #.... #.##. ##..# #...# #...# ####. .....",
    "c": "..... ..... .###. #.... #.... #...# .###. .....",
    "d": "....# ....# .##.# #..## #...# #...# .#### .....",
    "e": "..... ..... .###. #...# ##### #.... .###. .....",
    "f": "..##. .#..# .#... ###.. .#... .#... .#... .....",
    "g": "..... ..... .#### #...# #...# .#### ....# .###.",
    "h": "#.... #.... #.##. ##..# #...# #...# #...# .....",
    "i": "..#.. ..... .##.. ..#.. ..#.. ..#.. .###. .....",
    "j": "...#. ..... ..##. ...#. ...#. ...#. #..#. .##..",
    "k": "#.... #.... #..#. #.#.. ##... #.#.. #..#. .....",
    "l": ".##.. ..#.. ..#.. ..#.. ..#.. ..#.. .###. .....",
    "m": "..... ..... ##.#. #.#.# #.#.# #...# #...# .....",
    "n": "..... ..... #.##. ##..# #...# #...# #...# .....",
    "o": "..... ..... .###. #...# #...# #...# .###. .....",
    "p": "..... ..... ####. #...# #...# ####. #.... #....",
    "q": "..... ..... .#### #...# #...# .#### ....# ....#",
    "r": "..... ..... #.##. ##..# #.... #.... #.... .....",
    "s": "..... ..... .#### #.... .###. ....# ####. .....",
    "t": ".#... .#... ###.. .#... .#... .#..# ..##. .....",
    "u": "..... ..... #...# #...# #...# #..## .##.# .....",
    "v": "..... ..... #...# #...# #...# .#.#. ..#.. .....",
    "w": "..... ..... #...# #...# #.#.# #.#.# .#.#. .....",
    "x": "..... ..... #...# .#.#. ..#.. .#.#. #...# .....",
    "y": "..... ..... #...# #...# #...# .#### ....# .###.",
    "z": "..... ..... ##### ...#. ..#.. .#... ##### .....",
    "{": "...#. ..#.. ..#.. .#... ..#.. ..#.. ...#. .....",
    "|": "..#.. ..#.. ..#.. ..#.. ..#.. ..#.. ..#.. .....",
    "}": ".#... ..#.. ..#.. ...#. ..#.. ..#.. .#... .....",
    "~": "..... ..... .#... #.#.# ...#. ..... ..... .....",
    # The edit line's cursors: 10 inserting, 11 overwriting.
    "\x0a": "..... ..... ..... ..... ..... ..... ..... #####",
    "\x0b": "##### ##### ##### ##### ##### ##### ##### #####",
}

SHADER_SCRIPT = """\
// 2D pictures of the client: full quality whatever r_picmip says, no mipmaps
gfx/2d/bigchars
{
\tnopicmip
\tnomipmaps
\t{
\t\tmap gfx/2d/bigchars.tga
\t\tblendFunc GL_SRC_ALPHA GL_ONE_MINUS_SRC_ALPHA
\t\trgbGen vertex
\t\talphaGen vertex
\t}
}

white
{
\tnopicmip
\tnomipmaps
\t{
\t\tmap $whiteimage
\t\tblendFunc GL_SRC_ALPHA GL_ONE_MINUS_SRC_ALPHA
\t\trgbGen vertex
\t\talphaGen vertex
\t}
}

console
{
\tnopicmip
\tnomipmaps
\t{
\t\tmap gfx/2d/console.tga
\t\tblendFunc GL_SRC_ALPHA GL_ONE_MINUS_SRC_ALPHA
\t\trgbGen vertex
\t\talphaGen vertex
\t}
}
"""


def rows(code):
    """The glyph of a character code as 8 rows of 8 flags (the 5 columns from column 1)."""
    text = GLYPHS.get(chr(code))
    if text is None:
        return [[False] * 8 for _ in range(8)]
    out = []
    for row in text.split():
        assert len(row) == 5, (code, row)
        out.append([False] + [c == "#" for c in row] + [False, False])
    assert len(out) == 8, code
    return out


def texel_rows(row):
    """The texel rows of a cell that font row 0..7 covers."""
    return [1] if row == 0 else [14] if row == 7 else [2 * row, 2 * row + 1]


def tga32(w, h, pixels):
    """Uncompressed 32-bit TGA with 8 alpha bits from pixels given top row first
    (stored bottom row first, the order every reader takes)."""
    head = struct.pack("<BBBHHBHHHHBB", 0, 0, 2, 0, 0, 0, 0, 0, w, h, 32, 0x08)
    body = b"".join(struct.pack("BBBB", b, g, r, a) for y in range(h - 1, -1, -1)
                    for r, g, b, a in pixels[y * w:(y + 1) * w])
    return head + body


def charset():
    size = 16 * CELL
    alpha = bytearray(size * size)
    for code in range(256):
        cx, cy = (code & 15) * CELL, (code >> 4) * CELL
        for y, row in enumerate(rows(code)):
            for x, lit in enumerate(row):
                if not lit:
                    continue
                for ty in texel_rows(y):
                    for dx in range(SCALE):
                        alpha[(cy + ty) * size + cx + x * SCALE + dx] = 255
    return tga32(size, size, [(255, 255, 255, a) for a in alpha])


def backdrop():
    """64 by 64: dark blue, lighter toward the bottom edge, mostly opaque."""
    px = []
    for y in range(64):
        for x in range(64):
            v = 16 + y // 2 + ((x ^ y) & 3)
            px.append((v // 2, v // 2, v + 24, 230))
    return tga32(64, 64, px)


def members():
    return [("gfx/2d/bigchars.tga", charset()), ("gfx/2d/console.tga", backdrop()),
            ("scripts/gfx2d.shader", SHADER_SCRIPT.encode())]


def main(out):
    for name, data in members():
        path = os.path.join(out, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
    with open(os.path.join(out, "glyphs.txt"), "w") as f:
        for code in range(256):
            if chr(code) in GLYPHS:
                f.write("%d %s\n" % (code, " ".join("".join("#" if c else "." for c in r) for r in rows(code))))


if __name__ == "__main__":
    main(sys.argv[1])
