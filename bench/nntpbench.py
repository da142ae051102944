"""What the NNTP benchmarks (nntp_article.py, nntp_post.py, nntp_xover.py)
share: the path to the test fixtures and the build, an article of a given
size, reading a connection up to a marker, a connection past its greeting
and into a group, client processes run side by side, and the ratio line."""

import multiprocessing
import os
import socket
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "it"))
os.environ.setdefault("ZR_BUILD_DIR", os.path.join(HERE, "..", "build"))

QUIET = {"Mail Debug Enable": "0", "Mail Debug Enable News": "0", "Pop3 W3C Log Enabled": "0"}


def article(size, group, tag, head=None):
    """An article of about size bytes: its head (by default From, Newsgroups,
    Subject and a Message-ID made of tag), a blank line and lines of x."""
    if head is None:
        head = (f"From: bench@local.test\r\nNewsgroups: {group}\r\nSubject: bench {tag}\r\n"
                f"Message-ID: <bench.{tag}@local.test>\r\n")
    head = (head + "\r\n").encode()
    line = b"x" * 76 + b"\r\n"
    return head + line * max(1, (size - len(head)) // len(line))


def read_until(sock, pending, marker):
    """(what arrived up to and with marker, what came after it)."""
    while True:
        end = pending.find(marker)
        if end >= 0:
            return pending[:end + len(marker)], pending[end + len(marker):]
        chunk = sock.recv(1 << 20)
        # Acknowledge at once: a server that writes an answer in several
        # pieces would otherwise wait for the delayed ACK (40 ms) each time.
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_QUICKACK, 1)
        if not chunk:
            raise ConnectionError("closed")
        pending += chunk


def connect(port, timeout=120, group=None):
    """(socket, bytes read past the greeting, the GROUP reply or None)."""
    sock = socket.create_connection(("127.0.0.1", port), timeout=timeout)
    sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    _, pending = read_until(sock, b"", b"\r\n")
    reply = None
    if group:
        sock.sendall(f"GROUP {group}\r\n".encode())
        reply, pending = read_until(sock, pending, b"\r\n")
        assert reply.startswith(b"211"), reply
    return sock, pending, reply


def _client(queue, target, args):
    try:
        queue.put(target(*args))
    except Exception as e:  # the main process raises it instead of waiting
        queue.put(e)


def run_clients(target, args, processes, timeout=900):
    """target(*args) in that many processes at once: (their results, wall seconds)."""
    queue = multiprocessing.Queue()
    workers = [multiprocessing.Process(target=_client, args=(queue, target, args)) for _ in range(processes)]
    start = time.monotonic()
    for w in workers:
        w.start()
    results = [queue.get(timeout=timeout) for _ in workers]
    for w in workers:
        w.join()
    wall = time.monotonic() - start
    for r in results:
        if isinstance(r, Exception):
            raise r
    return results, wall


def ratio(ours, theirs, target):
    """"0.87 (target at least 1.0: below)"."""
    value = ours / theirs if theirs else 0
    return f"{value:.2f} (target at least {target}: {'meets' if value >= target else 'below'})"
