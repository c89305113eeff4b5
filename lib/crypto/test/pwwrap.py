#!/usr/bin/env python3
"""Independent reader and writer of password-wrapped crypto texts.

PBKDF2-HMAC-SHA-1 and HMAC-SHA-1 come from hashlib/hmac; AES-CBC from the
openssl command line. Used by the crypto tests as an outside oracle.

  pwwrap.py wrap PASSWORD DATAHEX [SALTHEX IVHEX]   -> wrapped text on stdout
  pwwrap.py unwrap PASSWORD < text                  -> data as hex on stdout
"""
import base64
import hashlib
import hmac
import os
import subprocess
import sys

SEPARATORS = b"\n\r:"


def escape(data):
    out = bytearray()
    for b in data:
        if b < 0x20 or b > 0x7E or b in b"%:=":
            out += b"%%%02x" % b
        else:
            out.append(b)
    return bytes(out)


def unescape(data):
    out = bytearray()
    i = 0
    hexdigits = b"0123456789abcdefABCDEF"
    while i < len(data):
        if (data[i:i + 1] == b"%" and i + 2 < len(data) and
                data[i + 1] in hexdigits and data[i + 2] in hexdigits):
            out.append(int(data[i + 1:i + 3], 16))
            i += 3
        else:
            out.append(data[i])
            i += 1
    return bytes(out)


def parse(text):
    pairs = {}
    seg = bytearray()
    for b in text + b":":
        if b in SEPARATORS:
            if seg:
                name, _, value = bytes(seg).partition(b"=")
                pairs[unescape(name)] = unescape(value)
            seg = bytearray()
        else:
            seg.append(b)
    return pairs


def aes_cbc(decrypt, key, iv, data):
    args = ["openssl", "enc", "-aes-128-cbc", "-nopad", "-K", key.hex(),
            "-iv", iv.hex()]
    if decrypt:
        args.append("-d")
    return subprocess.run(args, input=data, stdout=subprocess.PIPE,
                          check=True).stdout


def wrap(password, data, salt, iv):
    key = hashlib.pbkdf2_hmac("sha1", password, salt, 1000, 16)
    pad = 16 - len(data) % 16
    ct = aes_cbc(False, key, iv, data + bytes([pad]) * pad)
    mac = hmac.new(key, data, hashlib.sha1).digest()
    fields = [
        (b"type", b"wrappedData"),
        (b"pass2key", b"PBKDF2-HMAC-SHA-1"),
        (b"cipher", b"AES-128"),
        (b"rounds", b"1000"),
        (b"salt", base64.b64encode(salt)),
        (b"mac", b"HMAC-SHA-1"),
        (b"data", base64.b64encode(iv + ct + mac)),
    ]
    return b":".join(escape(n) + b"=" + escape(v) for n, v in fields)


def unwrap(password, text):
    d = parse(text)
    if (d.get(b"pass2key") != b"PBKDF2-HMAC-SHA-1" or
            d.get(b"cipher") != b"AES-128" or d.get(b"mac") != b"HMAC-SHA-1"):
        raise SystemExit("unexpected algorithms")
    rounds = int(d[b"rounds"], 0)
    key = hashlib.pbkdf2_hmac("sha1", password, base64.b64decode(d[b"salt"]),
                              rounds, 16)
    frame = base64.b64decode(d[b"data"])
    iv, ct, mac = frame[:16], frame[16:-20], frame[-20:]
    pt = aes_cbc(True, key, iv, ct)
    pad = pt[-1]
    if not 1 <= pad <= 16 or pt[-pad:] != bytes([pad]) * pad:
        raise SystemExit("bad padding")
    pt = pt[:-pad]
    if not hmac.compare_digest(hmac.new(key, pt, hashlib.sha1).digest(), mac):
        raise SystemExit("bad MAC")
    return pt


def main():
    if len(sys.argv) >= 4 and sys.argv[1] == "wrap":
        password = sys.argv[2].encode()
        data = bytes.fromhex(sys.argv[3])
        salt = bytes.fromhex(sys.argv[4]) if len(sys.argv) > 4 else os.urandom(8)
        iv = bytes.fromhex(sys.argv[5]) if len(sys.argv) > 5 else os.urandom(16)
        sys.stdout.buffer.write(wrap(password, data, salt, iv))
    elif len(sys.argv) == 3 and sys.argv[1] == "unwrap":
        text = sys.stdin.buffer.read()
        sys.stdout.write(unwrap(sys.argv[2].encode(), text).hex())
    else:
        raise SystemExit(__doc__)


if __name__ == "__main__":
    main()
