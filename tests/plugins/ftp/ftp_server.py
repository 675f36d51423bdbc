#!/usr/bin/env python3
"""A real FTP server for the FTP client's tests: pyftpdlib on 127.0.0.1 with
an ephemeral port, one user and a home directory.

Prints "PORT <n>" once it listens, and serves until its standard input ends
(the test closed it, or the test died) or --lifetime seconds have passed.
Exits with code 3 and "NO-PYFTPDLIB" when pyftpdlib is not installed.

  --throttle BPS     limit data connections to BPS bytes per second
  --cut-upload N     stop reading an upload after N bytes, close the data
                     connection and still answer "226 Transfer complete."
  --masquerade ADDR  the address that passive replies name (a client behind
                     an emulator's user network reaches 127.0.0.1 there)
  --passive-ports FIRST-LAST
                     the ports of passive data connections
"""
import argparse
import logging
import sys
import threading
import time

try:
    from pyftpdlib.authorizers import DummyAuthorizer
    from pyftpdlib.handlers import DTPHandler, FTPHandler, ThrottledDTPHandler
    from pyftpdlib.servers import FTPServer
except ImportError:
    print("NO-PYFTPDLIB", flush=True)
    sys.exit(3)


class CutUploadDTPHandler(DTPHandler):
    cut_after = 0

    def handle_read(self):
        super().handle_read()
        if (self.receive and not self._closed and self.cut_after
                and self.tot_bytes_received >= self.cut_after):
            self.transfer_finished = True
            self._resp = ("226 Transfer complete.", logging.debug)
            self.close()

    handle_read_event = handle_read


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--home", required=True)
    parser.add_argument("--user", required=True)
    parser.add_argument("--password", required=True)
    parser.add_argument("--throttle", type=int, default=0)
    parser.add_argument("--cut-upload", type=int, default=0)
    parser.add_argument("--lifetime", type=float, default=600)
    parser.add_argument("--masquerade", default="")
    parser.add_argument("--passive-ports", default="")
    args = parser.parse_args()

    logging.basicConfig(level=logging.WARNING)
    authorizer = DummyAuthorizer()
    authorizer.add_user(args.user, args.password, args.home, perm="elradfmwMT")
    handler = type("TestHandler", (FTPHandler,), {})
    handler.authorizer = authorizer
    handler.banner = "test server ready"
    handler.auth_failed_timeout = 0
    if args.masquerade:
        handler.masquerade_address = args.masquerade
    if args.passive_ports:
        first, last = (int(p) for p in args.passive_ports.split("-"))
        handler.passive_ports = range(first, last + 1)
    if args.throttle:
        dtp = type("TestDTP", (ThrottledDTPHandler,), {})
        dtp.read_limit = args.throttle
        dtp.write_limit = args.throttle
        handler.dtp_handler = dtp
    elif args.cut_upload:
        dtp = type("TestDTP", (CutUploadDTPHandler,), {})
        dtp.cut_after = args.cut_upload
        handler.dtp_handler = dtp

    server = FTPServer(("127.0.0.1", 0), handler)
    print("PORT %d" % server.socket.getsockname()[1], flush=True)

    done = threading.Event()

    def watch_stdin():
        sys.stdin.read()
        done.set()

    threading.Thread(target=watch_stdin, daemon=True).start()
    end = time.monotonic() + args.lifetime
    while not done.is_set() and time.monotonic() < end:
        server.serve_forever(timeout=0.1, blocking=False, handle_exit=False)
    server.close_all()


if __name__ == "__main__":
    main()
