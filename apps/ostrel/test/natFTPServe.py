#!/usr/bin/python3
"""natFTPServe.py -- an anonymous FTP server for the daemon's FTP tests.

    natFTPServe.py ROOT ADDR PORT

Serves ROOT (read and write) on ADDR:PORT and prints "serving" once it
listens. Data connections from other addresses than the client's are
refused, as a careful server does.
"""
import logging
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer


def main():
    root, addr, port = sys.argv[1], sys.argv[2], int(sys.argv[3])
    logging.basicConfig(level=logging.WARNING)
    auth = DummyAuthorizer()
    auth.add_anonymous(root, perm="elradfmw")
    handler = FTPHandler
    handler.authorizer = auth
    handler.permit_foreign_addresses = False
    server = FTPServer((addr, port), handler)
    print("serving", flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
