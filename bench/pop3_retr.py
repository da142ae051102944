#!/usr/bin/python3
"""POP3 RETR throughput of ZRPop3: 8 poplib processes, each logged in to its
own INBOX of 1,000 messages of 5 KB, send RETR 10,000 times (cycling through
the messages) on one connection. Prints messages/s and MB/s beside the
target (48,000 messages/s on 8 cores with "Mail Debug Enable Pop3" 0), then
the same run with session transcripts on, and once more with clients that
read the answers in blocks (poplib reads line by line and is often the
limit).

    bench/pop3_retr.py [--processes 8] [--messages 1000] [--retr 10000] [--size 5120]

Needs a build (ZR_BUILD_DIR, default build/); runs ZRPop3 on loopback with
an installation of its own, removed at the end."""

import argparse
import multiprocessing
import os
import poplib
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "it"))
os.environ.setdefault("ZR_BUILD_DIR", os.path.join(HERE, "..", "build"))

from pop3fixture import PASSWORD, Pop3Server  # noqa: E402

TARGET = 48000


def message(size, n):
    head = f"Subject: bench {n}\r\nFrom: a@local.test\r\n\r\n".encode()
    line = b"x" * 76 + b"\r\n"
    body = line * ((size - len(head)) // len(line))
    return head + body + b"y" * (size - len(head) - len(body))


def client(port, user, messages, retr, queue, raw):
    pop = poplib.POP3("127.0.0.1", port, timeout=60)
    pop.user(user)
    pop.pass_(PASSWORD)
    octets = 0
    start = time.monotonic()
    if raw:
        # The answers read in blocks: what the server gives when the client
        # is not the limit (poplib reads line by line).
        sock = pop.sock
        pending = b""
        for i in range(retr):
            sock.sendall(b"RETR %d\r\n" % (i % messages + 1))
            while True:
                end = pending.find(b"\r\n.\r\n")
                if end >= 0:
                    octets += end
                    pending = pending[end + 5:]
                    break
                pending += sock.recv(65536)
    else:
        for i in range(retr):
            octets += pop.retr(i % messages + 1)[2]
    elapsed = time.monotonic() - start
    pop.quit()
    queue.put((elapsed, octets))


def run(args, transcripts, raw=False):
    users = [f"bench{i}" for i in range(args.processes)]
    server = Pop3Server(users=users, keys={"Mail Debug Enable Pop3": "1" if transcripts else "0",
                                           "Pop3 W3C Log Enabled": "0", "Pop3 Optimized": "1"})
    try:
        for user in users:
            for n in range(1, args.messages + 1):
                server.put(user, message(args.size, n), n)
        queue = multiprocessing.Queue()
        workers = [multiprocessing.Process(target=client, args=(server.port, u, args.messages, args.retr, queue, raw))
                   for u in users]
        start = time.monotonic()
        for w in workers:
            w.start()
        results = [queue.get() for _ in workers]
        for w in workers:
            w.join()
        wall = time.monotonic() - start
    finally:
        server.close()
    total = args.processes * args.retr
    octets = sum(r[1] for r in results)
    return total / wall, octets / wall / 1e6


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--processes", type=int, default=8)
    parser.add_argument("--messages", type=int, default=1000)
    parser.add_argument("--retr", type=int, default=10000)
    parser.add_argument("--size", type=int, default=5 * 1024)
    args = parser.parse_args()
    print(f"pop3_retr: {args.processes} poplib processes x {args.retr} RETR of {args.size}-byte messages "
          f"({args.messages} per INBOX), {os.cpu_count()} cores")
    rate, mb = run(args, False)
    print(f"  transcripts off: {rate:,.0f} msg/s, {mb:,.1f} MB/s   (target {TARGET:,} msg/s on 8 cores)")
    rate, mb = run(args, True)
    print(f"  transcripts on:  {rate:,.0f} msg/s, {mb:,.1f} MB/s")
    rate, mb = run(args, False, raw=True)
    print(f"  transcripts off, answers read in blocks instead of poplib's lines: {rate:,.0f} msg/s, {mb:,.1f} MB/s")


if __name__ == "__main__":
    main()
