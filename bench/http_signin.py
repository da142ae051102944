#!/usr/bin/python3
"""Sign-ins per second to ZRPop3's web server: ab without keep-alive, 64
clients, each request a POST of user name and password to
webmaillogin.html (password check, new session id in the users table, the
frame page). Prints requests/s beside the target (1,000 per second).

    bench/http_signin.py [--requests 20000] [--clients 64]

Needs a build (ZR_BUILD_DIR, default build/) and ab (apache2-utils)."""

import argparse
import os
import re
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "it"))
os.environ.setdefault("ZR_BUILD_DIR", os.path.join(HERE, "..", "build"))

from httpfixture import HttpServer  # noqa: E402

TARGET = 1000


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--requests", type=int, default=20000)
    parser.add_argument("--clients", type=int, default=64)
    args = parser.parse_args()
    users = [(f"user{i}", f"pw-{i}", "") for i in range(args.clients)]
    # ab's clients all come from one address: the per-address bound must
    # admit them all, and the sessions still closing behind them.
    server = HttpServer(keys={"Pop3 W3C Log Enabled": "0",
                              "Http Maximum Clients Per Address": str(max(32, 2 * args.clients))}, users=users)
    try:
        body = os.path.join(server.inst.root, "form")
        with open(body, "w") as f:
            f.write("QVUSERNAME=user7&QVPASSWORD=pw-7")
        check = server.sign_in("user7", "pw-7")[2]
        assert "QVSESSION=" in check, check
        command = ["ab", "-q", "-n", str(args.requests), "-c", str(args.clients), "-p", body, "-T",
                   "application/x-www-form-urlencoded", f"{server.base}/webmaillogin.html"]
        out = subprocess.run(command, capture_output=True, text=True, timeout=600).stdout
        rate = float(re.search(r"Requests per second:\s+([\d.]+)", out).group(1))
        failed = int(re.search(r"Failed requests:\s+(\d+)", out).group(1))
        print(f"sign-ins to webmaillogin.html, ab -c {args.clients} -n {args.requests}, no keep-alive")
        print(f"  ZRPop3 HTTP : {rate:10.0f} sign-ins/s ({failed} failed; target >= {TARGET}/s)")
    finally:
        server.close()


if __name__ == "__main__":
    main()
