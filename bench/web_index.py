#!/usr/bin/python3
"""The web front end's page rate through nginx beside nginx serving the
same page as a static file, one sitting: wrk (4 threads, 64 connections,
keep-alive between wrk and nginx, a new FastCGI connection per page between
nginx and the host, as deployed) on /zrweb/index.srf, rendered by the web
host, then on a copy of what it renders, served by nginx itself. Prints
requests/s of both and their ratio beside the target (at least 0.15x the
static copy; a bare libfcgi responder makes about 0.20x on such a machine).

    bench/web_index.py [--seconds 10] [--threads 4] [--connections 64]

Needs a build (ZR_BUILD_DIR, default build/), nginx and wrk."""

import argparse
import os
import re
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "it"))
os.environ.setdefault("ZR_BUILD_DIR", os.path.join(HERE, "..", "build"))

from webfixture import WebSite, wait_port, free_port  # noqa: E402

TARGET_RATIO = 0.15


def wrk(url, seconds, threads, connections, extra=()):
    result = subprocess.run(["wrk", "-t", str(threads), "-c", str(connections), "-d", f"{seconds}s", *extra, url],
                            capture_output=True, text=True, timeout=seconds + 60)
    rate = re.search(r"Requests/sec:\s+([\d.]+)", result.stdout)
    errors = re.search(r"Non-2xx or 3xx responses:\s+(\d+)", result.stdout)
    if not rate:
        raise RuntimeError(result.stdout + result.stderr)
    return float(rate.group(1)), int(errors.group(1)) if errors else 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--seconds", type=int, default=10)
    parser.add_argument("--threads", type=int, default=4)
    parser.add_argument("--connections", type=int, default=64)
    args = parser.parse_args()
    site = WebSite(host_args=("-threads", "8"), unix_socket=True)
    static = None
    try:
        code, _, body = site.curl("/zrweb/index.srf")
        if code != 200:
            raise RuntimeError(f"index.srf answered {code}")
        # The static copy beside it, in a second server block of its own nginx.
        folder = os.path.join(site.inst.root, "static")
        os.makedirs(os.path.join(folder, "empty"), exist_ok=True)
        with open(os.path.join(folder, "index.html"), "wb") as f:
            f.write(body)
        port = free_port()
        with open(os.path.join(folder, "nginx.conf"), "w") as f:
            f.write(site.nginx_conf(folder, port, f"    location = /static/index.html {{ alias {folder}/index.html; }}\n")
                    .replace(f"include {folder}/zrweb.conf;", ""))
        if site.root_user:
            subprocess.run(["chown", "-R", "nobody:nogroup", folder], check=True)
        static = subprocess.Popen(["nginx", "-p", folder, "-c", os.path.join(folder, "nginx.conf"),
                                   "-e", os.path.join(folder, "error.log")],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if not wait_port(port):
            raise RuntimeError("the static nginx did not start")
        wrk(f"{site.base}/zrweb/index.srf", 2, args.threads, args.connections)  # warm up
        pages, page_errors = wrk(f"{site.base}/zrweb/index.srf", args.seconds, args.threads, args.connections)
        files, file_errors = wrk(f"http://127.0.0.1:{port}/static/index.html", args.seconds, args.threads,
                                 args.connections)
        ratio = pages / files if files else 0.0
        print(f"web_index: {len(body)} bytes, wrk -t{args.threads} -c{args.connections} -d{args.seconds}s")
        print(f"  index.srf through nginx and the web host: {pages:10.0f} requests/s ({page_errors} errors)")
        print(f"  the same page as nginx's static file:     {files:10.0f} requests/s ({file_errors} errors)")
        print(f"  ratio {ratio:.3f}x (target at least {TARGET_RATIO}x)")
        return 0 if ratio >= TARGET_RATIO and page_errors == 0 else 1
    finally:
        if static and static.poll() is None:
            static.terminate()
            static.wait(10)
        site.close()


if __name__ == "__main__":
    sys.exit(main())
