#!/usr/bin/env python3
"""Demo files for the client's tests, at the level of their records (int32 sequence,
int32 length, the message bytes; -1 -1 ends a recording), with damaged records.

    mkdemo.py OUTDIR

writes OUTDIR/demos/<name>.dm_<protocol> for every entry of DEMOS.
"""
import os
import struct
import sys


def record(sequence, payload):
    return struct.pack('<ii', sequence, len(payload)) + payload


END = struct.pack('<ii', -1, -1)
BODY = bytes(range(64))

DEMOS = {
    'good.dm_71': record(9, BODY) + record(10, BODY[:10]) + END,
    'both.dm_66': record(1, BODY) + END,
    'both.dm_71': record(1, BODY) + END,
    'only71.dm_71': record(1, BODY) + END,
    'x.dm_68': record(1, BODY) + END,
    # damaged records
    'big.dm_68': record(1, BODY) + struct.pack('<ii', 2, 16385) + b'\0' * 16385,
    'atlimit.dm_68': record(1, b'\0' * 16384) + END,
    'negative.dm_68': record(1, BODY) + struct.pack('<ii', 2, -5) + BODY,
    'truncated.dm_68': record(1, BODY) + struct.pack('<ii', 2, 100) + b'\0' * 10,
    'short.dm_68': b'\1\0\0',
    'nolength.dm_68': struct.pack('<i', 1) + b'\0\0',
    'noend.dm_68': record(1, BODY),
}


def main():
    out = os.path.join(sys.argv[1], 'demos')
    os.makedirs(out, exist_ok=True)
    for name, data in DEMOS.items():
        with open(os.path.join(out, name), 'wb') as f:
            f.write(data)


if __name__ == '__main__':
    main()
