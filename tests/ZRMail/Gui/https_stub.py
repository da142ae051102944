#!/usr/bin/python3
"""An update site for the update-check and download tests.

   https_stub.py <folder> [--cert CERT --key KEY]

Serves <folder>/files/<path> over HTTPS (plain HTTP without a certificate)
on 127.0.0.1 at a port the kernel picks, written into <folder>/port. Every
request appends "<path> <User-Agent>" to <folder>/requests.log. A file with
a sibling "<name>.cut" is announced 1000 bytes longer than it is and the
connection closes after its bytes; with a sibling "<name>.slow" only its
first 1024 bytes go out until <folder>/release exists. Missing files: 404.
"""
import http.server
import os
import ssl
import sys
import time

FOLDER = sys.argv[1]
CERT = sys.argv[sys.argv.index("--cert") + 1] if "--cert" in sys.argv else None
KEY = sys.argv[sys.argv.index("--key") + 1] if "--key" in sys.argv else None


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        path = self.path.lstrip("/")
        with open(os.path.join(FOLDER, "requests.log"), "a") as log:
            log.write(f"{path} {self.headers.get('User-Agent', '')}\n")
        name = os.path.join(FOLDER, "files", path)
        if ".." in path or not os.path.isfile(name):
            self.send_response(404)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        with open(name, "rb") as f:
            body = f.read()
        cut = os.path.exists(name + ".cut")
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(len(body) + (1000 if cut else 0)))
        self.end_headers()
        if os.path.exists(name + ".slow"):
            self.wfile.write(body[:1024])
            self.wfile.flush()
            for _ in range(400):
                if os.path.exists(os.path.join(FOLDER, "release")):
                    break
                time.sleep(0.05)
            body = body[1024:]
        self.wfile.write(body)
        self.wfile.flush()
        if cut:
            self.close_connection = True


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        pass  # a client that gives up (an abort, a refused certificate) is part of the tests


def main():
    server = Server(("127.0.0.1", 0), Handler)
    if CERT:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(CERT, KEY)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    with open(os.path.join(FOLDER, "port.tmp"), "w") as f:
        f.write(str(server.server_address[1]))
    os.rename(os.path.join(FOLDER, "port.tmp"), os.path.join(FOLDER, "port"))
    server.serve_forever()


main()
