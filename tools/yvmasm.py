#!/usr/bin/env python3
"""Bytecode assembler: writes "vm/<name>.yvm" images (and ".jts", ".map")
from a readable text form.

Text form, one statement a line; ';' or '#' starts a comment.
  .code / .data / .lit / .bss      switch segment (default .code)
  name:                            label: an instruction index in .code, a
                                   byte address in the data segments
  proc name frame                  label + OP_ENTER frame
  endp                             OP_PUSH, OP_LEAVE frame (closes the proc)
  ret                              OP_LEAVE frame (result on the stack)
  <op> [operand]                   any opcode by name without "OP_", e.g.
                                   const 5, local 8, load4, eq label, arg 8
  syscall n                        OP_CONST -n-1, OP_CALL
  call name / jump label           OP_CONST target, OP_CALL / OP_JUMP
                                   (without an operand: a computed call/jump)
  constf 1.5                       OP_CONST with the float's bits
  .op byte [value]                 raw opcode byte with its table immediate
  .rawbytes b ...                  raw code bytes, not counted as instructions
  .word v, ...  .half v, ...  .byte v, ...  .float f, ...
  .string "text"                   bytes and a terminating 0
  .space n                         n zero bytes (in .bss: reserved only)
  .align n
Image directives:
  .magic ver1|ver2|<number>        default ver1
  .jumptargets l ...               VER2: embedded segment; VER1: a ".jts" file
  .jtscrc <number>                 write this CRC into the ".jts" instead
  .jtslength <number>              write this length field into the ".jts"
  .header field=value ...          override header fields after layout
  .instructions n                  override the instruction count
  .trailing n                      n extra bytes at the end of the file
  .truncate n                      cut the file to n bytes
Operands: numbers (decimal, 0x hex, negative), labels, label+n, label-n.
An image without data or lit gets one zero word of data.
".image name" starts another image of the same file (named <file>_<name>);
the text before the first ".image" is shared by all of them.
Expectation lines (";! ..." for every form of the program, ";!vm ..." for
bytecode in any back end, ";!interp ..." for the interpreter's own texts)
are copied into the manifest by --dir as "<image> all|vm|interp <text>",
with "@label" replaced by the label's value.

Usage: yvmasm.py in.asm -o out.yvm
       yvmasm.py --dir folder --out outdir   (every *.asm; writes manifest.txt)
"""
import os
import re
import struct
import sys
import zlib

OPS = [
    ("UNDEF", 0, 0), ("IGNORE", 0, 0), ("BREAK", 0, 0), ("ENTER", 4, 0), ("LEAVE", 4, -4),
    ("CALL", 0, 0), ("PUSH", 0, 4), ("POP", 0, -4), ("CONST", 4, 4), ("LOCAL", 4, 4),
    ("JUMP", 0, -4), ("EQ", 4, -8), ("NE", 4, -8), ("LTI", 4, -8), ("LEI", 4, -8),
    ("GTI", 4, -8), ("GEI", 4, -8), ("LTU", 4, -8), ("LEU", 4, -8), ("GTU", 4, -8),
    ("GEU", 4, -8), ("EQF", 4, -8), ("NEF", 4, -8), ("LTF", 4, -8), ("LEF", 4, -8),
    ("GTF", 4, -8), ("GEF", 4, -8), ("LOAD1", 0, 0), ("LOAD2", 0, 0), ("LOAD4", 0, 0),
    ("STORE1", 0, -8), ("STORE2", 0, -8), ("STORE4", 0, -8), ("ARG", 1, -4),
    ("BLOCK_COPY", 4, -8), ("SEX8", 0, 0), ("SEX16", 0, 0), ("NEGI", 0, 0), ("ADD", 0, -4),
    ("SUB", 0, -4), ("DIVI", 0, -4), ("DIVU", 0, -4), ("MODI", 0, -4), ("MODU", 0, -4),
    ("MULI", 0, -4), ("MULU", 0, -4), ("BAND", 0, -4), ("BOR", 0, -4), ("BXOR", 0, -4),
    ("BCOM", 0, 0), ("LSH", 0, -4), ("RSHI", 0, -4), ("RSHU", 0, -4), ("NEGF", 0, 0),
    ("ADDF", 0, -4), ("SUBF", 0, -4), ("DIVF", 0, -4), ("MULF", 0, -4), ("CVIF", 0, 0),
    ("CVFI", 0, 0),
]
OPCODE = {name.lower(): i for i, (name, _, _) in enumerate(OPS)}
IMMEDIATE = {i: imm for i, (_, imm, _) in enumerate(OPS)}
MAGIC = {"ver1": 0x12721444, "ver2": 0x12721445}
HEADER_FIELDS = ["magic", "instructionCount", "codeOffset", "codeLength", "dataOffset",
                 "dataLength", "litLength", "bssLength", "jtrgLength"]


class AsmError(Exception):
    pass


def strip_comment(line):
    """The line without its comment; ';' and '#' inside quotes stay."""
    quoted = False
    for i, c in enumerate(line):
        if c == '"' and (i == 0 or line[i - 1] != "\\"):
            quoted = not quoted
        elif c in ";#" and not quoted:
            return line[:i]
    return line


def float_bits(text):
    return struct.unpack("<i", struct.pack("<f", float(text)))[0]


class Assembler:
    def __init__(self, name):
        self.name = name
        self.code = []       # (opcode or None for raw bytes, operand text or value, line)
        self.segments = {"data": bytearray(), "lit": bytearray()}
        self.fixups = []     # (segment, offset, width, operand, line)
        self.bss = 0
        self.labels = {}     # name -> (segment, value)
        self.segment = "code"
        self.magic = MAGIC["ver1"]
        self.jumptargets = []
        self.jtscrc = None
        self.jtslength = None
        self.header_overrides = {}
        self.instruction_override = None
        self.trailing = 0
        self.truncate = None
        self.procs = []      # (name, index)
        self.frame = None
        self.expectations = []

    # -- operands -----------------------------------------------------------
    def label_value(self, label):
        segment, base = self.labels[label]
        if segment in ("code", "data"):
            return base
        if segment == "lit":
            return len(self.segments["data"]) + base
        return len(self.segments["data"]) + len(self.segments["lit"]) + base

    def value(self, operand, line):
        """A number, a label, or an integer expression of them (+ - * / ( ))."""
        if isinstance(operand, int):
            return operand
        text = operand.strip()

        def label(m):
            name = m.group(0)
            if re.fullmatch(r"0x[0-9a-fA-F]+", name):
                return str(int(name, 16))
            if name not in self.labels:
                raise AsmError("line %d: unknown label %s" % (line, name))
            return str(self.label_value(name))
        expr = re.sub(r"0x[0-9a-fA-F]+|[A-Za-z_.$][\w.$]*", label, text)
        if not re.fullmatch(r"[\d\s+\-*/()]+", expr):
            raise AsmError("line %d: bad operand %r" % (line, text))
        try:
            return int(eval(expr.replace("/", "//"), {"__builtins__": {}}))
        except Exception:
            raise AsmError("line %d: bad operand %r" % (line, text))

    # -- statements ---------------------------------------------------------
    def emit(self, op, operand, line):
        self.code.append((op, operand, line))

    def data_bytes(self, width, values, line):
        seg = self.segments[self.segment]
        for v in values:
            v = v.strip()
            if not v:
                continue
            if width == "f":
                seg += struct.pack("<i", float_bits(v))
                continue
            self.fixups.append((self.segment, len(seg), width, v, line))
            seg += b"\0" * width

    def statement(self, text, line):
        m = re.match(r"^([A-Za-z_.$][\w.$]*):\s*(.*)$", text)
        if m and not text.startswith("."):
            label = m.group(1)
            if label in self.labels:
                raise AsmError("line %d: label %s defined twice" % (line, label))
            if self.segment == "code":
                self.labels[label] = ("code", len([c for c in self.code if c[0] is not None]))
            elif self.segment == "bss":
                self.labels[label] = ("bss", self.bss)
            else:
                self.labels[label] = (self.segment, len(self.segments[self.segment]))
            text = m.group(2).strip()
            if not text:
                return
        words = text.split(None, 1)
        word = words[0].lower()
        rest = words[1].strip() if len(words) > 1 else ""
        if word in (".code", ".data", ".lit", ".bss"):
            self.segment = word[1:]
            return
        if word == ".magic":
            self.magic = MAGIC[rest.lower()] if rest.lower() in MAGIC else int(rest, 0)
            return
        if word == ".jumptargets":
            self.jumptargets += rest.replace(",", " ").split()
            return
        if word == ".jtscrc":
            self.jtscrc = int(rest, 0)
            return
        if word == ".jtslength":
            self.jtslength = int(rest, 0)
            return
        if word == ".header":
            for item in rest.split():
                key, value = item.split("=")
                if key not in HEADER_FIELDS:
                    raise AsmError("line %d: no header field %s" % (line, key))
                self.header_overrides[key] = int(value, 0)
            return
        if word == ".instructions":
            self.instruction_override = int(rest, 0)
            return
        if word == ".trailing":
            self.trailing = int(rest, 0)
            return
        if word == ".truncate":
            self.truncate = int(rest, 0)
            return
        if word in (".word", ".half", ".byte", ".float"):
            if self.segment not in self.segments:
                raise AsmError("line %d: %s outside .data/.lit" % (line, word))
            width = {".word": 4, ".half": 2, ".byte": 1, ".float": "f"}[word]
            self.data_bytes(width, rest.split(","), line)
            return
        if word == ".string":
            if self.segment not in self.segments:
                raise AsmError("line %d: .string outside .data/.lit" % line)
            s = rest.strip()
            if not (s.startswith('"') and s.endswith('"')):
                raise AsmError("line %d: .string needs quotes" % line)
            body = s[1:-1].encode("latin-1").decode("unicode_escape").encode("latin-1")
            self.segments[self.segment] += body + b"\0"
            return
        if word == ".space":
            n = int(rest, 0)
            if self.segment == "bss":
                self.bss += n
            else:
                self.segments[self.segment] += b"\0" * n
            return
        if word == ".align":
            n = int(rest, 0)
            if self.segment == "bss":
                self.bss = (self.bss + n - 1) // n * n
            else:
                seg = self.segments[self.segment]
                seg += b"\0" * (-len(seg) % n)
            return
        if self.segment != "code":
            raise AsmError("line %d: instruction outside .code" % line)
        if word == ".op":
            parts = rest.split()
            self.emit(int(parts[0], 0), parts[1] if len(parts) > 1 else "0", line)
            return
        if word == ".rawbytes":
            self.emit(None, bytes(int(b, 0) & 255 for b in rest.replace(",", " ").split()), line)
            return
        if word == "proc":
            parts = rest.split()
            if len(parts) != 2:
                raise AsmError("line %d: proc name frame" % line)
            name, frame = parts[0], int(parts[1], 0)
            self.statement(name + ":", line)
            self.procs.append((name, self.labels[name][1]))
            self.frame = frame
            self.emit(OPCODE["enter"], frame, line)
            return
        if word == "endp":
            if self.frame is None:
                raise AsmError("line %d: endp outside proc" % line)
            self.emit(OPCODE["push"], 0, line)
            self.emit(OPCODE["leave"], self.frame, line)
            self.frame = None
            return
        if word == "ret":
            if self.frame is None:
                raise AsmError("line %d: ret outside proc" % line)
            self.emit(OPCODE["leave"], self.frame, line)
            return
        if word == "syscall":
            self.emit(OPCODE["const"], -int(rest, 0) - 1, line)
            self.emit(OPCODE["call"], 0, line)
            return
        if word in ("call", "jump") and rest:
            self.emit(OPCODE["const"], rest, line)
            self.emit(OPCODE[word], 0, line)
            return
        if word == "constf":
            self.emit(OPCODE["const"], float_bits(rest), line)
            return
        if word not in OPCODE:
            raise AsmError("line %d: unknown instruction %s" % (line, word))
        op = OPCODE[word]
        if IMMEDIATE[op] and not rest:
            raise AsmError("line %d: %s needs an operand" % (line, word))
        self.emit(op, rest if rest else 0, line)

    def parse(self, text):
        for number, raw in enumerate(text.splitlines(), 1):
            stripped = raw.strip()
            if stripped.startswith(";!vm "):
                self.expectations.append("vm " + stripped[5:].strip())
                continue
            if stripped.startswith(";!interp "):
                self.expectations.append("interp " + stripped[9:].strip())
                continue
            if stripped.startswith(";!"):
                self.expectations.append("all " + stripped[2:].strip())
                continue
            body = strip_comment(raw)
            body = body.strip()
            if body:
                self.statement(body, number)

    # -- output ---------------------------------------------------------------
    def build(self):
        for segment, offset, width, operand, line in self.fixups:
            v = self.value(operand, line) & ((1 << (8 * width)) - 1)
            self.segments[segment][offset:offset + width] = v.to_bytes(width, "little")
        code = bytearray()
        count = 0
        for op, operand, line in self.code:
            if op is None:
                code += operand
                continue
            count += 1
            code.append(op & 255)
            imm = IMMEDIATE.get(op, 0)
            if imm:
                v = self.value(operand, line)
                code += (v & ((1 << (8 * imm)) - 1)).to_bytes(imm, "little")
        data = bytes(self.segments["data"])
        lit = bytes(self.segments["lit"])
        if not data and not lit:
            data = b"\0" * 4  # the loader wants the data segment to start inside the file
        targets = [self.value(t, 0) for t in self.jumptargets]
        ver2 = self.magic == MAGIC["ver2"]
        jtrg = b"".join(struct.pack("<i", t) for t in targets) if ver2 else b""
        header_size = 36 if ver2 else 32
        h = {
            "magic": self.magic,
            "instructionCount": count if self.instruction_override is None else self.instruction_override,
            "codeOffset": header_size, "codeLength": len(code),
            "dataOffset": header_size + len(code), "dataLength": len(data),
            "litLength": len(lit), "bssLength": self.bss, "jtrgLength": len(jtrg),
        }
        h.update(self.header_overrides)
        fields = HEADER_FIELDS if ver2 else HEADER_FIELDS[:8]
        header = b"".join(struct.pack("<I", h[f] & 0xFFFFFFFF) for f in fields)
        image = header + bytes(code) + data + lit + jtrg + b"\0" * self.trailing
        if self.truncate is not None:
            image = image[:self.truncate]
        jts = None
        if targets and not ver2:
            body = b"".join(struct.pack("<i", t) for t in targets)
            crc = zlib.crc32(image) if self.jtscrc is None else self.jtscrc
            length = len(body) if self.jtslength is None else self.jtslength
            jts = struct.pack("<Ii", crc & 0xFFFFFFFF, length) + body
        symbols = "".join("0 %x %s\n" % (index, name) for name, index in self.procs)
        return image, jts, symbols


def split_images(text):
    """(name, text) per ".image name" section; the part before the first is
    shared by every image (or is the only image)."""
    parts = re.split(r"^\s*\.image\s+(\w+)\s*$", text, flags=re.M)
    if len(parts) == 1:
        return [(None, text)]
    prelude = parts[0]
    return [(parts[i], prelude + parts[i + 1]) for i in range(1, len(parts), 2)]


def write_image(asm, out):
    image, jts, symbols = asm.build()
    with open(out, "wb") as f:
        f.write(image)
    base = os.path.splitext(out)[0]
    if jts is not None:
        with open(base + ".jts", "wb") as f:
            f.write(jts)
    if symbols:
        with open(base + ".map", "w") as f:
            f.write(symbols)


def assemble_file(path, out):
    """Assembles path; with .image sections, out's stem gets "_<name>" per image.
    Returns [(stem, assembler)]."""
    with open(path) as f:
        text = f.read()
    results = []
    folder, stem = os.path.split(os.path.splitext(out)[0])
    for name, body in split_images(text):
        image_stem = stem if name is None else stem + "_" + name
        asm = Assembler(image_stem)
        try:
            asm.parse(body)
        except AsmError as e:
            raise AsmError("%s: %s" % (image_stem, e))
        write_image(asm, os.path.join(folder, image_stem + ".yvm"))
        results.append((image_stem, asm))
    return results


def resolve_expectation(asm, text):
    # "word label = v" names a data address by label
    def sub(m):
        label = m.group(1)
        if label in asm.labels:
            return str(asm.label_value(label))
        return m.group(0)
    text = re.sub(r"@([A-Za-z_][\w]*)", sub, text)
    # "word 264+8" style sums after the labels are replaced
    return re.sub(r"\b(\d+)\+(\d+)\b", lambda m: str(int(m.group(1)) + int(m.group(2))), text)


def main(argv):
    if len(argv) >= 4 and argv[0] == "--dir" and argv[2] == "--out":
        src, out = argv[1], argv[3]
        os.makedirs(out, exist_ok=True)
        lines = []
        for entry in sorted(os.listdir(src)):
            if not entry.endswith(".asm"):
                continue
            stem = entry[:-4]
            try:
                results = assemble_file(os.path.join(src, entry), os.path.join(out, stem + ".yvm"))
            except AsmError as e:
                sys.exit("%s: %s" % (entry, e))
            for image_stem, asm in results:
                for e in asm.expectations:
                    lines.append("%s %s\n" % (image_stem, resolve_expectation(asm, e)))
        with open(os.path.join(out, "manifest.txt"), "w") as f:
            f.writelines(lines)
        return
    if len(argv) == 3 and argv[1] == "-o":
        try:
            assemble_file(argv[0], argv[2])
        except AsmError as e:
            sys.exit("%s: %s" % (argv[0], e))
        return
    sys.exit(__doc__)


if __name__ == "__main__":
    main(sys.argv[1:])
