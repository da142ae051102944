#!/usr/bin/python3
"""Many concurrent SOCKS 5 sessions through ZRPop3: --connections clients
(2,000 by default) log in with user and password, CONNECT to an echo
server at an outside peer (a network namespace apart: a SOCKS target is
never the machine itself) and each send a line every second for
--seconds (60 by default), checking every echo. Prints how many sessions were held to the
end, refused or dropped, the echo round trips, and the service's memory
(VmRSS) and thread count while all sessions are open, beside the target
(every session held, none refused or dropped).

    bench/tunnel_socks_load.py [--connections 2000] [--seconds 60] [--clients 4]

The clients are --clients processes with a selector each; the echo server
is a process of its own. Raises the open-file limit to its hard limit.
Runs itself in a private network namespace (unshare -r), so nothing leaves
the machine; every loop is bounded by the session count and the duration. Needs a build (ZR_BUILD_DIR, default build/)."""

import argparse
import multiprocessing
import os
import resource
import selectors
import socket
import struct
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "it"))
os.environ.setdefault("ZR_BUILD_DIR", os.path.join(HERE, "..", "build"))

from tunnelfixture import PASSWORD, Row, TunnelServer  # noqa: E402
from zrfixture import OUTSIDE_PEER, bench_in_namespace  # noqa: E402


def raise_file_limit():
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    return hard


def echo_server(listener, stop):
    raise_file_limit()
    sel = selectors.DefaultSelector()
    listener.setblocking(False)
    sel.register(listener, selectors.EVENT_READ)
    while not stop.is_set():
        for key, _ in sel.select(0.5):
            if key.fileobj is listener:
                try:
                    conn, _ = listener.accept()
                except BlockingIOError:
                    continue
                conn.setblocking(False)
                sel.register(conn, selectors.EVENT_READ)
                continue
            conn = key.fileobj
            try:
                data = conn.recv(4096)
            except (BlockingIOError, ConnectionError):
                data = None
            if not data:
                sel.unregister(conn)
                conn.close()
                continue
            conn.sendall(data)


def open_session(proxy, echo_port):
    sock = socket.create_connection(proxy, timeout=60)
    sock.sendall(b"\x05\x01\x02")
    if sock.recv(2) != b"\x05\x02":
        raise ConnectionError("method refused")
    user, password = b"alice", PASSWORD.encode()
    sock.sendall(bytes([1, len(user)]) + user + bytes([len(password)]) + password)
    if sock.recv(2) != b"\x01\x00":
        raise ConnectionError("login refused")
    sock.sendall(struct.pack("!BBBB4sH", 5, 1, 0, 1, socket.inet_aton(OUTSIDE_PEER), echo_port))
    reply = b""
    while len(reply) < 10:
        chunk = sock.recv(10 - len(reply))
        if not chunk:
            raise ConnectionError("closed")
        reply += chunk
    if reply[1] != 0:
        raise ConnectionError(f"REP {reply[1]}")
    return sock


def client(proxy, echo_port, count, seconds, ready, go, results):
    raise_file_limit()
    sockets, refused = [], 0
    for _ in range(count):
        try:
            sockets.append(open_session(proxy, echo_port))
        except OSError:
            refused += 1
    ready.wait()  # every client process has opened its sessions
    go.wait()
    sel = selectors.DefaultSelector()
    pending = {}
    for i, s in enumerate(sockets):
        s.setblocking(False)
        sel.register(s, selectors.EVENT_READ, i)
        pending[i] = b""
    alive = set(range(len(sockets)))
    rounds = 0
    line_of = lambda i, r: b"session %d round %d\n" % (i, r)  # noqa: E731
    deadline = time.monotonic() + seconds
    for r in range(seconds):
        tick = time.monotonic()
        expected = {}
        for i in list(alive):
            try:
                sockets[i].sendall(line_of(i, r))
                expected[i] = line_of(i, r)
            except OSError:
                alive.discard(i)
        # Every echo within the second (or a little after it).
        until = tick + 5
        while expected and time.monotonic() < until:
            for key, _ in sel.select(0.2):
                i = key.data
                try:
                    data = sockets[i].recv(4096)
                except BlockingIOError:
                    continue
                except OSError:
                    data = b""
                if not data:
                    alive.discard(i)
                    expected.pop(i, None)
                    sel.unregister(sockets[i])
                    continue
                pending[i] += data
                if i in expected and pending[i] == expected[i]:
                    pending[i] = b""
                    del expected[i]
                    rounds += 1
        for i in expected:
            alive.discard(i)  # no echo: counted as dropped
        rest = tick + 1 - time.monotonic()
        if rest > 0 and time.monotonic() < deadline:
            time.sleep(rest)
    results.put((len(sockets), refused, len(alive), rounds))
    for s in sockets:
        s.close()


def service_figures(pid):
    figures = {}
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            key, _, value = line.partition(":")
            if key in ("VmRSS", "Threads"):
                figures[key] = value.strip()
    return figures


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--connections", type=int, default=2000)
    parser.add_argument("--seconds", type=int, default=60)
    parser.add_argument("--clients", type=int, default=4)
    args = parser.parse_args()
    peer = bench_in_namespace(__file__)
    limit = raise_file_limit()
    listener, echo_port = peer.listener()
    listener.listen(4096)
    stop = multiprocessing.Event()
    echo = multiprocessing.Process(target=echo_server, args=(listener, stop))
    echo.start()
    server = TunnelServer([Row("SOCKS5")], keys={"Tunnel TimeOut Acc Recv": "120"})
    try:
        proxy = (server.address(0), server.port(0))
        per = [args.connections // args.clients + (1 if i < args.connections % args.clients else 0)
               for i in range(args.clients)]
        ready = multiprocessing.Barrier(args.clients + 1)
        go = multiprocessing.Barrier(args.clients + 1)
        results = multiprocessing.Queue()
        procs = [multiprocessing.Process(target=client, args=(proxy, echo_port, n, args.seconds, ready, go, results))
                 for n in per]
        t0 = time.monotonic()
        for p in procs:
            p.start()
        ready.wait()
        opened_in = time.monotonic() - t0
        status = service_figures(server.program.process.pid)
        go.wait()
        totals = [results.get() for _ in procs]
        for p in procs:
            p.join()
        opened = sum(t[0] for t in totals)
        refused = sum(t[1] for t in totals)
        held = sum(t[2] for t in totals)
        rounds = sum(t[3] for t in totals)
    finally:
        server.close()
        stop.set()
        echo.join()
    print(f"SOCKS 5 load: {args.connections} sessions, a line a second each for {args.seconds} s "
          f"(open-file limit {limit})")
    print(f"target: all {args.connections} held, none refused or dropped")
    print(f"  opened {opened} in {opened_in:.1f} s, refused {refused}, held to the end {held}, "
          f"dropped {opened - held}, echoes {rounds} of {opened * args.seconds}")
    print(f"  service with every session open: VmRSS {status.get('VmRSS')}, threads {status.get('Threads')}")
    verdict = "meets target" if held == args.connections and refused == 0 else "BELOW target"
    print(f"  {verdict}")


if __name__ == "__main__":
    main()
