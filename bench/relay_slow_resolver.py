#!/usr/bin/python3
"""Relaying end to end behind a slow resolver: --sessions client sessions
(20) send --messages messages (1,000), each to --recipients recipients (3)
of one remote domain, to ZRSmtp (its console form, an installation of its
own), whose name server answers every question --delay ms (100) late (a
small forwarding proxy in front of dnsmasq; the system's resolver and the
mailer's "Dns Server 1" both use it). A sink on the domain's exchanger
takes every transaction at once. Prints the acceptance time (first
connection to the last 250 after "."), the end-to-end time (to the last
recipient at the sink) and both rates, beside the figures a widely used
MTA (Postfix 3.7, defaults) gave on the same kind of run when the issue
was measured (acceptance 9.5 s for 1,000 messages over 20 sessions).

The mailer refuses loopback targets, so the run takes place in a private
network namespace (unshare -r --net --mount): dnsmasq on 192.0.2.54, the
slow proxy on 192.0.2.53, the sink on 203.0.113.10.

    bench/relay_slow_resolver.py [--sessions 20] [--messages 1000] [--recipients 3] [--delay 100]
                                 [--postfix ROOT]

With --postfix ROOT ("/" when the Debian package postfix is installed,
or the package unpacked there without installing it, for example
`apt-get download postfix && dpkg -x postfix_*.deb ROOT`: installing it
would remove exim4, which other tests use), the same run goes to Postfix
beside ZRSmtp, one after the other in the same namespace: its master
started from ROOT with a configuration of its own (bench/postfixfixture.py:
relay for 127.0.0.0/8, listening on 127.0.0.1 alone, everything else its
defaults), the machine's postfix and postdrop accounts, or, where it has
none, accounts added to the namespace's own copies of /etc/passwd and
/etc/group. That run needs root (Postfix's daemons switch to their own
user).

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

PROXY, DNSMASQ_AT, SINK = "192.0.2.53", "192.0.2.54", "203.0.113.10"
POSTFIX_ACCEPT_S = 9.5


class SlowResolver(asyncio.DatagramProtocol):
    """Forwards each query to dnsmasq after the delay and hands back its answer."""

    def __init__(self, delay):
        self.delay = delay

    def connection_made(self, transport):
        self.transport = transport

    def datagram_received(self, data, addr):
        asyncio.get_running_loop().create_task(self.forward(data, addr))

    async def forward(self, data, addr):
        await asyncio.sleep(self.delay)
        loop = asyncio.get_running_loop()
        answer = loop.create_future()

        class Once(asyncio.DatagramProtocol):
            def datagram_received(self, reply, _):
                if not answer.done():
                    answer.set_result(reply)

        transport, _ = await loop.create_datagram_endpoint(Once, remote_addr=(DNSMASQ_AT, 53))
        try:
            transport.sendto(data)
            self.transport.sendto(await asyncio.wait_for(answer, 5), addr)
        except asyncio.TimeoutError:
            pass
        finally:
            transport.close()


class Sink:
    def __init__(self):
        self.recipients = 0
        self.last = 0.0
        self.lock = threading.Lock()

    async def session(self, reader, writer):
        async def reply(line):
            writer.write(line + b"\r\n")
            await writer.drain()
        try:
            await reply(b"220 sink.test ESMTP")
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
                    with self.lock:
                        self.recipients += rcpts
                        self.last = time.monotonic()
                    rcpts = 0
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


def client(port, first, count, recipients, text, login, failures):
    try:
        with smtplib.SMTP("127.0.0.1", port, timeout=120) as s:
            if login:
                s.login(*login)
            for n in range(first, first + count):
                s.sendmail("bench@local.test", [f"r{n}.{k}@remote.test" for k in range(recipients)], text)
    except (OSError, smtplib.SMTPException) as e:
        failures.append(repr(e))


POSTFIX_PORT = 2526


def start_postfix(root, work):
    """Postfix's master from the package's files, in this namespace: relay
    for 127.0.0.0/8, listening on 127.0.0.1 alone (the sink's address is
    not its own)."""
    import postfixfixture
    return postfixfixture.start(root, work, POSTFIX_PORT)


def run_once(port, sink, args, login=None):
    text = "Subject: relay\r\n\r\n" + "x" * 1000 + "\r\n"
    per = args.messages // args.sessions
    with sink.lock:
        sink.recipients, sink.last = 0, 0.0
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
    deadline = time.monotonic() + 300
    while sink.recipients < want and time.monotonic() < deadline:
        time.sleep(0.05)
    return {"accepted_s": accepted, "end_to_end_s": sink.last - start, "recipients": sink.recipients,
            "wanted": want, "messages": per * args.sessions}


def inner(work, args):
    from test_smtp_server import Server
    from zrfixture import namespace_network
    records = ["--local=/test/", f"--host-record=mx.remote.test,{SINK}", "--mx-host=remote.test,mx.remote.test,10"]
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    subprocess.run(["ip", "addr", "add", DNSMASQ_AT + "/32", "dev", "lo"], check=True)
    dnsmasq = subprocess.Popen(["/usr/sbin/dnsmasq", "--no-daemon", "--conf-file=/dev/null", "--no-resolv",
                                "--no-hosts", "--bind-interfaces", f"--listen-address={DNSMASQ_AT}", "--port=53",
                                "--pid-file=", *records], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    namespace_network(work, (PROXY, SINK), dnsmasq=False)
    loop = asyncio.new_event_loop()
    threading.Thread(target=loop.run_forever, daemon=True).start()
    sink = Sink()

    async def serve():
        await loop.create_datagram_endpoint(lambda: SlowResolver(args.delay / 1000), local_addr=(PROXY, 53))
        return await asyncio.start_server(sink.session, SINK, 25)
    asyncio.run_coroutine_threadsafe(serve(), loop).result(10)
    result = {}
    try:
        from test_smtp_server import PASSWORD
        server = Server(keys={"Dns Server 1": PROXY})
        try:
            # Relaying takes a client the server knows: a user of its own.
            result["ours"] = run_once(server.port, sink, args, login=("alice", PASSWORD))
        finally:
            with open(os.path.join(work, "ZRSmtp.log"), "w") as f:
                f.write(server.inst.log())
            server.close()
        if args.postfix:
            master = start_postfix(args.postfix, work)
            try:
                result["postfix"] = run_once(POSTFIX_PORT, sink, args)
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
    parser.add_argument("--messages", type=int, default=1000)
    parser.add_argument("--recipients", type=int, default=3)
    parser.add_argument("--delay", type=int, default=100)
    parser.add_argument("--postfix", default=None)
    parser.add_argument("--inner", default=None)
    args = parser.parse_args()
    if args.inner:
        inner(args.inner, args)
        return
    work = tempfile.mkdtemp(prefix="zrrelay.")
    # Postfix's own account reaches its data folder below this one.
    os.chmod(work, 0o755)
    cmd = [sys.executable, os.path.abspath(__file__), "--sessions", str(args.sessions), "--messages",
           str(args.messages), "--recipients", str(args.recipients), "--delay", str(args.delay), "--inner", work]
    if args.postfix:
        cmd += ["--postfix", os.path.abspath(args.postfix)]
    unshare = ["unshare", "--net", "--mount"] if args.postfix else ["unshare", "-r", "--net", "--mount"]
    run = subprocess.run([*unshare, *cmd], capture_output=True, text=True)
    path = os.path.join(work, "results.json")
    if not os.path.exists(path):
        sys.exit("the namespace run failed: " + run.stderr[-3000:])
    with open(path) as f:
        results = json.load(f)
    print(f"resolver delay {args.delay} ms, {args.sessions} sessions, {args.messages} messages x "
          f"{args.recipients} recipients")
    for name, r in results.items():
        n = r["messages"]
        print(f"{name:<8} acceptance {r['accepted_s']:7.2f} s ({n / r['accepted_s']:7.1f} messages/s)   "
              f"end to end {r['end_to_end_s']:7.2f} s ({n / r['end_to_end_s']:7.1f} messages/s)   "
              f"recipients at the sink {r['recipients']} of {r['wanted']}")
    if "postfix" not in results:
        print(f"baseline Postfix 3.7 (the issue's run): acceptance {POSTFIX_ACCEPT_S} s")
    else:
        o, p = results["ours"], results["postfix"]
        print(f"ours / Postfix: acceptance {p['accepted_s'] / o['accepted_s']:.2f}x, "
              f"end to end {p['end_to_end_s'] / o['end_to_end_s']:.2f}x (above 1: faster)")


if __name__ == "__main__":
    main()
