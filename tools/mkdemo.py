#!/usr/bin/env python3
"""Demo files for the client's tests, at the level of their records (int32 sequence,
int32 length, the message bytes; -1 -1 ends a recording).

    mkdemo.py OUTDIR

writes OUTDIR/demos/<name>.dm_<protocol> for every entry of DEMOS.
"""
import os
import struct
import sys


END = struct.pack('<ii', -1, -1)

# Only what the file layer reads before any message is parsed: the protocol search
# and files too short for a record header. Demos with messages come from the
# client tests' crafter, which writes them with the engine's own message writer.
DEMOS = {
    'both.dm_66': END,
    'both.dm_71': END,
    'only71.dm_71': END,
    'x.dm_68': END,
    'short.dm_68': b'\1\0\0',
    'nolength.dm_68': struct.pack('<i', 1) + b'\0\0',
}


def main():
    out = os.path.join(sys.argv[1], 'demos')
    os.makedirs(out, exist_ok=True)
    for name, data in DEMOS.items():
        with open(os.path.join(out, name), 'wb') as f:
            f.write(data)


if __name__ == '__main__':
    main()
