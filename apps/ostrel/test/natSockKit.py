"""natSockKit.py -- socket set-up shared by the test scripts.

pattern(size, seed)   SIZE bytes of a SHA-256 chain from SEED, the same
                      on both ends of a connection.
stream(mode, addr, port, rcvbuf=None)
                      one blocking connection: made ("connect") or taken
                      ("listen": prints "serving" once listening).
serve(addr, port, handlers, backlog=128)
                      coroutine: asyncio servers, handler i on PORT+i,
                      "serving" printed once all listen; runs for ever.
dial(addr, port, limit=None)
                      coroutine: an asyncio connection, within LIMIT
                      seconds when given.
"""
import asyncio
import hashlib
import socket


def pattern(size, seed):
    out = bytearray()
    block = seed
    while len(out) < size:
        block = hashlib.sha256(block).digest()
        out += block
    return bytes(out[:size])


def serving():
    print("serving", flush=True)


def stream(mode, addr, port, rcvbuf=None):
    s = socket.socket()
    if rcvbuf:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, rcvbuf)
    if mode == "connect":
        s.connect((addr, port))
        return s
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind((addr, port))
    s.listen(1)
    serving()
    c, _ = s.accept()
    s.close()
    return c


async def serve(addr, port, handlers, backlog=128):
    servers = [await asyncio.start_server(h, addr, port + i, backlog=backlog,
                                          reuse_address=True)
               for i, h in enumerate(handlers)]
    serving()
    await asyncio.gather(*(s.serve_forever() for s in servers))


async def dial(addr, port, limit=None):
    if limit is None:
        return await asyncio.open_connection(addr, port)
    return await asyncio.wait_for(asyncio.open_connection(addr, port), limit)
