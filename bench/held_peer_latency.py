#!/usr/bin/python3
"""Local delivery while a next server holds its reply to ".": ZRSmtp (its
console form, an installation of its own) takes --messages messages (50),
one at a time, each to a local mailbox, and the time from the 250 after
"." to the file in the mailbox's INBOX is measured; first with the mailer
idle, then while a scripted peer holds the reply to the "." of a message
queued for it (the mailer's worker waits on it throughout). Then the same
for a message to a second peer (to the peer's accepted "."). Prints the
median and the 95th percentile of each, and the ratio held/idle (the goal:
as without the held peer, a ratio near 1).

The mailer refuses loopback targets, so the run takes place in a private
network namespace (unshare -r --net --mount) with dnsmasq on 192.0.2.53
and the peers on 203.0.113.10 and .11.

    bench/held_peer_latency.py [--messages 50]

Needs a build (ZR_BUILD_DIR, default build/) and dnsmasq."""

import argparse
import asyncio
import glob
import json
import os
import smtplib
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "it"))
os.environ.setdefault("ZR_BUILD_DIR", os.path.join(HERE, "..", "build"))

SLOW, OTHER, DNS = "203.0.113.10", "203.0.113.11", "192.0.2.53"


class Peer:
    """A sink on address:25; with hold set, the reply to "." waits for release."""

    def __init__(self, loop, address, hold=False):
        self.loop, self.address, self.hold = loop, address, hold
        self.reached = threading.Event()
        self.released = None
        self.accepted = []  # (monotonic time, subject)

    async def session(self, reader, writer):
        async def reply(line):
            writer.write(line.encode() + b"\r\n")
            await writer.drain()
        try:
            await reply("220 peer.test ESMTP")
            while True:
                line = await reader.readline()
                if not line:
                    return
                word = line[:4].upper()
                if word == b"DATA":
                    await reply("354 go on")
                    subject = ""
                    while True:
                        piece = await reader.readline()
                        if not piece or piece == b".\r\n":
                            break
                        if piece.startswith(b"Subject: "):
                            subject = piece[9:].decode().strip()
                    if self.hold:
                        self.reached.set()
                        await self.released.wait()
                    self.accepted.append((time.monotonic(), subject))
                    await reply("250 2.0.0 queued")
                elif word == b"QUIT":
                    await reply("221 bye")
                    return
                else:
                    await reply("250 ok")
        except (ConnectionError, OSError):
            return
        finally:
            writer.close()

    def start(self):
        async def serve():
            self.released = asyncio.Event()
            return await asyncio.start_server(self.session, self.address, 25)
        asyncio.run_coroutine_threadsafe(serve(), self.loop).result(10)


def in_inbox(server, subject):
    for path in glob.glob(os.path.join(server.folder("Pop3Mail"), "alice", "INBOX", "*.in*")):
        with open(path, "rb") as f:
            if f"Subject: {subject}\r\n".encode() in f.read(4096):
                return True
    return False


def local_latencies(server, count, tag):
    from test_smtp_server import DOMAIN
    out = []
    with smtplib.SMTP("127.0.0.1", server.port, timeout=30) as s:
        for n in range(count):
            subject = f"{tag} {n}"
            s.sendmail("bench@local.test", [f"alice@{DOMAIN}"], f"Subject: {subject}\r\n\r\nbody\r\n")
            start = time.monotonic()
            while not in_inbox(server, subject):
                if time.monotonic() - start > 60:
                    raise RuntimeError(f"{subject} never arrived")
                time.sleep(0.001)
            out.append(time.monotonic() - start)
    return out


def remote_latencies(server, peer, count, tag):
    from test_smtp_server import PASSWORD
    out = []
    with smtplib.SMTP("127.0.0.1", server.port, timeout=30) as s:
        s.login("alice", PASSWORD)
        for n in range(count):
            subject = f"{tag} {n}"
            s.sendmail("bench@local.test", ["x@other.test"], f"Subject: {subject}\r\n\r\nbody\r\n")
            start = time.monotonic()
            while not any(s_ == subject for _, s_ in peer.accepted):
                if time.monotonic() - start > 60:
                    raise RuntimeError(f"{subject} never reached the peer")
                time.sleep(0.001)
            out.append(time.monotonic() - start)
    return out


def inner(work, count):
    from test_smtp_server import Server
    from zrfixture import namespace_network
    records = ["--local=/test/", f"--host-record=mx.slow.test,{SLOW}", "--mx-host=slow.test,mx.slow.test,10",
               f"--host-record=mx.other.test,{OTHER}", "--mx-host=other.test,mx.other.test,10"]
    dnsmasq = namespace_network(work, (SLOW, OTHER, DNS), records)
    loop = asyncio.new_event_loop()
    threading.Thread(target=loop.run_forever, daemon=True).start()
    slow, other = Peer(loop, SLOW, hold=True), Peer(loop, OTHER)
    slow.start()
    other.start()
    server = Server(keys={"Dns Server 1": DNS})
    try:
        local_latencies(server, 5, "warm")
        remote_latencies(server, other, 5, "warm other")
        idle = local_latencies(server, count, "idle")
        idle_other = remote_latencies(server, other, count, "idle other")
        from test_smtp_server import PASSWORD
        with smtplib.SMTP("127.0.0.1", server.port, timeout=30) as s:
            s.login("alice", PASSWORD)
            s.sendmail("bench@local.test", ["held@slow.test"], "Subject: held\r\n\r\nbody\r\n")
        if not slow.reached.wait(60):
            raise RuntimeError("the mailer never reached the held peer")
        held = local_latencies(server, count, "held")
        held_other = remote_latencies(server, other, count, "held other")
        loop.call_soon_threadsafe(slow.released.set)
    finally:
        server.close()
        loop.call_soon_threadsafe(loop.stop)
        dnsmasq.terminate()
        dnsmasq.wait()
    with open(os.path.join(work, "results.json"), "w") as f:
        json.dump({"idle": idle, "held": held, "idle_other": idle_other, "held_other": held_other}, f)


def line(name, values):
    ordered = sorted(values)
    p95 = ordered[min(len(ordered) - 1, int(len(ordered) * 0.95))]
    return f"{name:<38} median {statistics.median(values) * 1000:8.1f} ms   p95 {p95 * 1000:8.1f} ms"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--messages", type=int, default=50)
    parser.add_argument("--inner", default=None)
    args = parser.parse_args()
    if args.inner:
        inner(args.inner, args.messages)
        return
    work = tempfile.mkdtemp(prefix="zrheld.")
    run = subprocess.run(["unshare", "-r", "--net", "--mount", sys.executable, os.path.abspath(__file__),
                          "--messages", str(args.messages), "--inner", work], capture_output=True, text=True)
    path = os.path.join(work, "results.json")
    if not os.path.exists(path):
        sys.exit("the namespace run failed: " + run.stderr[-3000:])
    with open(path) as f:
        r = json.load(f)
    print(line("local delivery, mailer idle", r["idle"]))
    print(line("local delivery, a peer holding '.'", r["held"]))
    print(line("other peer, mailer idle", r["idle_other"]))
    print(line("other peer, a peer holding '.'", r["held_other"]))
    print(f"ratio held/idle (medians): local {statistics.median(r['held']) / statistics.median(r['idle']):.2f}, "
          f"other peer {statistics.median(r['held_other']) / statistics.median(r['idle_other']):.2f} "
          f"(goal: about 1)")


if __name__ == "__main__":
    main()
