#!/usr/bin/python3
"""NNTP GROUP time of ZRPop3 beside INN as a group grows: groups of 1,000,
10,000 and 100,000 articles; one connection sends "GROUP <name>" again and
again (a newsreader sends one for each subscribed group at its start).
Prints the median time of one GROUP of both servers at each size, and the
ratio INN/ZRPop3 against the target (ZRPop3 within 2 x of INN's time: a
ratio of at least 0.5), so that a time that grows with the group shows.

    bench/nntp_group.py [--sizes 1000,10000,100000] [--requests 200]

ZRPop3's articles are written into its store as the feed would leave them;
the first GROUP counts the folder once, and every later one reads the
counts the store keeps. INN's are posted through nnrpd. Needs a build
(ZR_BUILD_DIR, default build/) and, for the INN figure, Debian's inn2 and
root (INN runs from a private tree as the news user); without them only
ZRPop3's figures are printed. Everything it starts is stopped and removed
at the end."""

import argparse
import os
import statistics
import time

import nntpbench  # first: it puts the test fixtures on the path
import innfixture
from newsfixture import NewsServer
from nntpbench import connect, read_until

RATIO = 0.5


def group_name(size):
    return f"bench.group{size}"


def article(group, n):
    return (f"From: Poster <poster@example.org>\r\nNewsgroups: {group}\r\nSubject: Article {n}\r\n"
            f"Date: Mon, 14 Dec 2026 05:00:00 +0000\r\nMessage-ID: <{group}.{n}@example.org>\r\n\r\n"
            f"Body {n}\r\n").encode()


def group_times(port, group, requests):
    """The median seconds of one GROUP over one connection (after one to
    warm up)."""
    sock, pending, _ = connect(port)
    command = f"GROUP {group}\r\n".encode()
    times = []
    for _ in range(requests + 1):
        start = time.monotonic()
        sock.sendall(command)
        reply, pending = read_until(sock, pending, b"\r\n")
        times.append(time.monotonic() - start)
        assert reply.startswith(b"211"), reply
    sock.sendall(b"QUIT\r\n")
    sock.close()
    return statistics.median(times[1:]), reply.decode().strip()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--sizes", default="1000,10000,100000")
    parser.add_argument("--requests", type=int, default=200)
    args = parser.parse_args()
    sizes = [int(s) for s in args.sizes.split(",")]
    print(f"nntp_group: GROUP of groups of {', '.join(map(str, sizes))} articles, {os.cpu_count()} cores")

    ours = {}
    server = NewsServer(groups=[(group_name(size), "Public Post") for size in sizes],
                        keys={"Mail Debug Enable News": "0", "Pop3 W3C Log Enabled": "0", "Pop3 Optimized": "1"})
    try:
        for size in sizes:
            group = group_name(size)
            for n in range(1, size + 1):
                server.put(group, n, article(group, n))
            # The folder at rest first: the counts are kept for it from then on.
            time.sleep(0.1)
            group_times(server.port, group, 1)
            ours[size], reply = group_times(server.port, group, args.requests)
            print(f"ZRPop3: GROUP of {size} articles {ours[size] * 1000:.3f} ms ({reply})")
    finally:
        server.close()

    reason = innfixture.available()
    if reason:
        print(f"INN: not measured ({reason})")
        return
    with innfixture.Inn(groups=tuple(group_name(size) for size in sizes)) as inn:
        for size in sizes:
            group = group_name(size)
            with inn.client() as c:
                for n in range(1, size + 1):
                    c.post(article(group, n))
            inn.wait_count(group, size, timeout=1800)
            theirs, reply = group_times(inn.port, group, args.requests)
            print(f"INN (nnrpd): GROUP of {size} articles {theirs * 1000:.3f} ms ({reply}); "
                  f"ratio INN/ZRPop3: {nntpbench.ratio(theirs, ours[size], RATIO)}")


if __name__ == "__main__":
    main()
