#!/usr/bin/python3
"""Static-file throughput of ZRPop3's web server beside nginx: ab without
keep-alive, 64 clients, fetching one 16 KiB file from the same folder,
ZRPop3 first, then nginx from a private configuration on loopback (one
worker per core, access log off). Prints requests/s of both and their
ratio beside the target (at least 0.5x nginx).

    bench/http_static.py [--requests 20000] [--clients 64]

Needs a build (ZR_BUILD_DIR, default build/), ab (apache2-utils) and nginx."""

import argparse
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "it"))
os.environ.setdefault("ZR_BUILD_DIR", os.path.join(HERE, "..", "build"))

from httpfixture import HttpServer  # noqa: E402
from zrfixture import find_program  # noqa: E402

TARGET_RATIO = 0.5
NAME = "bench16k.css"


def ab(url, requests, clients, extra=()):
    result = subprocess.run(["ab", "-q", "-n", str(requests), "-c", str(clients), *extra, url],
                            capture_output=True, text=True, timeout=600)
    rate = re.search(r"Requests per second:\s+([\d.]+)", result.stdout)
    failed = re.search(r"Failed requests:\s+(\d+)", result.stdout)
    if not rate:
        raise RuntimeError(result.stdout + result.stderr)
    return float(rate.group(1)), int(failed.group(1)) if failed else 0


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--requests", type=int, default=20000)
    parser.add_argument("--clients", type=int, default=64)
    args = parser.parse_args()
    work = tempfile.mkdtemp(prefix="zrbench.")
    html = os.path.join(work, "Html")
    shutil.copytree(os.path.join(os.path.dirname(find_program("ZRPop3")), "Html"), html)
    with open(os.path.join(html, NAME), "w") as f:
        f.write(("/* " + "x" * 60 + " */\n") * (16384 // 67) + "x" * (16384 % 67))
    # ab's clients all come from one address: the per-address bound must
    # admit them all, and the sessions still closing behind them.
    server = HttpServer(keys={"Html Directory": html, "Pop3 W3C Log Enabled": "0",
                              "Http Maximum Clients Per Address": str(max(32, 2 * args.clients))})
    nginx = None
    try:
        ab(f"{server.base}/{NAME}", 500, args.clients)  # warm-up
        ours, ours_failed = ab(f"{server.base}/{NAME}", args.requests, args.clients)
        port = free_port()
        conf = os.path.join(work, "nginx.conf")
        with open(conf, "w") as f:
            f.write(f"""worker_processes auto;
daemon off;
pid {work}/nginx.pid;
error_log {work}/nginx.error.log;
events {{ worker_connections 1024; }}
http {{
  access_log off;
  keepalive_timeout 0;
  client_body_temp_path {work}/body;
  proxy_temp_path {work}/proxy;
  fastcgi_temp_path {work}/fastcgi;
  uwsgi_temp_path {work}/uwsgi;
  scgi_temp_path {work}/scgi;
  types {{ text/css css; }}
  server {{
    listen 127.0.0.1:{port};
    root {html};
  }}
}}
""")
        nginx = subprocess.Popen(["nginx", "-c", conf, "-p", work], stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL)
        time.sleep(0.5)
        base = f"http://127.0.0.1:{port}/{NAME}"
        ab(base, 500, args.clients)
        theirs, theirs_failed = ab(base, args.requests, args.clients)
        print(f"16 KiB static file, ab -c {args.clients} -n {args.requests}, no keep-alive")
        print(f"  ZRPop3 HTTP : {ours:10.0f} requests/s ({ours_failed} failed)")
        print(f"  nginx       : {theirs:10.0f} requests/s ({theirs_failed} failed)")
        print(f"  ratio       : {ours / theirs:10.2f} x nginx (target >= {TARGET_RATIO}x)")
    finally:
        if nginx:
            nginx.terminate()
            nginx.wait(10)
        server.close()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
