#!/usr/bin/python3
"""NNTP XOVER over a large group of ZRPop3: one group of 10,000 articles
(about 2 KB each, with the usual overview headers), one client on a raw
socket asking "XOVER 1-" and reading the answer in blocks. Prints the time
of the first XOVER (cold: every article file opened for the first time by
this process) and the best of the following runs beside the target (within
1 s on 8 cores), and the same with nntplib's over(), which parses every
line. Then 8 client processes send ARTICLE over the same group (cycling
through it, each on one connection, answers read in blocks) and the
articles/s are printed; the comparison with INN on the same articles needs
an INN set up as the feed tests do and is not run here.

    bench/nntp_xover.py [--articles 10000] [--runs 5] [--size 2048] [--clients 8] [--requests 2000]

Needs a build (ZR_BUILD_DIR, default build/); runs ZRPop3 on loopback with
an installation of its own, removed at the end."""

import argparse
import multiprocessing
import os
import sys
import time
import warnings

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "it"))
os.environ.setdefault("ZR_BUILD_DIR", os.path.join(HERE, "..", "build"))

with warnings.catch_warnings():
    warnings.simplefilter("ignore", DeprecationWarning)
    import nntplib  # noqa: E402

from newsfixture import NewsServer, Raw  # noqa: E402

TARGET_SECONDS = 1.0
GROUP = "bench.xover"


def article(n, size):
    head = (f"From: Poster {n} <poster{n}@example.org>\r\nNewsgroups: {GROUP}\r\nSubject: Benchmark article {n}\r\n"
            f"Date: Mon, 14 Dec 2026 05:00:00 +0000\r\nMessage-ID: <bench.{n}@example.org>\r\n"
            f"References: <bench.{max(n - 1, 1)}@example.org>\r\nLines: 20\r\n\r\n").encode()
    line = b"x" * 76 + b"\r\n"
    return head + line * max(0, (size - len(head)) // len(line))


def xover_raw(port):
    raw = Raw(port)
    raw.ask("GROUP " + GROUP)
    start = time.monotonic()
    raw.send("XOVER 1-")
    pending = b""
    while not pending.endswith(b"\r\n.\r\n"):
        chunk = raw.sock.recv(1 << 20)
        if not chunk:
            break
        pending += chunk
    elapsed = time.monotonic() - start
    raw.close()
    return elapsed, pending.count(b"\r\n") - 2


def article_client(port, articles, requests, queue):
    raw = Raw(port)
    raw.ask("GROUP " + GROUP)
    pending = b""
    for i in range(requests):
        raw.send("ARTICLE %d" % (i % articles + 1))
        while True:
            end = pending.find(b"\r\n.\r\n")
            if end >= 0:
                pending = pending[end + 5:]
                break
            chunk = raw.sock.recv(1 << 16)
            if not chunk:
                raise RuntimeError("connection closed")
            pending += chunk
    raw.close()
    queue.put(requests)


def articles_per_second(port, args):
    queue = multiprocessing.Queue()
    workers = [multiprocessing.Process(target=article_client, args=(port, args.articles, args.requests, queue))
               for _ in range(args.clients)]
    start = time.monotonic()
    for w in workers:
        w.start()
    total = sum(queue.get() for _ in workers)
    for w in workers:
        w.join()
    return total / (time.monotonic() - start)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--articles", type=int, default=10000)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--size", type=int, default=2048)
    parser.add_argument("--clients", type=int, default=8)
    parser.add_argument("--requests", type=int, default=2000)
    args = parser.parse_args()
    server = NewsServer(groups=[(GROUP, "Public Post")],
                        keys={"Mail Debug Enable News": "0", "Pop3 W3C Log Enabled": "0", "Pop3 Optimized": "1"})
    try:
        for n in range(1, args.articles + 1):
            server.put(GROUP, n, article(n, args.size))
        print(f"nntp_xover: XOVER over {args.articles} articles of {args.size} bytes, {os.cpu_count()} cores")
        cold, lines = xover_raw(server.port)
        print(f"  first XOVER: {cold:.3f} s for {lines} lines")
        warm = min(xover_raw(server.port)[0] for _ in range(args.runs))
        print(f"  best of {args.runs} more: {warm:.3f} s   (target within {TARGET_SECONDS:.1f} s on 8 cores)")
        client = nntplib.NNTP("127.0.0.1", server.port, timeout=60)
        client.group(GROUP)
        start = time.monotonic()
        _, overviews = client.over((1, None))
        took = time.monotonic() - start
        client.quit()
        print(f"  nntplib over(): {took:.3f} s for {len(overviews)} records (client parsing included)")
        rate = articles_per_second(server.port, args)
        print(f"  ARTICLE by {args.clients} clients x {args.requests}: {rate:,.0f} articles/s")
    finally:
        server.close()


if __name__ == "__main__":
    main()
