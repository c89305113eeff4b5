#!/usr/bin/env python3
# Writes the seed checkpoints of corpus/ (run from this directory): both
# layouts, plain and deflated blocks, a save in progress. Every group holds
# the items the fuzz target looks for.
import struct
import zlib


def item(name, idx, kind, payload=b''):
    h = len(name) << 8 | len(idx) << 6 | kind
    return (struct.pack('<H', h) + name +
            b''.join(struct.pack('<i', i) for i in idx) + payload)


def block8(name, idx, data, pos, compress=False, mask=0):
    stored = zlib.compress(data, 6) if compress else data
    hdr = item(name, idx, 62 if compress else 63)
    after = pos + len(hdr) + 18
    start = (after + mask) & ~mask
    return (hdr + struct.pack('<QQH', len(stored), len(data), start - after) +
            b'\0' * (start - after) + stored)


def block7(name, idx, data, pos, mask=0):
    hdr = item(name, idx, 63)
    after = pos + len(hdr) + 8
    start = (after + mask) & ~mask
    return hdr + struct.pack('<II', len(data), start) + b'\0' * (start - after) + data


def build(v8, groups, magic=None):
    width = 80 if v8 else 72
    pos = 12 + len(groups) * width
    body = b''
    descs = []
    for gname, maker in groups:
        g = maker(pos) + b'\0\0'
        descs.append((gname, pos, len(g)))
        body += g
        pos += len(g)
    body += b'\0\0'
    if magic is None:
        magic = 0xBED2BED2 if v8 else 0xBED0BED0
    hdr = struct.pack('<III', magic, 8 if v8 else 7, len(groups))
    for n, o, s in descs:
        hdr += n.ljust(64, b'\0') + struct.pack('<QQ' if v8 else '<II', o, s)
    return hdr + body


CFG = b'config.version = "8"\n' * 600


def g8(compress):
    def make(pos):
        out = item(b'a', [], 4, b'\x01\0\0\0')
        out += item(b'b', [], 8, b'\x02' * 8)
        out += item(b'x', [1, 2], 2, b'\x03\x04')
        out += block8(b'blk', [], b'blockdata' * 10, pos + len(out), mask=15)
        out += block8(b'cfgFile', [], CFG if compress else CFG[:200],
                      pos + len(out), compress)
        out += block8(b'r', [], b'old bytes', pos + len(out))
        return out
    return make


def g7(pos):
    out = item(b'a', [], 4, b'\x01\0\0\0')
    out += item(b'b', [], 8, b'\x02' * 8)
    out += item(b'x', [-5], 1, b'\x07')
    out += block7(b'blk', [], b'blockdata' * 10, pos + len(out), mask=15)
    out += block7(b'cfgFile', [], b'config text\0\0\0\0', pos + len(out))
    out += block7(b'r', [], b'old bytes', pos + len(out))
    return out


def write(name, data):
    with open('corpus/' + name, 'wb') as f:
        f.write(data)


write('v8-deflated', build(True, [(b'G', g8(True)), (b'Snapshot', g8(False))]))
write('v8-plain', build(True, [(b'G', g8(False))]))
write('v7', build(False, [(b'Snapshot', g7), (b'H', g7)]))
write('partial', build(True, [(b'G', g8(True))], magic=0xBED3BED3))
