#!/usr/bin/python3
"""NNTP XOVER throughput of ZRPop3 beside INN on the same articles: one
group of 5,000 articles (about 2 KB each, with the usual overview headers);
10 client processes, each on its own connection, select the group and send
"XOVER first-last" again and again, reading each answer whole. Prints the
XOVERs per second of both servers, the time of one XOVER from a fresh
connection, and the ratio against the target (at least 1.0 x INN).

    bench/nntp_xover.py [--articles 5000] [--clients 10] [--requests 30] [--size 2048]

ZRPop3's articles are written into its store as the feed would leave them
(the overview file is built by the first XOVER and then kept, as POST and
the feed keep it as they store); INN's are posted through nnrpd and wait
until its overview has them. Needs a build (ZR_BUILD_DIR, default build/)
and, for the INN figure, Debian's inn2 and root (INN runs from a private
tree as the news user); without them only ZRPop3's figure is printed.
Everything it starts is stopped and removed at the end."""

import argparse
import os
import time

import nntpbench  # first: it puts the test fixtures on the path
import innfixture
from newsfixture import NewsServer
from nntpbench import connect, read_until, run_clients

GROUP = "bench.xover"
RATIO = 1.0


def article(n, size):
    return nntpbench.article(size, GROUP, n, head=(
        f"From: Poster {n} <poster{n}@example.org>\r\nNewsgroups: {GROUP}\r\nSubject: Benchmark article {n}\r\n"
        f"Date: Mon, 14 Dec 2026 05:00:00 +0000\r\nMessage-ID: <bench.{n}@example.org>\r\n"
        f"References: <bench.{max(n - 1, 1)}@example.org>\r\n"))


def session(port):
    sock, pending, reply = connect(port, group=GROUP)
    _, count, first, last = reply.split()[:4]
    return sock, pending, int(count), f"XOVER {int(first)}-{int(last)}\r\n".encode()


def client(port, requests):
    sock, pending, count, command = session(port)
    for _ in range(requests):
        sock.sendall(command)
        answer, pending = read_until(sock, pending, b"\r\n.\r\n")
        assert answer.startswith(b"224"), answer[:80]
        assert answer.count(b"\r\n") == count + 2, (answer.count(b"\r\n"), count)
    sock.sendall(b"QUIT\r\n")
    sock.close()
    return requests


def xovers_per_second(port, clients, requests):
    results, wall = run_clients(client, (port, requests), clients)
    return sum(results) / wall


def one_xover(port):
    """Seconds of one XOVER of the whole group on a fresh connection."""
    sock, pending, _, command = session(port)
    start = time.monotonic()
    sock.sendall(command)
    read_until(sock, pending, b"\r\n.\r\n")
    took = time.monotonic() - start
    sock.close()
    return took


def measure(name, port, args):
    one_xover(port)  # warm: the files are in the page cache, the overview built
    single = min(one_xover(port) for _ in range(3))
    rate = xovers_per_second(port, args.clients, args.requests)
    print(f"{name}: {rate:,.1f} XOVER/s ({args.clients} clients x {args.requests}), "
          f"one XOVER on a fresh connection {single * 1000:.1f} ms")
    return rate


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--articles", type=int, default=5000)
    parser.add_argument("--clients", type=int, default=10)
    parser.add_argument("--requests", type=int, default=30)
    parser.add_argument("--size", type=int, default=2048)
    args = parser.parse_args()
    texts = [article(n, args.size) for n in range(1, args.articles + 1)]
    print(f"nntp_xover: XOVER of {args.articles} articles of {args.size} B, {os.cpu_count()} cores")

    server = NewsServer(groups=[(GROUP, "Public Post")],
                        keys={"Mail Debug Enable News": "0", "Pop3 W3C Log Enabled": "0", "Pop3 Optimized": "1"})
    try:
        for n, text in enumerate(texts, 1):
            server.put(GROUP, n, text)
        ours = measure("ZRPop3", server.port, args)
    finally:
        server.close()

    reason = innfixture.available()
    if reason:
        print(f"INN: not measured ({reason})")
        return
    with innfixture.Inn(groups=(GROUP,)) as inn:
        with inn.client() as c:
            for text in texts:
                c.post(text)
        inn.wait_count(GROUP, args.articles, timeout=300)
        theirs = measure("INN (nnrpd)", inn.port, args)
    print(f"ratio ZRPop3/INN: {nntpbench.ratio(ours, theirs, RATIO)}")


if __name__ == "__main__":
    main()
