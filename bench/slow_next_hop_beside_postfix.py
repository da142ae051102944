#!/usr/bin/python3
"""Relaying to a slow next hop: --sessions client sessions (20) send
--messages messages (200), each to --recipients recipients (3) of one
remote domain, to ZRSmtp (its console form, an installation of its own,
"Thread Mailer Count" --workers, 20), whose exchanger waits --delay ms
(200) before its greeting and before its reply to ".". Prints the
acceptance time (first connection to the last 250 after "."), the end-to-end
time (to the last recipient at the next hop), and the most connections the
next hop held at once, beside the same run through Postfix when --postfix
is given (Postfix 3.7 with its defaults: 5.6 s end to end with up to 19
connections when this was measured; ZRSmtp then 42.9 s over one).

The mailer refuses loopback targets, so the run takes place in a private
network namespace (unshare --net --mount): dnsmasq on 192.0.2.53 (the MX of
remote.test), the next hop on 203.0.113.10:25.

    bench/slow_next_hop_beside_postfix.py [--sessions 20] [--messages 200] [--recipients 3]
                                          [--delay 200] [--workers 20] [--postfix ROOT]

--postfix ROOT: the Debian package postfix unpacked there (`apt-get
download postfix && dpkg -x postfix_*.deb ROOT`; installing it would
remove exim4, which other tests use), or "/" where it is installed; its
master runs from there with a configuration of its own
(bench/postfixfixture.py). That run needs root.

Needs a build (ZR_BUILD_DIR, default build/) and dnsmasq."""

import argparse
import asyncio
import json
import os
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

NAME_SERVER, SINK = "192.0.2.53", "203.0.113.10"
POSTFIX_PORT = 2526


class SlowHop:
    """The next hop: waits before its greeting and before its reply to ".";
    counts the recipients it took and the connections it held at once."""

    def __init__(self, delay):
        self.delay = delay
        self.recipients = 0
        self.last = 0.0
        self.open = 0
        self.most = 0
        self.lock = threading.Lock()

    def reset(self):
        with self.lock:
            self.recipients, self.last, self.most = 0, 0.0, self.open

    async def session(self, reader, writer):
        async def reply(line):
            writer.write(line + b"\r\n")
            await writer.drain()
        with self.lock:
            self.open += 1
            self.most = max(self.most, self.open)
        try:
            await asyncio.sleep(self.delay)
            await reply(b"220 hop.test ESMTP")
            rcpts = 0
            while True:
                line = await reader.readline()
                if not line:
                    return
                word = line[:4].upper()
                if word == b"RCPT":
                    rcpts += 1
                    await reply(b"250 ok")
                elif word == b"DATA":
                    await reply(b"354 go on")
                    while True:
                        piece = await reader.readline()
                        if not piece or piece == b".\r\n":
                            break
                    if not piece:
                        return
                    await asyncio.sleep(self.delay)
                    with self.lock:
                        self.recipients += rcpts
                        self.last = time.monotonic()
                    rcpts = 0
                    await reply(b"250 2.0.0 queued")
                elif word == b"QUIT":
                    await reply(b"221 bye")
                    return
                elif word == b"RSET":
                    rcpts = 0
                    await reply(b"250 ok")
                else:
                    await reply(b"250 ok")
        except (ConnectionError, OSError):
            return
        finally:
            with self.lock:
                self.open -= 1
            writer.close()


def client(port, first, count, recipients, text, login, failures):
    try:
        with smtplib.SMTP("127.0.0.1", port, timeout=120) as s:
            if login:
                s.login(*login)
            for n in range(first, first + count):
                s.sendmail("bench@local.test", [f"r{n}.{k}@remote.test" for k in range(recipients)], text)
    except (OSError, smtplib.SMTPException) as e:
        failures.append(repr(e))


def run_once(port, hop, args, login=None):
    text = "Subject: relay\r\n\r\n" + "x" * 1000 + "\r\n"
    per = args.messages // args.sessions
    hop.reset()
    start = time.monotonic()
    failures = []
    threads = [threading.Thread(target=client, args=(port, i * per, per, args.recipients, text, login, failures))
               for i in range(args.sessions)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    accepted = time.monotonic() - start
    if failures:
        raise RuntimeError("a client failed: " + failures[0])
    want = per * args.sessions * args.recipients
    deadline = time.monotonic() + 600
    while hop.recipients < want and time.monotonic() < deadline:
        time.sleep(0.05)
    return {"accepted_s": accepted, "end_to_end_s": hop.last - start, "recipients": hop.recipients,
            "wanted": want, "messages": per * args.sessions, "most_connections": hop.most}


def inner(work, args):
    from test_smtp_server import PASSWORD, Server
    from zrfixture import namespace_network
    dnsmasq = namespace_network(work, [NAME_SERVER, SINK],
                                ["--local=/test/", f"--host-record=mx.remote.test,{SINK}",
                                 "--mx-host=remote.test,mx.remote.test,10"])
    loop = asyncio.new_event_loop()
    threading.Thread(target=loop.run_forever, daemon=True).start()
    hop = SlowHop(args.delay / 1000)
    asyncio.run_coroutine_threadsafe(asyncio.start_server(hop.session, SINK, 25, backlog=256), loop).result(10)
    result = {}
    try:
        server = Server(keys={"Dns Server 1": NAME_SERVER, "Thread Mailer Count": str(args.workers)})
        try:
            # Relaying takes a client the server knows: a user of its own.
            result["ours"] = run_once(server.port, hop, args, login=("alice", PASSWORD))
        finally:
            with open(os.path.join(work, "ZRSmtp.log"), "w") as f:
                f.write(server.inst.log())
            server.close()
        if args.postfix:
            import postfixfixture
            master = postfixfixture.start(args.postfix, work, POSTFIX_PORT)
            try:
                result["postfix"] = run_once(POSTFIX_PORT, hop, args)
            finally:
                master.terminate()
                master.wait()
    finally:
        loop.call_soon_threadsafe(loop.stop)
        dnsmasq.terminate()
        dnsmasq.wait()
    with open(os.path.join(work, "results.json"), "w") as f:
        json.dump(result, f)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--sessions", type=int, default=20)
    parser.add_argument("--messages", type=int, default=200)
    parser.add_argument("--recipients", type=int, default=3)
    parser.add_argument("--delay", type=int, default=200)
    parser.add_argument("--workers", type=int, default=20)
    parser.add_argument("--postfix", default=None)
    parser.add_argument("--inner", default=None)
    args = parser.parse_args()
    if args.inner:
        inner(args.inner, args)
        return
    work = tempfile.mkdtemp(prefix="zrhop.")
    # Postfix's own account reaches its data folder below this one.
    os.chmod(work, 0o755)
    cmd = [sys.executable, os.path.abspath(__file__), "--sessions", str(args.sessions), "--messages",
           str(args.messages), "--recipients", str(args.recipients), "--delay", str(args.delay), "--workers",
           str(args.workers), "--inner", work]
    if args.postfix:
        cmd += ["--postfix", os.path.abspath(args.postfix)]
    unshare = ["unshare", "--net", "--mount"] if args.postfix else ["unshare", "-r", "--net", "--mount"]
    run = subprocess.run([*unshare, *cmd], capture_output=True, text=True)
    path = os.path.join(work, "results.json")
    if not os.path.exists(path):
        sys.exit("the namespace run failed: " + run.stderr[-3000:])
    with open(path) as f:
        results = json.load(f)
    print(f"next hop delay {args.delay} ms (greeting and '.'), {args.sessions} sessions, {args.messages} messages x "
          f"{args.recipients} recipients, {args.workers} mailer workers")
    for name, r in results.items():
        n = r["messages"]
        print(f"{name:<8} acceptance {r['accepted_s']:7.2f} s   end to end {r['end_to_end_s']:7.2f} s "
              f"({n / r['end_to_end_s']:6.1f} messages/s)   most connections at once {r['most_connections']:3d}   "
              f"recipients at the next hop {r['recipients']} of {r['wanted']}")
    if "postfix" in results:
        o, p = results["ours"], results["postfix"]
        print(f"ours / Postfix end to end: {p['end_to_end_s'] / o['end_to_end_s']:.2f}x (1 or above: as fast or faster)")
    else:
        print("Postfix 3.7 when this was measured: 5.6 s end to end, up to 19 connections")


if __name__ == "__main__":
    main()
