#!/usr/bin/env python3
"""natTCPServe.py -- the outside and guest ends of the TCP NAT tests.

  serve DIR ADDR PORT   HTTP on ADDR:PORT: GET serves the files of DIR,
                        PUT answers the SHA-256 of the body. On PORT+1 a
                        stream service reads to end of file (the client's
                        half-close), then answers the SHA-256 of what came.
  many URL N            N connections to URL opened at once, then each
                        fetches it; prints "ok N" when every answer was a
                        full 200.
  tos ADDR PORT TOS...  one connection to the stream service on PORT: a
                        part of the data under each IP TOS in turn (each
                        acknowledged before the next TOS), then the
                        half-close; prints the answer and the digest of
                        what was sent, or the error.
"""
import fcntl
import hashlib
import http.server
import os
import socket
import socketserver
import sys
import threading
import urllib.parse


class Handler(http.server.SimpleHTTPRequestHandler):
    protocol_version = "HTTP/1.0"

    def log_message(self, *args):
        pass

    def do_PUT(self):
        left = int(self.headers.get("Content-Length", "0"))
        digest = hashlib.sha256()
        while left > 0:
            chunk = self.rfile.read(min(left, 1 << 20))
            if not chunk:
                break
            digest.update(chunk)
            left -= len(chunk)
        body = (digest.hexdigest() + "\n").encode()
        self.send_response(200 if left == 0 else 400)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


class Server(http.server.ThreadingHTTPServer):
    request_queue_size = 1024
    daemon_threads = True
    allow_reuse_address = True


class HalfClose(socketserver.StreamRequestHandler):
    def handle(self):
        digest = hashlib.sha256()
        while True:
            chunk = self.request.recv(65536)
            if not chunk:
                break
            digest.update(chunk)
        self.request.sendall((digest.hexdigest() + "\n").encode())


class HalfCloseServer(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


def serve(root, addr, port):
    os.chdir(root)
    http_server = Server((addr, port), Handler)
    half = HalfCloseServer((addr, port + 1), HalfClose)
    threading.Thread(target=half.serve_forever, daemon=True).start()
    print("serving", flush=True)
    http_server.serve_forever()


def many(url, n):
    u = urllib.parse.urlsplit(url)
    request = ("GET %s HTTP/1.0\r\nHost: %s\r\n\r\n" % (u.path, u.hostname)).encode()
    socks = []
    for _ in range(n):
        s = socket.socket()
        s.settimeout(30)
        s.connect((u.hostname, u.port))
        socks.append(s)
    good = [0]
    lock = threading.Lock()

    def fetch(s):
        try:
            s.sendall(request)
            data = b""
            while True:
                chunk = s.recv(65536)
                if not chunk:
                    break
                data += chunk
            head, _, body = data.partition(b"\r\n\r\n")
            length = None
            for line in head.split(b"\r\n")[1:]:
                key, _, value = line.partition(b":")
                if key.strip().lower() == b"content-length":
                    length = int(value)
            if head.startswith(b"HTTP/1.0 200") and length == len(body):
                with lock:
                    good[0] += 1
        finally:
            s.close()

    threads = [threading.Thread(target=fetch, args=(s,)) for s in socks]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    print("ok %d" % good[0] if good[0] == n else "only %d of %d" % (good[0], n))


def tos(addr, port, values):
    s = socket.create_connection((addr, port), timeout=30)
    digest = hashlib.sha256()
    try:
        for i, value in enumerate(values):
            s.setsockopt(socket.IPPROTO_IP, socket.IP_TOS, value)
            part = os.urandom(65536)
            s.sendall(part)
            digest.update(part)
            # Every byte acknowledged (nothing left in the send queue), so
            # the next part goes out under the next TOS.
            for _ in range(3000):
                left = fcntl.ioctl(s.fileno(), 0x5411, b"\0" * 4)  # TIOCOUTQ
                if int.from_bytes(left, "little") == 0:
                    break
                threading.Event().wait(0.01)
        s.shutdown(socket.SHUT_WR)
        answer = b""
        while True:
            chunk = s.recv(65536)
            if not chunk:
                break
            answer += chunk
        print(answer.decode().strip(), digest.hexdigest())
    except OSError as e:
        print(type(e).__name__)


if __name__ == "__main__":
    if len(sys.argv) == 5 and sys.argv[1] == "serve":
        serve(sys.argv[2], sys.argv[3], int(sys.argv[4]))
    elif len(sys.argv) == 4 and sys.argv[1] == "many":
        many(sys.argv[2], int(sys.argv[3]))
    elif len(sys.argv) >= 5 and sys.argv[1] == "tos":
        tos(sys.argv[2], int(sys.argv[3]), [int(v, 0) for v in sys.argv[4:]])
    else:
        sys.exit(__doc__)
