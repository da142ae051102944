#!/usr/bin/python3
"""The web mail pages' rate through nginx beside nginx serving the same
page as a static file, one sitting, signed in: wrk (4 threads, 64
connections, keep-alive between wrk and nginx, a new FastCGI connection per
page between nginx and the host, as deployed) on listofmessages.srf of a
50-message INBOX and on message.srf of a 20 KB multipart mail, then on a
copy of what each renders, served by nginx itself. Prints requests/s of
both and their ratio beside the target (at least 0.03x the static copy; a
bare libfcgi responder reading the 50 headers makes about 0.045x on such a
machine).

    bench/web_mail.py [--seconds 10] [--threads 4] [--connections 64]

Needs a build (ZR_BUILD_DIR, default build/), nginx and wrk."""

import argparse
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "it"))
os.environ.setdefault("ZR_BUILD_DIR", os.path.join(HERE, "..", "build"))

from webfixture import WebSite, wait_port, free_port  # noqa: E402
from web_index import wrk  # noqa: E402

TARGET_RATIO = 0.03


def message(number, size=0):
    """A mail of about size bytes: text, HTML and a base64 attachment."""
    head = (f"From: sender{number}@example.net\r\nTo: alice@example.test\r\nSubject: report {number}\r\n"
            f"Date: Mon, 14 Dec 2026 10:{number % 60:02d}:00 +0000\r\nMIME-Version: 1.0\r\n")
    if not size:
        return (head + "\r\nA short note.\r\n").encode()
    line = "The quarterly figures are in the attached file, with notes below.\r\n"
    text = line * (size // 3 // len(line))
    html = "<p>" + "<b>figures</b> and notes " * (size // 3 // 26) + "</p>\r\n"
    data = __import__("base64").encodebytes(bytes(range(256)) * (size // 3 // 256)).decode().replace("\n", "\r\n")
    return (head + 'Content-Type: multipart/mixed; boundary="b1"\r\n\r\n'
            "--b1\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n" + text +
            "--b1\r\nContent-Type: text/html; charset=utf-8\r\n\r\n" + html +
            '--b1\r\nContent-Type: application/octet-stream; name="figures.bin"\r\n'
            "Content-Transfer-Encoding: base64\r\n\r\n" + data + "--b1--\r\n").encode()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--seconds", type=int, default=10)
    parser.add_argument("--threads", type=int, default=4)
    parser.add_argument("--connections", type=int, default=64)
    args = parser.parse_args()
    site = WebSite(host_args=("-threads", "8"), unix_socket=True)
    static = None
    try:
        inbox = os.path.join(site.inst.home, "Pop3Mail", "alice", "INBOX")
        os.makedirs(inbox, exist_ok=True)
        for number in range(50):
            with open(os.path.join(inbox, f"202612141000000000{number:05d}.in"), "wb") as f:
                f.write(message(number, 20 * 1024 if number == 0 else 0))
        site.give(inbox)
        for name in os.listdir(inbox):
            site.give(os.path.join(inbox, name))
        _, _, session = site.sign_in("alice", "alice-pw")
        cookie = f"QVUSERNAME=alice; QVSESSION={session}"
        pages = {"listofmessages": "/zrweb/listofmessages.srf?QVFOLDER=INBOX",
                 "message": "/zrweb/message.srf?QVFOLDER=INBOX&QVMESSAGE=20261214100000000000000.in"}
        folder = os.path.join(site.inst.root, "static")
        os.makedirs(os.path.join(folder, "empty"), exist_ok=True)
        locations = ""
        bodies = {}
        for name, path in pages.items():
            code, _, body = site.curl(path, cookie=cookie)
            if code != 200 or b"report" not in body:
                raise RuntimeError(f"{path} answered {code}")
            bodies[name] = body
            with open(os.path.join(folder, f"{name}.html"), "wb") as f:
                f.write(body)
            locations += f"    location = /static/{name}.html {{ alias {folder}/{name}.html; }}\n"
        port = free_port()
        with open(os.path.join(folder, "nginx.conf"), "w") as f:
            f.write(site.nginx_conf(folder, port, locations).replace(f"include {folder}/zrweb.conf;", ""))
        if site.root_user:
            subprocess.run(["chown", "-R", "nobody:nogroup", folder], check=True)
        static = subprocess.Popen(["nginx", "-p", folder, "-c", os.path.join(folder, "nginx.conf"),
                                   "-e", os.path.join(folder, "error.log")],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if not wait_port(port):
            raise RuntimeError("the static nginx did not start")
        failed = False
        print(f"web_mail: wrk -t{args.threads} -c{args.connections} -d{args.seconds}s, signed in")
        for name, path in pages.items():
            header = ["-H", f"Cookie: {cookie}"]
            wrk(f"{site.base}{path}", 2, args.threads, args.connections, header)  # warm up
            rate, errors = wrk(f"{site.base}{path}", args.seconds, args.threads, args.connections, header)
            files, file_errors = wrk(f"http://127.0.0.1:{port}/static/{name}.html", args.seconds, args.threads,
                                     args.connections)
            ratio = rate / files if files else 0.0
            print(f"  {name}.srf ({len(bodies[name])} bytes) through nginx and the web host: "
                  f"{rate:10.0f} requests/s ({errors} errors)")
            print(f"  the same page as nginx's static file: {files:10.0f} requests/s ({file_errors} errors)")
            print(f"  ratio {ratio:.3f}x (target at least {TARGET_RATIO}x)")
            failed |= ratio < TARGET_RATIO or errors != 0
        return 1 if failed else 0
    finally:
        if static and static.poll() is None:
            static.terminate()
            static.wait(10)
        site.close()


if __name__ == "__main__":
    sys.exit(main())
