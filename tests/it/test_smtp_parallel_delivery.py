"""A slow next hop is served by several connections at once, each queue
entry by one of them: in a private network namespace (unshare -r --net
--mount) with dnsmasq on 192.0.2.53 (the MX of remote.test) and a next hop
on 203.0.113.10:25 that waits before its reply to ".", 40 messages to
remote.test are relayed by ZRSmtp with its 8 mailer workers. The next hop
held more than one connection at once, and took every message exactly
once.

Skipped where network namespaces are refused."""

import asyncio
import collections
import json
import os
import shutil
import smtplib
import sys
import tempfile
import threading
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from zrfixture import namespace_network, run_in_namespace, wait_for  # noqa: E402

SERVER, SINK = "192.0.2.1", "203.0.113.10"
MESSAGES = 40
DOT_DELAY = 0.3


class SlowHop:
    """Waits DOT_DELAY before its reply to "."; counts the copies of each
    subject and the connections it held at once."""

    def __init__(self):
        self.copies = collections.Counter()
        self.open = self.most = 0
        self.lock = threading.Lock()

    async def session(self, reader, writer):
        async def reply(line):
            writer.write(line + b"\r\n")
            await writer.drain()
        with self.lock:
            self.open += 1
            self.most = max(self.most, self.open)
        try:
            await reply(b"220 hop.test ESMTP")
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
                    await asyncio.sleep(DOT_DELAY)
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
            with self.lock:
                self.open -= 1
            writer.close()


def inner(work):
    from test_smtp_server import PASSWORD, Server
    dnsmasq = namespace_network(work, [SERVER, "192.0.2.53", SINK],
                                ["--local=/test/", f"--host-record=mx.remote.test,{SINK}",
                                 "--mx-host=remote.test,mx.remote.test,10"])
    loop = asyncio.new_event_loop()
    threading.Thread(target=loop.run_forever, daemon=True).start()
    hop = SlowHop()
    asyncio.run_coroutine_threadsafe(asyncio.start_server(hop.session, SINK, 25), loop).result(10)
    server = Server(keys={"Smtp Service IP": SERVER, "Dns Server 1": "192.0.2.53", "Thread Mailer Count": "8"})
    results = {}
    try:
        subjects = [f"p{n:03d}" for n in range(MESSAGES)]
        with smtplib.SMTP(SERVER, server.port, timeout=60) as s:
            s.login("alice", PASSWORD)
            for subject in subjects:
                s.sendmail("alice@local.test", [f"{subject}@remote.test"],
                           f"From: alice@local.test\r\nSubject: {subject}\r\n\r\ntext\r\n")
        arrived = wait_for(lambda: set(subjects) <= set(hop.copies), 120, 0.05)
        with hop.lock:
            results = {"arrived": bool(arrived), "copies": dict(hop.copies), "most": hop.most,
                       "missing": sorted(set(subjects) - set(hop.copies))}
    finally:
        server.close()
        loop.call_soon_threadsafe(loop.stop)
        dnsmasq.terminate()
        dnsmasq.wait()
    with open(os.path.join(work, "results.json"), "w") as f:
        json.dump(results, f)


class ParallelDelivery(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="zrparallel.")
        cls.r = run_in_namespace(__file__, cls.work, 300)
        print(f"\n{MESSAGES} messages to a next hop that waits {DOT_DELAY} s before its reply to '.': at most "
              f"{cls.r['most']} connections at once (before this was mended: 1)", file=sys.stderr)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    def test_several_connections_and_every_message_once(self):
        self.assertTrue(self.r["arrived"], self.r["missing"])
        self.assertEqual([s for s, n in self.r["copies"].items() if n != 1], [], self.r["copies"])
        self.assertGreater(self.r["most"], 1)


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "--inner":
        inner(sys.argv[2])
    else:
        unittest.main()
