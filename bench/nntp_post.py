#!/usr/bin/python3
"""NNTP POST throughput of ZRPop3 beside INN into a group that already holds
5,000 articles (posted first, the same way): several client processes, each
on its own connection, post articles of about 2 KB one after another
(POST, the article, 240), then one client alone does. Prints
posts/s of both servers and the ratio against the target (at least 1.0 x
INN's posts/s). ZRPop3 puts each post on stable storage (file and folder
synced) before its 240; INN as Debian configures it does not sync.

Then what a long outgoing queue costs: with the upstream of a fed group
down, every post into it waits in the queue (and is kept here); one poster
posts into the fed group and into a local group with the queue empty and
again once 3,000 posts wait. Prints both rates and their ratio against the
target (within 1.2 x of each other).

    bench/nntp_post.py [--processes 4] [--existing 5000] [--posts 250] [--size 2048]
                       [--queued 3000] [--queue-posts 150]

Needs a build (ZR_BUILD_DIR, default build/) and, for the INN figure,
Debian's inn2 and root (INN runs from a private tree as the news user);
without them only ZRPop3's figure is printed. Everything it starts is
stopped and removed at the end."""

import argparse
import os
import time

import nntpbench  # first: it puts the test fixtures on the path
import innfixture
from newsfixture import NewsServer
from test_news_post import PostServer
from nntpbench import connect, read_until, run_clients

GROUP = "bench.post"
FED = "bench.fed"
RATIO = 1.0
QUEUE_RATIO = 1.2


def post_all(port, posts, size, group=GROUP):
    texts = [nntpbench.article(size, group, f"{i}.{os.getpid()}.{time.monotonic_ns()}") + b".\r\n"
             for i in range(posts)]
    sock, pending, _ = connect(port)
    start = time.monotonic()
    for text in texts:
        sock.sendall(b"POST\r\n")
        reply, pending = read_until(sock, pending, b"\r\n")
        assert reply.startswith(b"340"), reply
        sock.sendall(text)
        reply, pending = read_until(sock, pending, b"\r\n")
        assert reply.startswith(b"240"), reply
    elapsed = time.monotonic() - start
    sock.sendall(b"QUIT\r\n")
    sock.close()
    return posts, elapsed


def run(port, processes, posts, size, group=GROUP):
    results, wall = run_clients(post_all, (port, posts, size, group), processes)
    return sum(r[0] for r in results) / wall


def queue_length(server):
    folder = os.path.join(server.root, ".outgoing")
    return sum(1 for n in os.listdir(folder) if n.endswith(".post") and not n.startswith("."))


def long_queue(args):
    """(fed and local posts/s with the queue empty, the same with args.queued waiting)."""
    down = innfixture.free_port()  # nothing listens there: the upstream is down
    row = ("127.0.0.1", down, "up.fed", FED, "", "", "", "", "0", "0")
    server = PostServer(groups=[(FED, "Free Post"), (GROUP, "Free Post")], feed_rows=[row],
                        keys=dict(nntpbench.QUIET, **{"News use External to Post": "1"}))
    try:
        empty = (run(server.port, 1, args.queue_posts, args.size, FED),
                 run(server.port, 1, args.queue_posts, args.size, GROUP))
        missing = args.queued - queue_length(server)
        if missing > 0:
            run(server.port, args.processes, (missing + args.processes - 1) // args.processes, args.size, FED)
        waiting = queue_length(server)
        full = (run(server.port, 1, args.queue_posts, args.size, FED),
                run(server.port, 1, args.queue_posts, args.size, GROUP))
    finally:
        server.close()
    return empty, full, waiting


def fill(port, existing, processes, size):
    """The group's first articles, posted as the measured ones are."""
    run(port, processes, (existing + processes - 1) // processes, size)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--processes", type=int, default=4)
    parser.add_argument("--existing", type=int, default=5000)
    parser.add_argument("--posts", type=int, default=250, help="posts per process")
    parser.add_argument("--size", type=int, default=2048)
    parser.add_argument("--queued", type=int, default=3000, help="posts waiting for a down upstream")
    parser.add_argument("--queue-posts", type=int, default=150, help="posts of each queue measurement")
    args = parser.parse_args()

    (fed0, local0), (fed1, local1), waiting = long_queue(args)
    print(f"ZRPop3 POST with the upstream down, one poster: into the fed group {fed0:,.1f} posts/s with the queue "
          f"empty, {fed1:,.1f} with {waiting:,} waiting; into a local group {local0:,.1f} and {local1:,.1f}")
    for what, empty, full in (("fed", fed0, fed1), ("local", local0, local1)):
        slower = empty / full if full else float("inf")
        print(f"{what} group: {slower:.2f} x slower with {waiting:,} waiting "
              f"(target at most {QUEUE_RATIO}: {'meets' if slower <= QUEUE_RATIO else 'beyond'})")

    server = NewsServer(groups=[(GROUP, "Free Post")], keys=nntpbench.QUIET)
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
    print(f"ratio ZRPop3/INN with {args.processes} posters: {nntpbench.ratio(ours, theirs, RATIO)}; "
          f"with one: {single / theirs_single if theirs_single else 0:.2f}")


if __name__ == "__main__":
    main()
