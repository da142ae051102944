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


def client(port, first, count, recipients, text):
    with smtplib.SMTP("127.0.0.1", port, timeout=120) as s:
        for n in range(first, first + count):
            s.sendmail("bench@local.test", [f"r{n}.{k}@remote.test" for k in range(recipients)], text)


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
    server = Server(keys={"Dns Server 1": PROXY}, users=False)
    text = "Subject: relay\r\n\r\n" + "x" * 1000 + "\r\n"
    per = args.messages // args.sessions
    try:
        start = time.monotonic()
        threads = [threading.Thread(target=client, args=(server.port, i * per, per, args.recipients, text))
                   for i in range(args.sessions)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        accepted = time.monotonic() - start
        want = per * args.sessions * args.recipients
        deadline = time.monotonic() + 600
        while sink.recipients < want and time.monotonic() < deadline:
            time.sleep(0.05)
        end_to_end = sink.last - start
        result = {"accepted_s": accepted, "end_to_end_s": end_to_end, "recipients": sink.recipients,
                  "wanted": want, "messages": per * args.sessions}
    finally:
        server.close()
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
    parser.add_argument("--inner", default=None)
    args = parser.parse_args()
    if args.inner:
        inner(args.inner, args)
        return
    work = tempfile.mkdtemp(prefix="zrrelay.")
    cmd = [sys.executable, os.path.abspath(__file__), "--sessions", str(args.sessions), "--messages",
           str(args.messages), "--recipients", str(args.recipients), "--delay", str(args.delay), "--inner", work]
    run = subprocess.run(["unshare", "-r", "--net", "--mount", *cmd], capture_output=True, text=True)
    path = os.path.join(work, "results.json")
    if not os.path.exists(path):
        sys.exit("the namespace run failed: " + run.stderr[-3000:])
    with open(path) as f:
        r = json.load(f)
    n = r["messages"]
    print(f"resolver delay {args.delay} ms, {args.sessions} sessions, {n} messages x {args.recipients} recipients")
    print(f"acceptance   {r['accepted_s']:8.2f} s  ({n / r['accepted_s']:7.1f} messages/s)   "
          f"baseline Postfix 3.7: {POSTFIX_ACCEPT_S} s ({1000 / POSTFIX_ACCEPT_S:.1f} messages/s)")
    print(f"end to end   {r['end_to_end_s']:8.2f} s  ({n / r['end_to_end_s']:7.1f} messages/s)   "
          f"recipients at the sink {r['recipients']} of {r['wanted']}")


if __name__ == "__main__":
    main()
