#!/usr/bin/python3
"""NNTP ARTICLE throughput of ZRPop3 beside INN on the same articles: 8
client processes, each on its own connection, select the group and send
ARTICLE n (cycling through the articles) a number of times, reading the
answers in blocks. Prints articles/s and MB/s of both servers and the ratio
against the target (at least 0.5 x INN's articles/s).

    bench/nntp_article.py [--processes 8] [--articles 1000] [--requests 5000] [--size 5120]

Needs a build (ZR_BUILD_DIR, default build/) and, for the INN figure,
Debian's inn2 and root (INN runs from a private tree as the news user);
without them only ZRPop3's figure is printed. Everything it starts is
stopped and removed at the end."""

import argparse
import time

import nntpbench  # first: it puts the test fixtures on the path
import innfixture
from newsfixture import NewsServer
from nntpbench import connect, read_until, run_clients

GROUP = "bench.articles"
RATIO = 0.5


def client(port, numbers, requests):
    sock, pending, _ = connect(port, timeout=60, group=GROUP)
    octets = 0
    start = time.monotonic()
    for i in range(requests):
        sock.sendall(b"ARTICLE %d\r\n" % numbers[i % len(numbers)])
        answer, pending = read_until(sock, pending, b"\r\n.\r\n")
        assert answer.startswith(b"220"), answer[:80]
        octets += len(answer)
    elapsed = time.monotonic() - start
    sock.sendall(b"QUIT\r\n")
    sock.close()
    return requests, octets, elapsed


def run(port, numbers, processes, requests):
    results, wall = run_clients(client, (port, numbers, requests), processes, timeout=600)
    count = sum(r[0] for r in results)
    octets = sum(r[1] for r in results)
    return count / wall, octets / wall / 1e6


def group_numbers(port):
    sock, pending, _ = connect(port, timeout=60)
    sock.sendall(f"LISTGROUP {GROUP}\r\n".encode())
    answer, pending = read_until(sock, pending, b"\r\n.\r\n")
    sock.close()
    lines = answer.split(b"\r\n")[1:-2]
    return [int(l) for l in lines if l.strip().isdigit()]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--processes", type=int, default=8)
    parser.add_argument("--articles", type=int, default=1000)
    parser.add_argument("--requests", type=int, default=5000)
    parser.add_argument("--size", type=int, default=5120)
    args = parser.parse_args()

    texts = [nntpbench.article(args.size, GROUP, n) for n in range(1, args.articles + 1)]
    server = NewsServer(groups=[(GROUP, "Public Post")], keys=nntpbench.QUIET)
    try:
        for n, text in enumerate(texts, 1):
            server.put(GROUP, n, text)
        ours, ours_mb = run(server.port, list(range(1, args.articles + 1)), args.processes, args.requests)
    finally:
        server.close()
    print(f"ZRPop3 ARTICLE: {ours:,.0f} articles/s, {ours_mb:,.1f} MB/s "
          f"({args.processes} clients x {args.requests} requests, {args.articles} articles of {args.size} B)")

    reason = innfixture.available()
    if reason:
        print(f"INN: not measured ({reason})")
        return
    with innfixture.Inn(groups=(GROUP,)) as inn:
        with inn.client() as c:
            for text in texts:
                c.post(text)
        inn.wait_count(GROUP, args.articles, timeout=120)
        numbers = group_numbers(inn.port)
        theirs, theirs_mb = run(inn.port, numbers, args.processes, args.requests)
    print(f"INN (nnrpd) ARTICLE: {theirs:,.0f} articles/s, {theirs_mb:,.1f} MB/s (same articles, same clients)")
    print(f"ratio ZRPop3/INN: {nntpbench.ratio(ours, theirs, RATIO)}")


if __name__ == "__main__":
    main()
