#!/usr/bin/python3
"""Fake whois servers for the whois tests.

   whois_fake.py <folder>

Listens on 127.0.0.2 and 127.0.0.3 on one port the kernel picks and writes
that port into <folder>/port once both listen. Each connection sends one
query line; the server appends "<its address> <query>" to
<folder>/queries.log and answers with the bytes of <folder>/<its address>.txt
(nothing when that file is missing), then closes the connection. While
<folder>/hold exists, a server that was asked waits for <folder>/release
before it answers.
"""
import os
import socketserver
import sys
import threading
import time

FOLDER = sys.argv[1]
LOCK = threading.Lock()


class Handler(socketserver.StreamRequestHandler):
    def handle(self):
        query = self.rfile.readline(1024).decode("latin-1").rstrip("\r\n")
        address = self.server.server_address[0]
        with LOCK, open(os.path.join(FOLDER, "queries.log"), "a") as log:
            log.write(f"{address} {query}\n")
        if os.path.exists(os.path.join(FOLDER, "hold")):
            for _ in range(400):
                if os.path.exists(os.path.join(FOLDER, "release")):
                    break
                time.sleep(0.05)
        try:
            with open(os.path.join(FOLDER, address + ".txt"), "rb") as answer:
                self.wfile.write(answer.read())
        except FileNotFoundError:
            pass


class Server(socketserver.ThreadingTCPServer):
    allow_reuse_address = True
    daemon_threads = True


def main():
    for _ in range(100):
        first = Server(("127.0.0.2", 0), Handler)
        port = first.server_address[1]
        try:
            second = Server(("127.0.0.3", port), Handler)
            break
        except OSError:
            first.server_close()
    else:
        sys.exit("no common port")
    for server in (first, second):
        threading.Thread(target=server.serve_forever, daemon=True).start()
    with open(os.path.join(FOLDER, "port.new"), "w") as out:
        out.write(str(port))
    os.rename(os.path.join(FOLDER, "port.new"), os.path.join(FOLDER, "port"))
    threading.Event().wait()


main()
