#!/usr/bin/python3
"""Relay throughput of ZRPop3's tunnel rows: 1 and 4 parallel streams of
1 GiB each to a sink at an outside peer (a network namespace apart,
across a veth pair: a SOCKS target is never the machine itself; the
script runs itself in a private namespace), sent directly, through a
RELAY row and through a SOCKS5 row (user and password), all in the same
run. Prints MB/s per path and the relay's share of the direct
figure beside the target (at least 1/1.5 of direct, that is 67 %).

    bench/tunnel_throughput.py [--gib 1] [--streams 1,4] [--chunk 262144]

The service's CPU seconds per GiB relayed are printed as well: unlike
MB/s they hardly depend on what else the machine runs. Sources and the
sink are separate processes (the Python interpreter of
one process would otherwise be the limit). Loopback only; every loop is
bounded by the byte count. Needs a build (ZR_BUILD_DIR, default build/);
runs ZRPop3 with an installation of its own, removed at the end."""

import argparse
import multiprocessing
import os
import socket
import struct
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "it"))
os.environ.setdefault("ZR_BUILD_DIR", os.path.join(HERE, "..", "build"))

from tunnelfixture import PASSWORD, Row, TunnelServer  # noqa: E402
from zrfixture import OUTSIDE_PEER, bench_in_namespace, outside_peer  # noqa: E402

TARGET_SHARE = 1 / 1.5


def sink_serve(listener, streams, done):
    """Accepts streams connections and reads each to its end in a child of its own."""
    children = []
    for _ in range(streams):
        conn, _ = listener.accept()
        p = multiprocessing.Process(target=sink_one, args=(conn,))
        p.start()
        conn.close()
        children.append(p)
    for p in children:
        p.join()
    done.set()


def sink_one(conn):
    buffer = bytearray(1 << 20)
    view = memoryview(buffer)
    while conn.recv_into(view):
        pass
    conn.close()


def source(path, proxy, sink_port, size, chunk, start, results):
    sock = socket.create_connection(proxy or (OUTSIDE_PEER, sink_port), timeout=300)
    sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    if path == "socks5":
        sock.sendall(b"\x05\x01\x02")
        assert sock.recv(2) == b"\x05\x02"
        user, password = b"alice", PASSWORD.encode()
        sock.sendall(bytes([1, len(user)]) + user + bytes([len(password)]) + password)
        assert sock.recv(2) == b"\x01\x00"
        sock.sendall(struct.pack("!BBBB4sH", 5, 1, 0, 1, socket.inet_aton(OUTSIDE_PEER), sink_port))
        reply = b""
        while len(reply) < 10:
            reply += sock.recv(10 - len(reply))
        assert reply[1] == 0, reply
    data = os.urandom(chunk)
    start.wait()
    sent = 0
    while sent < size:
        n = min(chunk, size - sent)
        sock.sendall(data[:n] if n < chunk else data)
        sent += n
    sock.shutdown(socket.SHUT_WR)
    # The sink closes once it has everything; the end comes back through the path.
    while sock.recv(65536):
        pass
    sock.close()
    results.put(sent)


def run(path, proxy, streams, size, chunk, port=0):
    """MB/s of streams sources sending size bytes each to a sink on port (0: any)."""
    listener, port = outside_peer().listener(port)
    listener.listen(streams)
    done = multiprocessing.Event()
    sink = multiprocessing.Process(target=sink_serve, args=(listener, streams, done))
    sink.start()
    start = multiprocessing.Barrier(streams + 1)
    results = multiprocessing.Queue()
    sources = [multiprocessing.Process(target=source, args=(path, proxy, port, size, chunk, start, results))
               for _ in range(streams)]
    for p in sources:
        p.start()
    start.wait()
    t0 = time.monotonic()
    for p in sources:
        p.join()
    elapsed = time.monotonic() - t0
    sink.join()
    listener.close()
    total = sum(results.get() for _ in range(streams))
    return total / elapsed / 1e6


def cpu_seconds(pid):
    """User and system CPU seconds the process used so far."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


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
    parser.add_argument("--gib", type=float, default=1.0, help="GiB per stream")
    parser.add_argument("--streams", default="1,4")
    parser.add_argument("--chunk", type=int, default=256 * 1024)
    args = parser.parse_args()
    bench_in_namespace(__file__)
    size = int(args.gib * (1 << 30))
    # The rows' target is the sink's port, known only per run: RELAY rows are
    # made per run; the SOCKS5 row is shared.
    print(f"tunnel relay throughput: {args.gib:g} GiB per stream, chunks of {args.chunk} bytes, "
          "to a peer across a veth pair (a SOCKS target is never the machine itself)")
    print(f"target: relay >= {TARGET_SHARE:.0%} of direct MB/s (1/1.5)")
    for streams in [int(s) for s in args.streams.split(",")]:
        figures = {}
        figures["direct"] = run("direct", None, streams, size, args.chunk)
        # A RELAY row to a sink port chosen now (the row needs it before start).
        probe = outside_peer().socket()
        probe.bind((OUTSIDE_PEER, 0))
        sink_port = probe.getsockname()[1]
        probe.close()
        server = TunnelServer([Row("RELAY", target=OUTSIDE_PEER, target_port=sink_port), Row("SOCKS5")])
        pid = server.program.process.pid
        cpu = {}
        try:
            before = cpu_seconds(pid)
            figures["relay"] = run("relay", (server.address(0), server.port(0)), streams, size, args.chunk,
                                   sink_port)
            middle = cpu_seconds(pid)
            figures["socks5"] = run("socks5", (server.address(1), server.port(1)), streams, size, args.chunk)
            cpu["relay"], cpu["socks5"] = middle - before, cpu_seconds(pid) - middle
            status = service_figures(pid)
        finally:
            server.close()
        direct = figures["direct"]
        for path in ("direct", "relay", "socks5"):
            share = figures[path] / direct if direct else 0
            verdict = "" if path == "direct" else ("  meets target" if share >= TARGET_SHARE else "  BELOW target")
            used = f"  service CPU {cpu[path] / (streams * args.gib):.2f} s/GiB" if path in cpu else ""
            print(f"  {streams} stream(s) {path:7s} {figures[path]:9.1f} MB/s  {share:6.1%} of direct{verdict}{used}")
        print(f"  service after the run: VmRSS {status.get('VmRSS')}, threads {status.get('Threads')}")


if __name__ == "__main__":
    main()
