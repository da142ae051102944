#!/usr/bin/python3
"""kill -9 under load beside Postfix: --senders client sessions (32) relay
messages, each to one recipient of remote.test, to ZRSmtp (its console
form, an installation of its own) and then to Postfix 3.7 (its defaults),
each killed with SIGKILL --kills times (24) at random moments (0.2 to 0.6 s
apart) and started again; a sender whose message got no 250 sends it again
under a new subject (what became of the first attempt it cannot know, RFC
5321 6.1). Once every answered message reached the next hop (a sink on
203.0.113.10 that takes every transaction at once), prints per server: the
messages answered 250, those lost, those the next hop got twice, and the
attempts a kill kept the 250 from that were delivered all the same (per
kill), the figure the kill test bounds by Postfix's.

For ZRSmtp each restart also gets a new boot mark in Received (as a restart
of the machine leaves it).

    bench/kills_beside_postfix.py --postfix ROOT [--senders 32] [--kills 24]

ROOT: the Debian package postfix unpacked there (`apt-get download postfix
&& dpkg -x postfix_*.deb ROOT`; installing it would remove exim4, which
other tests use), or "/" where it is installed; its master and all its
processes are what a kill ends. The run takes place in private network and
mount namespaces (unshare --net --mount), as root (Postfix's processes
switch to their own user). Needs a build (ZR_BUILD_DIR, default build/) and
dnsmasq."""

import argparse
import asyncio
import collections
import json
import os
import random
import signal
import smtplib
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "it"))
sys.path.insert(0, HERE)
os.environ.setdefault("ZR_BUILD_DIR", os.path.join(HERE, "..", "build"))

NAME_SERVER, SINK, SERVER = "192.0.2.53", "203.0.113.10", "192.0.2.1"
OURS_PORT, POSTFIX_PORT = 2525, 2526


class Sink:
    def __init__(self):
        self.copies = collections.Counter()
        self.lock = threading.Lock()

    async def session(self, reader, writer):
        async def reply(line):
            writer.write(line + b"\r\n")
            await writer.drain()
        try:
            await reply(b"220 sink.test ESMTP")
            while True:
                line = await reader.readline()
                if not line:
                    return
                word = line[:4].upper()
                if word == b"DATA":
                    await reply(b"354 go on")
                    subject = None
                    while True:
                        piece = await reader.readline()
                        if not piece or piece == b".\r\n":
                            break
                        if subject is None and piece.startswith(b"Subject: "):
                            subject = piece[9:].strip().decode("latin-1")
                    if not piece:
                        return
                    with self.lock:
                        self.copies[subject] += 1
                    await reply(b"250 2.0.0 queued")
                elif word == b"QUIT":
                    await reply(b"221 bye")
                    return
                else:
                    await reply(b"250 ok")
        except (ConnectionError, OSError):
            return
        finally:
            writer.close()


def descendants(pid):
    """pid and every process below it (read from /proc)."""
    children = collections.defaultdict(list)
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                parent = int(f.read().rsplit(")", 1)[1].split()[1])
        except (OSError, IndexError, ValueError):
            continue
        children[parent].append(int(entry))
    found, todo = [], [pid]
    while todo:
        p = todo.pop()
        found.append(p)
        todo.extend(children.get(p, []))
    return found


def storm(name, host, port, login, start, kill, sink, args):
    """Runs the senders against one server while it is killed; the figures."""
    accepted, tried, lock, running = set(), set(), threading.Lock(), threading.Event()
    running.set()

    def sender(number):
        n, attempt = 0, 0
        while running.is_set():
            try:
                with smtplib.SMTP(host, port, timeout=30) as s:
                    if login:
                        s.login(*login)
                    while running.is_set():
                        subject = f"{name}{number:02d}-{n:05d}-{attempt}"
                        with lock:
                            tried.add(subject)
                        text = f"From: s@local.test\r\nSubject: {subject}\r\n\r\n" + "x" * 2000 + "\r\n"
                        s.sendmail("s@local.test", [f"r{number}@remote.test"], text)
                        with lock:
                            accepted.add(subject)
                        n += 1
            except (OSError, smtplib.SMTPException):
                attempt += 1
                time.sleep(0.02)

    threads = [threading.Thread(target=sender, args=(i,)) for i in range(args.senders)]
    for t in threads:
        t.start()
    rng = random.Random()
    for _ in range(args.kills):
        time.sleep(rng.uniform(0.2, 0.6))
        kill()
        start()
    time.sleep(1)
    running.clear()
    for t in threads:
        t.join(120)
    deadline = time.monotonic() + 300
    while time.monotonic() < deadline:
        with sink.lock:
            if accepted <= set(sink.copies):
                break
        time.sleep(0.2)
    with sink.lock:
        copies = {s: n for s, n in sink.copies.items() if s and s.startswith(name)}
    unanswered = tried - accepted
    return {"kills": args.kills, "accepted": len(accepted), "lost": len(accepted - set(copies)),
            "twice": sum(1 for n in copies.values() if n > 1),
            "twice answered": sum(1 for s, n in copies.items() if n > 1 and s in accepted),
            "unanswered": len(unanswered), "unanswered delivered": len(unanswered & set(copies))}


def inner(work, args):
    from test_smtp_server import PASSWORD, Server
    from zrfixture import namespace_network
    import postfixfixture
    dnsmasq = namespace_network(work, [SERVER, NAME_SERVER, SINK],
                                ["--local=/test/", f"--host-record=mx.remote.test,{SINK}",
                                 "--mx-host=remote.test,mx.remote.test,10"])
    loop = asyncio.new_event_loop()
    threading.Thread(target=loop.run_forever, daemon=True).start()
    sink = Sink()
    asyncio.run_coroutine_threadsafe(asyncio.start_server(sink.session, SINK, 25, backlog=256), loop).result(10)
    result = {}
    try:
        server = Server(keys={"port": str(OURS_PORT), "Smtp Service IP": SERVER, "Dns Server 1": NAME_SERVER})

        def kill_ours():
            os.kill(server.program.process.pid, signal.SIGKILL)
            server.program.process.wait()
            with open(os.path.join(server.folder("Received"), ".boot"), "w") as f:
                f.write("another-run")

        def start_ours():
            server.program = server.inst.start("ZRSmtp", "-debug")

        try:
            result["ours"] = storm("z", SERVER, OURS_PORT, ("alice", PASSWORD), start_ours, kill_ours, sink, args)
        finally:
            server.close()
        if args.postfix:
            master = [postfixfixture.start(args.postfix, work, POSTFIX_PORT)]

            def kill_postfix():
                for pid in descendants(master[0].pid):
                    try:
                        os.kill(pid, signal.SIGKILL)
                    except ProcessLookupError:
                        pass
                master[0].wait()

            def start_postfix():
                master[0] = postfixfixture.start(args.postfix, work, POSTFIX_PORT)

            try:
                result["postfix"] = storm("p", "127.0.0.1", POSTFIX_PORT, None, start_postfix, kill_postfix, sink,
                                          args)
            finally:
                master[0].terminate()
                master[0].wait()
    finally:
        loop.call_soon_threadsafe(loop.stop)
        dnsmasq.terminate()
        dnsmasq.wait()
    with open(os.path.join(work, "results.json"), "w") as f:
        json.dump(result, f)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--senders", type=int, default=32)
    parser.add_argument("--kills", type=int, default=24)
    parser.add_argument("--postfix", default=None)
    parser.add_argument("--inner", default=None)
    args = parser.parse_args()
    if args.inner:
        inner(args.inner, args)
        return
    work = tempfile.mkdtemp(prefix="zrkillbench.")
    # Postfix's own account reaches its data folder below this one.
    os.chmod(work, 0o755)
    cmd = [sys.executable, os.path.abspath(__file__), "--senders", str(args.senders), "--kills", str(args.kills),
           "--inner", work]
    if args.postfix:
        cmd += ["--postfix", os.path.abspath(args.postfix)]
    unshare = ["unshare", "--net", "--mount"] if args.postfix else ["unshare", "-r", "--net", "--mount"]
    run = subprocess.run([*unshare, *cmd], capture_output=True, text=True)
    path = os.path.join(work, "results.json")
    if not os.path.exists(path):
        sys.exit("the namespace run failed: " + run.stderr[-3000:])
    with open(path) as f:
        results = json.load(f)
    print(f"{args.senders} senders, {args.kills} kills (SIGKILL, 0.2 to 0.6 s apart)")
    for name, r in results.items():
        print(f"{name:<8} answered {r['accepted']:6d}  lost {r['lost']}  twice at the next hop {r['twice']} "
              f"(answered ones {r['twice answered']})  unanswered {r['unanswered']}, delivered all the same "
              f"{r['unanswered delivered']} ({r['unanswered delivered'] / r['kills']:.2f} per kill)")
    if "postfix" not in results:
        print("Postfix 3.7 when this was measured: 45 of 621 unanswered delivered (1.9 per kill)")


if __name__ == "__main__":
    main()
