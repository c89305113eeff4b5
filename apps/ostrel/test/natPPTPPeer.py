#!/usr/bin/env python3
"""natPPTPPeer.py -- scripted PPTP ends for the daemon's PPTP tests (the
kernel here has no PPP, so the tunnel's GRE is made and read by hand).

    natPPTPPeer.py server ADDR
        Listens on ADDR:1723 and prints "serving". Every control message
        a client sends is answered with an Outgoing-Call-Reply (call id
        0x1234, peer's call id 0x0001). Every GRE packet for call
        0x1234, of any version, is answered toward its sender with a
        version 1 packet for call 0x0001 whose payload is
        "pong:<sender>:<payload>".

    natPPTPPeer.py guest SERVER [once]
        Runs the guest's side against SERVER and prints one line per
        step that held (see the test); with "once", only the first
        call's echo (waiting 2 seconds for it).
"""
import select
import socket
import struct
import sys
import time

SERVER_CALL = 0x1234
GUEST_CALL = 0x0001
GRE_PPP = 0x880B


def call_request():
    # Outgoing-Call-Request (168 bytes); its content does not matter here.
    body = struct.pack("!HHIHH", 168, 1, 0x1A2B3C4D, 7, 0)
    body += struct.pack("!HH", GUEST_CALL, 1)
    return body + bytes(168 - len(body))


def call_reply():
    return struct.pack("!HHIHHHHBBHIHHI", 32, 1, 0x1A2B3C4D, 8, 0,
                       SERVER_CALL, GUEST_CALL, 1, 0, 0, 64000, 16, 0, 0)


def gre(call, payload, version=1):
    return struct.pack("!BBHHH", 0x20, version, GRE_PPP, len(payload),
                       call) + payload


def parse(packet):
    """(source, call id, version, payload) of a raw IPv4 GRE packet."""
    hlen = (packet[0] & 0x0F) * 4
    src = socket.inet_ntoa(packet[12:16])
    g = packet[hlen:]
    if len(g) < 8:
        return src, None, None, b""
    length, call = struct.unpack("!HH", g[4:8])
    return src, call, g[1] & 7, g[8:8 + length]


def server(addr):
    lsock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    lsock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    lsock.bind((addr, 1723))
    lsock.listen(4)
    raw = socket.socket(socket.AF_INET, socket.SOCK_RAW, 47)
    clients = []
    pending = {}
    print("serving", flush=True)
    while True:
        ready, _, _ = select.select([lsock, raw] + clients, [], [])
        for s in ready:
            if s is lsock:
                c = lsock.accept()[0]
                clients.append(c)
                pending[c] = b""
            elif s is raw:
                packet, _ = raw.recvfrom(4096)
                src, call, version, payload = parse(packet)
                # Any version is answered, so that one the daemon should
                # have dropped shows up at the guest.
                if call == SERVER_CALL:
                    raw.sendto(gre(GUEST_CALL, b"pong:" + src.encode() +
                                   b":" + payload), (src, 0))
            else:
                try:
                    data = s.recv(4096)
                except OSError:
                    data = b""
                if not data:
                    clients.remove(s)
                    del pending[s]
                    s.close()
                    continue
                # One reply per whole control message.
                buf = pending[s] + data
                while len(buf) >= 2:
                    length = struct.unpack("!H", buf[:2])[0]
                    if length == 0 or len(buf) < length:
                        break
                    buf = buf[length:]
                    try:
                        s.sendall(call_reply())
                    except OSError:
                        pass
                pending[s] = buf


def guest(server_addr, once):
    raw = socket.socket(socket.AF_INET, socket.SOCK_RAW, 47)

    seen = []

    def answer(payload, wait):
        """The payload of the server's answer to our ping, or None. Every
        answer that arrives meanwhile is kept in seen."""
        raw.sendto(gre(SERVER_CALL, payload), (server_addr, 0))
        end = time.monotonic() + wait
        while True:
            left = end - time.monotonic()
            if left <= 0 or not select.select([raw], [], [], left)[0]:
                return None
            src, call, version, got = parse(raw.recvfrom(4096)[0])
            if src == server_addr and call == GUEST_CALL and version == 1:
                seen.append(got)
                if got.endswith(b":" + payload):
                    return got

    def dial():
        c = socket.create_connection((server_addr, 1723), timeout=60)
        c.sendall(call_request())
        reply = b""
        while len(reply) < 32:
            part = c.recv(32 - len(reply))
            if not part:
                break
            reply += part
        if reply != call_reply():
            print("bad reply", reply.hex(), flush=True)
            sys.exit(1)
        return c

    # A call: GRE both ways, from the host's address toward the server.
    control = dial()
    got = answer(b"ping1", 2 if once else 60)
    print("echo", got.decode() if got else "none", flush=True)
    if once:
        return
    # Version 0 is not PPTP's and goes nowhere.
    raw.sendto(gre(SERVER_CALL, b"zero", version=0), (server_addr, 0))
    after = answer(b"after-v0", 60)
    zero = [p for p in seen if p.endswith(b":zero")]
    print("v0", "dropped" if after and not zero else "forwarded", flush=True)

    # Closed: the forwarding ends (once the connection is gone).
    control.close()
    stopped = False
    for _ in range(120):
        if answer(b"after-close", 0.5) is None:
            stopped = True
            break
    print("closed", "stopped" if stopped else "still-forwarding", flush=True)

    # A second call, then a second reply for the same call: a reset.
    control = dial()
    got = answer(b"ping2", 60)
    print("echo2", got.decode() if got else "none", flush=True)
    control.sendall(call_request())
    try:
        data = control.recv(4096)
        result = "eof" if not data else "data"
    except ConnectionResetError:
        result = "reset"
    except socket.timeout:
        result = "timeout"
    print("duplicate", result, flush=True)
    print("after-reset", "stopped" if answer(b"ping3", 1) is None else
          "still-forwarding", flush=True)


if __name__ == "__main__":
    if sys.argv[1] == "server":
        server(sys.argv[2])
    else:
        guest(sys.argv[2], sys.argv[3:] == ["once"])
