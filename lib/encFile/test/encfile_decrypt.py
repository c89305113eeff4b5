#!/usr/bin/env python3
# encfile_decrypt.py -- an independent reader of encrypted data files, for
# the tests: checks every block's MAC with hmac/hashlib and decrypts it with
# the openssl command, then writes the plaintext to standard output.
#
# usage: encfile_decrypt.py FILE KEYHEX
# exit status: 0 done, 2 bad header, 3 MAC mismatch, 4 openssl failed.

import hashlib
import hmac
import struct
import subprocess
import sys

MAGIC = 0x8943DD9E


def fail(status, text):
    sys.stderr.write("encfile_decrypt: %s\n" % text)
    sys.exit(status)


def main():
    path, keyhex = sys.argv[1], sys.argv[2]
    key = bytes.fromhex(keyhex)
    cipher = {16: "aes-128-cbc", 24: "aes-192-cbc", 32: "aes-256-cbc"}[len(key)]
    with open(path, "rb") as f:
        data = f.read()
    if len(data) < 32:
        fail(2, "short file")
    magic, version, d, v, m, x, size = struct.unpack_from("<6IQ", data, 0)
    if magic != MAGIC or version != 1:
        fail(2, "bad magic or version")
    s = d + v + m + x
    count = (size + d - 1) // d + 1
    if len(data) < count * s:
        fail(2, "file shorter than its blocks")

    out = bytearray()
    for i in range(count):
        block = data[i * s:(i + 1) * s]
        tag = hmac.new(key, struct.pack("<Q", i) + block[:d + v],
                       hashlib.sha1).digest()[:m]
        if not hmac.compare_digest(tag, block[d + v:d + v + m]):
            fail(3, "MAC mismatch in block %d" % i)
        if i == 0:
            continue
        iv = block[d:d + v]
        res = subprocess.run(
            ["openssl", "enc", "-d", "-" + cipher, "-nopad",
             "-K", key.hex(), "-iv", iv.hex()],
            input=block[:d], stdout=subprocess.PIPE, check=False)
        if res.returncode != 0 or len(res.stdout) != d:
            fail(4, "openssl failed on block %d" % i)
        out += res.stdout
    sys.stdout.buffer.write(bytes(out[:size]))


if __name__ == "__main__":
    main()
