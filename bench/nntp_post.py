#!/usr/bin/python3
"""NNTP POST throughput of ZRPop3 beside INN into a group that already holds
5,000 articles (posted first, the same way): several client processes, each
on its own connection, post articles of about 2 KB one after another
(POST, the article, 240), then one client alone does. Prints
posts/s of both servers and the ratio against the target (at least 1.0 x
INN's posts/s). ZRPop3 puts each post on stable storage (file and folder
synced) before its 240; INN as Debian configures it does not sync.

    bench/nntp_post.py [--processes 4] [--existing 5000] [--posts 250] [--size 2048]

Needs a build (ZR_BUILD_DIR, default build/) and, for the INN figure,
Debian's inn2 and root (INN runs from a private tree as the news user);
without them only ZRPop3's figure is printed. Everything it starts is
stopped and removed at the end."""

import argparse
import multiprocessing
import os
import socket
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "it"))
os.environ.setdefault("ZR_BUILD_DIR", os.path.join(HERE, "..", "build"))

import innfixture  # noqa: E402
from newsfixture import NewsServer  # noqa: E402

GROUP = "bench.post"
RATIO = 1.0


def article(size, tag):
    head = (f"From: bench@local.test\r\nNewsgroups: {GROUP}\r\nSubject: bench {tag}\r\n"
            f"Message-ID: <bench.{tag}@local.test>\r\n\r\n").encode()
    line = b"x" * 76 + b"\r\n"
    body = line * max(1, (size - len(head)) // len(line))
    return head + body + b".\r\n"


def read_line(sock, pending):
    while b"\r\n" not in pending:
        chunk = sock.recv(65536)
        if not chunk:
            raise ConnectionError("closed")
        pending += chunk
    line, _, rest = pending.partition(b"\r\n")
    return line, rest


def poster(port, worker, posts, size, queue):
    try:
        queue.put(post_all(port, worker, posts, size))
    except Exception as e:  # the main process reports it instead of waiting
        queue.put(e)


def post_all(port, worker, posts, size):
    texts = [article(size, f"{worker}.{i}.{os.getpid()}.{time.monotonic_ns()}") for i in range(posts)]
    sock = socket.create_connection(("127.0.0.1", port), timeout=120)
    sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    pending = b""
    _, pending = read_line(sock, pending)
    start = time.monotonic()
    for text in texts:
        sock.sendall(b"POST\r\n")
        reply, pending = read_line(sock, pending)
        assert reply.startswith(b"340"), reply
        sock.sendall(text)
        reply, pending = read_line(sock, pending)
        assert reply.startswith(b"240"), reply
    elapsed = time.monotonic() - start
    sock.sendall(b"QUIT\r\n")
    sock.close()
    return posts, elapsed


def run(port, processes, posts, size):
    queue = multiprocessing.Queue()
    workers = [multiprocessing.Process(target=poster, args=(port, w, posts, size, queue)) for w in range(processes)]
    start = time.monotonic()
    for w in workers:
        w.start()
    results = [queue.get(timeout=900) for _ in workers]
    for w in workers:
        w.join()
    for r in results:
        if isinstance(r, Exception):
            raise r
    wall = time.monotonic() - start
    return sum(r[0] for r in results) / wall


def fill(port, existing, processes, size):
    """The group's first articles, posted as the measured ones are."""
    run(port, processes, (existing + processes - 1) // processes, size)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--processes", type=int, default=4)
    parser.add_argument("--existing", type=int, default=5000)
    parser.add_argument("--posts", type=int, default=250, help="posts per process")
    parser.add_argument("--size", type=int, default=2048)
    args = parser.parse_args()

    server = NewsServer(groups=[(GROUP, "Free Post")], keys={"Mail Debug Enable": "0",
                                                             "Mail Debug Enable News": "0",
                                                             "Pop3 W3C Log Enabled": "0"})
    try:
        fill(server.port, args.existing, args.processes, args.size)
        ours = run(server.port, args.processes, args.posts, args.size)
        single = run(server.port, 1, args.posts, args.size)
    finally:
        server.close()
    print(f"ZRPop3 POST into a {args.existing:,}-article group: {ours:,.0f} posts/s with {args.processes} "
          f"posters, {single:,.0f} posts/s with one ({args.posts} posts each, {args.size} B)")

    reason = innfixture.available()
    if reason:
        print(f"INN: not measured ({reason})")
        return
    with innfixture.Inn(groups=(GROUP,)) as inn:
        fill(inn.port, args.existing, args.processes, args.size)
        inn.wait_count(GROUP, args.existing, timeout=300)
        theirs = run(inn.port, args.processes, args.posts, args.size)
        theirs_single = run(inn.port, 1, args.posts, args.size)
    print(f"INN (nnrpd) POST into the same group: {theirs:,.0f} posts/s with {args.processes} posters, "
          f"{theirs_single:,.0f} posts/s with one")
    ratio = ours / theirs if theirs else 0
    verdict = "meets" if ratio >= RATIO else "below"
    print(f"ratio ZRPop3/INN with {args.processes} posters: {ratio:.2f} (target at least {RATIO}: {verdict}); "
          f"with one: {single / theirs_single if theirs_single else 0:.2f}")


if __name__ == "__main__":
    main()
