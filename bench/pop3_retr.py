#!/usr/bin/python3
"""POP3 RETR throughput of ZRPop3 beside Dovecot in the same run: 10 client
processes, each logged in to its own INBOX of 1,000 messages of 5 KB, send
RETR 10,000 times (cycling through the messages) on one connection and read
the answers in blocks (poplib reads line by line and would be the limit).
Ours runs with the settings it ships with (session transcripts and the
W3C journal on), then with transcripts off; Dovecot (package
dovecot-pop3d, root needed) is logged in once per account before the
measure, so its indexes are warm. Prints messages/s, MB/s and the ratio.

    bench/pop3_retr.py [--processes 10] [--messages 1000] [--retr 10000] [--size 5120]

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

import dovecotfixture  # noqa: E402
from pop3fixture import PASSWORD, Pop3Server  # noqa: E402


def message(size, n):
    head = f"Subject: bench {n}\r\nFrom: a@local.test\r\n\r\n".encode()
    line = b"x" * 76 + b"\r\n"
    body = line * ((size - len(head)) // len(line))
    return head + body + b"y" * (size - len(head) - len(body))


def client(port, user, messages, retr, queue):
    pop = poplib.POP3("127.0.0.1", port, timeout=60)
    pop.user(user)
    pop.pass_(PASSWORD)
    octets = 0
    sock = pop.sock
    pending = b""
    start = time.monotonic()
    for i in range(retr):
        sock.sendall(b"RETR %d\r\n" % (i % messages + 1))
        while True:
            end = pending.find(b"\r\n.\r\n")
            if end >= 0:
                octets += end
                pending = pending[end + 5:]
                break
            pending += sock.recv(65536)
    elapsed = time.monotonic() - start
    pop.quit()
    queue.put((elapsed, octets))


def measure(port, users, args):
    queue = multiprocessing.Queue()
    workers = [multiprocessing.Process(target=client, args=(port, u, args.messages, args.retr, queue)) for u in users]
    start = time.monotonic()
    for w in workers:
        w.start()
    results = [queue.get() for _ in workers]
    for w in workers:
        w.join()
    wall = time.monotonic() - start
    return args.processes * args.retr / wall, sum(r[1] for r in results) / wall / 1e6


def ours(args, users, keys):
    server = Pop3Server(users=users, keys=keys)
    try:
        for user in users:
            for n in range(1, args.messages + 1):
                server.put(user, message(args.size, n), n)
        return measure(server.port, users, args)
    finally:
        server.close()


def dovecot(args, users):
    if not dovecotfixture.available():
        return None
    with dovecotfixture.Dovecot(users=users, password=PASSWORD) as dove:
        for user in users:
            for n in range(1, args.messages + 1):
                dove.put(user, message(args.size, n))
        for user in users:  # warm: the first login indexes the maildir
            pop = poplib.POP3("127.0.0.1", dove.pop3_port, timeout=120)
            pop.user(user)
            pop.pass_(PASSWORD)
            pop.quit()
        return measure(dove.pop3_port, users, args)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--processes", type=int, default=10)
    parser.add_argument("--messages", type=int, default=1000)
    parser.add_argument("--retr", type=int, default=10000)
    parser.add_argument("--size", type=int, default=5 * 1024)
    args = parser.parse_args()
    users = [f"bench{i}" for i in range(args.processes)]
    print(f"pop3_retr: {args.processes} client processes x {args.retr} RETR of {args.size}-byte messages "
          f"({args.messages} per INBOX), {os.cpu_count()} cores, load average {os.getloadavg()[0]:.1f}")
    shipped, shipped_mb = ours(args, users, {})
    print(f"  ZRPop3, shipped settings (transcripts on): {shipped:,.0f} msg/s, {shipped_mb:,.1f} MB/s")
    quiet, quiet_mb = ours(args, users, {"Mail Debug Enable Pop3": "0", "Pop3 W3C Log Enabled": "0"})
    print(f"  ZRPop3, transcripts and journal off:      {quiet:,.0f} msg/s, {quiet_mb:,.1f} MB/s")
    theirs = dovecot(args, users)
    if theirs is None:
        print("  (no Dovecot here: it needs /usr/sbin/dovecot and root)")
        return
    print(f"  Dovecot (warm):                           {theirs[0]:,.0f} msg/s, {theirs[1]:,.1f} MB/s")
    print(f"  ratio, shipped settings: {shipped / theirs[0]:.2f}x Dovecot (target: at least 1.0x)")


if __name__ == "__main__":
    main()
