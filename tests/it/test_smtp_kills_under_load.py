"""kill -9 of ZRSmtp while 32 senders keep it busy: in a private network
namespace (unshare -r --net --mount) with dnsmasq on 192.0.2.53 (the MX
of remote.test) and a sink on 203.0.113.10:25, 32 authenticated senders
send each message to one local and one remote recipient; ZRSmtp is killed
with SIGKILL 8 times at random moments and started again. A sender whose
message got no 250 (the connection broke) sends it again.

Every message that got its 250 reaches alice's INBOX and the sink (no
loss); a message delivered twice locally is at most one per kill (the one
in hand, never a batch of the dispatcher's or the mover's), and one the
sink got twice was the last the sink took on a connection the kill cut
(the one in hand on that connection). Each attempt
of a sender is a message of its own: one whose 250 the kill kept from its
sender, sent again, is counted apart (delivered or not: the sender cannot
tell, RFC 5321 6.1). The counts, remote duplicates
included, are printed beside the figures before this was mended (0.45 %
of messages twice locally, runs of neighbours per kill; Postfix under the
same kills 14 messages of 51,656).

Before each restart the machine's boot id noted in Received is changed,
as a restart of the machine would: nothing recorded is treated again, and
no queue entry is sent twice. Attempts whose 250 the kill kept from the
sender but that were delivered all the same stay near the one in hand
per kill (Postfix: 1.9 per kill).

The senders send on until the last restart (at least ZR_KILL_MESSAGES
each, 12); ZR_KILLS sets the number of kills (8). Skipped where network namespaces are refused."""

import asyncio
import collections
import glob
import json
import os
import random
import shutil
import signal
import smtplib
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from zrfixture import namespace_network, run_in_namespace, wait_for  # noqa: E402

SERVER, SINK = "192.0.2.1", "203.0.113.10"
PORT = 2525
SENDERS = 32
KILLS = int(os.environ.get("ZR_KILLS", "8"))
MESSAGES = int(os.environ.get("ZR_KILL_MESSAGES", "12"))


class Sink:
    """Takes every transaction at once; counts the copies of each subject,
    and keeps the last subject of each session cut without QUIT (the
    message the mailer had in hand on that connection when it was
    killed)."""

    def __init__(self):
        self.copies = collections.Counter()
        self.in_hand = set()
        self.lock = threading.Lock()

    async def session(self, reader, writer):
        async def reply(line):
            writer.write(line + b"\r\n")
            await writer.drain()
        last, quit = None, False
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
                    last = subject
                    await reply(b"250 2.0.0 queued")
                elif word == b"QUIT":
                    quit = True
                    await reply(b"221 bye")
                    return
                else:
                    await reply(b"250 ok")
        except (ConnectionError, OSError):
            return
        finally:
            if not quit and last is not None:
                with self.lock:
                    self.in_hand.add(last)
            writer.close()


def local_copies(server):
    copies = collections.Counter()
    for path in glob.glob(os.path.join(server.folder("Pop3Mail"), "alice", "INBOX", "*.in*")):
        try:
            with open(path, "rb") as f:
                head = f.read().split(b"\r\n\r\n", 1)[0].decode("latin-1")
        except FileNotFoundError:
            continue
        for line in head.split("\r\n"):
            if line.startswith("Subject: "):
                copies[line[9:]] += 1
    return copies


def inner(work):
    from test_smtp_server import PASSWORD, Server
    dnsmasq = namespace_network(work, [SERVER, "192.0.2.53", SINK],
                      ["--local=/test/", f"--host-record=mx.remote.test,{SINK}",
                       "--mx-host=remote.test,mx.remote.test,10"])
    loop = asyncio.new_event_loop()
    threading.Thread(target=loop.run_forever, daemon=True).start()
    sink = Sink()
    asyncio.run_coroutine_threadsafe(asyncio.start_server(sink.session, SINK, 25), loop).result(10)
    starting = time.monotonic()
    server = Server(keys={"port": str(PORT), "Smtp Service IP": SERVER, "Dns Server 1": "192.0.2.53"})
    start_seconds = time.monotonic() - starting
    accepted, tried, lock, running = set(), set(), threading.Lock(), threading.Event()
    running.set()

    def sender(number):
        # At least MESSAGES each, and on while the kills go on. Each attempt
        # has its own subject: a message sent again after a kill kept its
        # 250 is a new one (what became of the first attempt, the sender
        # cannot know: RFC 5321 6.1).
        n, attempt = 0, 0
        while n < MESSAGES or running.is_set():
            try:
                with smtplib.SMTP(SERVER, PORT, timeout=30) as s:
                    s.login("alice", PASSWORD)
                    while n < MESSAGES or running.is_set():
                        subject = f"m{number:02d}-{n:05d}-{attempt}"
                        with lock:
                            tried.add(subject)
                        text = f"From: s@local.test\r\nSubject: {subject}\r\n\r\n" + "x" * 2000 + "\r\n"
                        s.sendmail("alice@local.test", ["alice@local.test", f"r{number}@remote.test"], text)
                        with lock:
                            accepted.add(subject)
                        n += 1
            except (OSError, smtplib.SMTPException):
                attempt += 1
                time.sleep(0.02)

    threads = [threading.Thread(target=sender, args=(i,)) for i in range(SENDERS)]
    began = time.monotonic()
    results_timing = {"start": start_seconds}
    results = {}
    try:
        for t in threads:
            t.start()
        kills = 0
        rng = random.Random()
        while kills < KILLS:
            time.sleep(rng.uniform(0.2, 0.6))
            os.kill(server.program.process.pid, signal.SIGKILL)
            server.program.process.wait()
            kills += 1
            # As a restart of the machine leaves it: a new boot id. A record
            # made only once its outputs were on disk holds all the same.
            with open(os.path.join(server.folder("Received"), ".boot"), "w") as f:
                f.write("another-run")
            server.program = server.inst.start("ZRSmtp", "-debug")
        running.clear()
        results_timing["kills"] = time.monotonic() - began
        for t in threads:
            t.join(300)
        results_timing["sent"] = time.monotonic() - began
        want = set(accepted)
        settled = wait_for(lambda: want <= set(local_copies(server)) and want <= set(sink.copies), 180, 0.2)
        results_timing["settled"] = time.monotonic() - began
        local = local_copies(server)
        with sink.lock:
            remote = dict(sink.copies)
        results = {
            "kills": kills,
            "accepted": len(want),
            "settled": bool(settled),
            "lost locally": sorted(want - set(local)),
            "lost remotely": sorted(want - set(remote)),
            "twice locally": sorted(s for s, n in local.items() if n > 1),
            "twice remotely": sorted(s for s, n in remote.items() if n > 1),
            "in hand remotely": sorted(sink.in_hand),
            # Attempts the kill kept the 250 from, delivered all the same.
            "unanswered delivered": len((tried - want) & set(local)),
            "unanswered": len(tried - want),
            "timing": results_timing,
        }
    finally:
        closing = time.monotonic()
        server.close()
        results.setdefault("timing", {})["close"] = time.monotonic() - closing
        loop.call_soon_threadsafe(loop.stop)
        dnsmasq.terminate()
        dnsmasq.wait()
    with open(os.path.join(work, "results.json"), "w") as f:
        json.dump(results, f)


class KillsUnderLoad(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="zrkills.")
        cls.r = run_in_namespace(__file__, cls.work, 600)
        r = cls.r
        print(f"\n{r['accepted']} messages answered 250 through {r['kills']} kills: lost "
              f"{len(r['lost locally'])} locally and {len(r['lost remotely'])} remotely; twice locally "
              f"{len(r['twice locally'])} ({100.0 * len(r['twice locally']) / max(1, r['accepted']):.2f} %), "
              f"twice remotely {len(r['twice remotely'])} (before this was mended: 0.45 % twice locally, "
              f"a run per kill; Postfix 14 of 51,656); of {r['unanswered']} attempts the kills kept the 250 from, "
              f"{r['unanswered delivered']} were delivered all the same; {r['timing']}", file=sys.stderr)


    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    def test_no_loss_and_at_most_the_message_in_hand_twice_per_kill(self):
        r = self.r
        self.assertEqual(r["kills"], KILLS)
        self.assertGreaterEqual(r["accepted"], SENDERS * MESSAGES)
        self.assertTrue(r["settled"], r)
        self.assertEqual(r["lost locally"], [])
        self.assertEqual(r["lost remotely"], [])
        self.assertLessEqual(len(r["twice locally"]), r["kills"], r["twice locally"])
        # The mailer sends over several connections at once: each may have a
        # message in hand at a kill, the last one the next server took on a
        # connection the kill cut (Postfix under the same kills: about two
        # per kill), never a batch.
        self.assertEqual(sorted(set(r["twice remotely"]) - set(r["in hand remotely"])), [],
                         (r["twice remotely"], r["in hand remotely"]))
        # Attempts delivered though the kill kept their 250 from the client:
        # about the one in hand per kill (Postfix under the same kills: 1.9).
        self.assertLessEqual(r["unanswered delivered"], 3 * r["kills"], r)


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "--inner":
        inner(sys.argv[2])
    else:
        unittest.main()
