#!/usr/bin/env python3
"""natCutStream.py -- a stream the writer resets while its reader stalls.

  writer connect|listen ADDR PORT SIZE GO
          one connection (made or taken): writes up to SIZE bytes of the
          pattern without waiting, until its own send buffer is full, then
          waits until its peer acknowledges nothing more, prints "acked N"
          (bytes its peer acknowledged), closes with a reset and creates
          the file GO.
  reader connect|listen ADDR PORT GO
          one connection with a small receive buffer, read only once the
          file GO exists, to its end: prints "got N prefix ok|wrong
          end reset|eof".
A side that listens prints "serving" once it does.
"""
import os
import select
import socket
import struct
import sys
import time

from natSockKit import pattern, stream

LIMIT = 60          # seconds any one wait may take
SIOCOUTQ = 0x5411


SEED = b"cut"


def unacked(s):
    import fcntl
    buf = fcntl.ioctl(s.fileno(), SIOCOUTQ, b"\0" * 4)
    return struct.unpack("i", buf)[0]


def writer(mode, addr, port, size, go):
    s = stream(mode, addr, port)
    data = pattern(size, SEED)
    s.setblocking(False)
    sent = 0
    deadline = time.monotonic() + LIMIT
    while sent < size and time.monotonic() < deadline:
        try:
            sent += s.send(data[sent:sent + 65536])
        except BlockingIOError:
            if not select.select([], [s], [], 1)[1]:
                break
    # Acknowledgements stop once the reader's side is full.
    acked, still = sent - unacked(s), 0
    while still < 10 and time.monotonic() < deadline:
        select.select([], [], [], 0.02)
        now = sent - unacked(s)
        still = still + 1 if now == acked else 0
        acked = now
    print("acked %d" % acked, flush=True)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    s.close()
    open(go, "w").close()


def reader(mode, addr, port, go):
    s = stream(mode, addr, port, rcvbuf=16384)
    deadline = time.monotonic() + LIMIT
    while not os.path.exists(go) and time.monotonic() < deadline:
        select.select([], [], [], 0.02)
    s.settimeout(LIMIT)
    got = bytearray()
    end = "eof"
    try:
        while True:
            chunk = s.recv(65536)
            if not chunk:
                break
            got += chunk
    except ConnectionResetError:
        end = "reset"
    except socket.timeout:
        end = "timeout"
    ok = bytes(got) == pattern(len(got), SEED)
    print("got %d prefix %s end %s" % (len(got), "ok" if ok else "wrong", end),
          flush=True)


def main(argv):
    if len(argv) == 7 and argv[1] == "writer":
        writer(argv[2], argv[3], int(argv[4]), int(argv[5]), argv[6])
    elif len(argv) == 6 and argv[1] == "reader":
        reader(argv[2], argv[3], int(argv[4]), argv[5])
    else:
        sys.exit(__doc__)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
