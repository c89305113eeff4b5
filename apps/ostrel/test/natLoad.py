#!/usr/bin/env python3
"""natLoad.py -- many TCP connections at once, the outside and guest ends.

  serve ADDR PORT         on PORT an echo (back what comes, until end of
                          file); on PORT+1 a download (a line "N" asks for
                          N bytes of the pattern, then the server closes);
                          on PORT+2 one byte, then the server closes.
  echo ADDR PORT N SIZE [SECS]
                          N connections at once, each SIZE bytes of its own
                          echoed back and compared; with SECS, one that
                          takes longer counts as "slow", and a second line
                          gives the slowest time and the whole run's.
  download ADDR PORT N SIZE
                          N downloads of SIZE bytes at once, compared with
                          the pattern.
  closed ADDR PORT N      N connections to PORT+2, 100 at a time, each read
                          to its end.
  hold ADDR PORT N        N echo connections opened at once and kept; each
                          that connects sends a byte and waits for it back.
                          Prints how many carried data, were refused, or
                          neither.
  idle ADDR PORT N GO     N echo connections, each carrying a byte there
                          and back, then kept idle: prints "held N" (or
                          what went wrong), waits until the file GO
                          exists, closes them.
  once ADDR PORT          one echo of a few bytes within 5 s: prints ok,
                          refused or the error.
  ftpserve ADDR PORT      a stand-in FTP server: a greeting, then "200"
                          to every line; it never opens a data connection.
  portflood ADDR N GO     to the stand-in on ADDR:21: N PORT and EPRT
                          lines, each answered; prints "ready N", waits
                          until the file GO exists, closes, prints "closed".
Every client prints "ok N" when all went well, else what went wrong.
"""
import asyncio
import os
import sys
import time

from natSockKit import dial, pattern, serve as serve_on

LIMIT = 120         # seconds any one client run may take
SEED = b"ostrel"


async def serve(addr, port):
    async def echo(r, w):
        try:
            while True:
                data = await r.read(65536)
                if not data:
                    break
                w.write(data)
                await w.drain()
        except ConnectionError:
            pass
        w.close()

    body = pattern(1 << 20, SEED)

    async def download(r, w):
        try:
            n = int((await r.readline()).strip() or b"0")
            left = n
            while left > 0:
                chunk = body[: min(left, len(body))]
                w.write(chunk)
                await w.drain()
                left -= len(chunk)
        except (ConnectionError, ValueError):
            pass
        w.close()

    async def close_first(r, w):
        w.write(b"x")
        try:
            await w.drain()
        except ConnectionError:
            pass
        w.close()

    await serve_on(addr, port, (echo, download, close_first), backlog=4096)


def report(results, n):
    bad = [r for r in results if r != "ok"]
    if not bad:
        return "ok %d" % n
    kinds = {}
    for r in bad:
        kinds[r] = kinds.get(r, 0) + 1
    return "only %d of %d: %s" % (n - len(bad), n,
                                  ", ".join("%s %d" % kv for kv in sorted(kinds.items())))


async def echo_one(addr, port, size, limit=None, times=None):
    start = time.monotonic()
    result = await echo_plain(addr, port, size)
    took = time.monotonic() - start
    if times is not None:
        times.append(took)
    if result == "ok" and limit is not None and took > limit:
        return "slow"
    return result


async def echo_plain(addr, port, size):
    try:
        r, w = await dial(addr, port)
        data = os.urandom(size)

        async def send():
            w.write(data)
            await w.drain()
            w.write_eof()
        sender = asyncio.ensure_future(send())
        got = await r.read(-1)
        await sender
        w.close()
        return "ok" if got == data else "wrong bytes"
    except OSError as e:
        return type(e).__name__


async def download_one(addr, port, size, want):
    try:
        r, w = await dial(addr, port + 1)
        w.write(b"%d\n" % size)
        await w.drain()
        got = await r.read(-1)
        w.close()
        return "ok" if got == want else "wrong bytes"
    except OSError as e:
        return type(e).__name__


async def closed_one(addr, port):
    try:
        r, w = await dial(addr, port + 2)
        got = await r.read(-1)
        w.close()
        return "ok" if got == b"x" else "wrong bytes"
    except OSError as e:
        return type(e).__name__


async def hold(addr, port, n):
    opened = []

    async def one():
        try:
            r, w = await dial(addr, port, 60)
        except ConnectionRefusedError:
            return "refused"
        except (OSError, asyncio.TimeoutError):
            return "neither"
        opened.append(w)
        try:
            w.write(b"y")
            await w.drain()
            got = await asyncio.wait_for(r.readexactly(1), 60)
            return "data" if got == b"y" else "neither"
        except (OSError, asyncio.TimeoutError, asyncio.IncompleteReadError):
            return "neither"

    results = await asyncio.gather(*(one() for _ in range(n)))
    for w in opened:
        w.close()
    return "data %d refused %d neither %d" % tuple(
        results.count(k) for k in ("data", "refused", "neither"))


async def idle(addr, port, n, go):
    conns = []
    try:
        for _ in range(n):
            r, w = await dial(addr, port, 20)
            conns.append(w)
            w.write(b"i")
            await w.drain()
            if await asyncio.wait_for(r.readexactly(1), 20) != b"i":
                return "wrong bytes"
    except (OSError, asyncio.TimeoutError, asyncio.IncompleteReadError) as e:
        return "%s after %d" % (type(e).__name__, len(conns))
    print("held %d" % n, flush=True)
    while not os.path.exists(go):
        await asyncio.sleep(0.05)
    for w in conns:
        w.close()
    return "closed"


async def once(addr, port):
    try:
        r, w = await dial(addr, port, 5)
        w.write(b"once")
        got = await asyncio.wait_for(r.readexactly(4), 5)
        w.close()
        return "ok" if got == b"once" else "wrong bytes"
    except ConnectionRefusedError:
        return "refused"
    except (OSError, asyncio.TimeoutError, asyncio.IncompleteReadError) as e:
        return type(e).__name__


async def client(cmd, addr, port, args):
    if cmd == "hold":
        return await hold(addr, port, args[0])
    if cmd == "echo" and len(args) == 3:
        n, size, limit = args
        times = []
        start = time.monotonic()
        results = await asyncio.gather(
            *(echo_one(addr, port, size, limit, times) for _ in range(n)))
        return "%s\nslowest %.2f s, all %.2f s" % (
            report(results, n), max(times), time.monotonic() - start)
    if cmd == "echo":
        n, size = args
        jobs = [echo_one(addr, port, size) for _ in range(n)]
    elif cmd == "download":
        n, size = args
        want = pattern(1 << 20, SEED)[:size] if size <= 1 << 20 else None
        jobs = [download_one(addr, port, size, want) for _ in range(n)]
    else:
        n = args[0]
        results = []
        for start in range(0, n, 100):
            results += await asyncio.gather(
                *(closed_one(addr, port) for _ in range(min(100, n - start))))
        return report(results, n)
    return report(await asyncio.gather(*jobs), n)


async def ftpserve(addr, port):
    async def lines(r, w):
        w.write(b"220 ready\r\n")
        try:
            while await r.readline():
                w.write(b"200 ok\r\n")
                await w.drain()
        except ConnectionError:
            pass
        w.close()

    await serve_on(addr, port, (lines,))


async def portflood(addr, n, go):
    r, w = await dial(addr, 21)
    await r.readline()
    for i in range(n):
        port = 1024 + i
        if i % 2:
            w.write(b"PORT 10,254,254,2,%d,%d\r\n" % (port // 256, port % 256))
        else:
            w.write(b"EPRT |1|10.254.254.2|%d|\r\n" % port)
    await w.drain()
    for _ in range(n):
        if not (await r.readline()).startswith(b"200"):
            return "bad reply"
    print("ready %d" % n, flush=True)
    while not os.path.exists(go):
        await asyncio.sleep(0.05)
    w.close()
    return "closed"


def main(argv):
    if len(argv) == 4 and argv[1] == "ftpserve":
        asyncio.run(ftpserve(argv[2], int(argv[3])))
        return 0
    if len(argv) == 5 and argv[1] == "portflood":
        print(asyncio.run(asyncio.wait_for(
            portflood(argv[2], int(argv[3]), argv[4]), LIMIT)), flush=True)
        return 0
    if len(argv) == 6 and argv[1] == "idle":
        print(asyncio.run(idle(argv[2], int(argv[3]), int(argv[4]), argv[5])),
              flush=True)
        return 0
    if len(argv) == 4 and argv[1] == "once":
        print(asyncio.run(once(argv[2], int(argv[3]))), flush=True)
        return 0
    if len(argv) == 4 and argv[1] == "serve":
        asyncio.run(serve(argv[2], int(argv[3])))
        return 0
    if len(argv) >= 5 and argv[1] in ("echo", "download", "closed", "hold"):
        args = [int(a) for a in argv[4:]]
        try:
            out = asyncio.run(asyncio.wait_for(
                client(argv[1], argv[2], int(argv[3]), args), LIMIT))
        except asyncio.TimeoutError:
            out = "timed out"
        print(out, flush=True)
        return 0
    sys.exit(__doc__)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
